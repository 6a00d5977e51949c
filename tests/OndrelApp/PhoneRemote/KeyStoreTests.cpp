// The phone remote's key in a Secret Service: gnome-keyring-daemon (secrets component, its login
// keyring unlocked by the test) on a private bus, read back with secret-tool.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"

namespace ondrel::testing {
namespace {

// Sets an environment variable for a scope, then restores the old value, or unsets the variable if
// it had none. The name is kept as a pointer, so it must outlive the object; the literals used
// here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KeyStoreTest, KeepsTheKeyInTheSecretServiceOnly) {
  if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0 || ::access("/usr/bin/secret-tool", X_OK) != 0) {
    // On CI a missing tool is a failure, so the test cannot drop out there as a quiet skip.
    if (std::getenv("CI")) FAIL() << "gnome-keyring-daemon and secret-tool are needed";
    GTEST_SKIP() << "gnome-keyring-daemon or secret-tool is not installed";
  }
  OffscreenApp app;
  TestMainQueue queue;
  // The process id keeps concurrent runs apart; a folder left by an earlier run with the same id
  // is removed first.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("key-store-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "runtime");
  ::chmod((folder / "runtime").c_str(), 0700);
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // Set before the spawn, because the daemon inherits this environment: it joins the private bus
  // and keeps its keyring under the test's folder instead of the user's.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv data("XDG_DATA_HOME", (folder / "data").string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (folder / "runtime").string());

  // The daemon, unlocked with a password on its standard input.
  int password[2];
  ASSERT_EQ(::pipe(password), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, password[0], 0);
  // The child must not keep a copy of the write end, or its standard input would never reach end
  // of file.
  posix_spawn_file_actions_addclose(&actions, password[1]);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                  const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
  pid_t daemon = -1;
  ASSERT_EQ(::posix_spawnp(&daemon, "gnome-keyring-daemon", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(password[0]);
  // Four bytes without a newline; closing the write end afterwards marks the end of the password.
  ASSERT_EQ(::write(password[1], "test", 4), 4);
  ::close(password[1]);
  bool owned = false;
  // The daemon takes its bus name some time after the spawn, so the bus is asked until it answers
  // true, at most 200 times.
  for (int i = 0; i < 200 && !owned; ++i) {
    ToolRun run = runOnBus(bus, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    owned = run.out.find("boolean true") != std::string::npos;
    if (!owned) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_TRUE(owned) << "gnome-keyring-daemon did not take its name";

  // Starts before the store and the remote exist, so that the search for the key below covers what
  // they log from the beginning.
  LogCapture log;
  PreferencesStore defaults(folder / "preferences.json");
  auto keys = std::make_shared<KeyStore>("app.ondrel.Ondrel.PhoneRemote", "Ondrel phone remote key", folder / "file" / "key");
  PhoneRemote::Seams seams;
  seams.identity = [] { return std::optional<std::string>(); };
  seams.keys = keys;
  seams.icon = [] { return std::optional<std::string>(); };
  seams.watchNetwork = false;
  defaults.set("remoteKey", "an-old-key-of-a-paired-phone");
  {
    // The inner scope destroys the remote while the daemon is still running.
    std::shared_ptr<PhoneRemote> remote = PhoneRemote::make(defaults, nullptr, 0, seams);
    // The old key moves out of the preferences into the store.
    EXPECT_EQ(remote->key(), "an-old-key-of-a-paired-phone");
    EXPECT_FALSE(defaults.isStored("remoteKey"));
    remote->resetPairing();
    std::string key = remote->key();
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    // Read back by a separate process, which shows that the key reached the service and is not
    // just held in memory. The comparison is exact, so even a trailing newline would fail it.
    ToolRun lookup = runOnBus(bus, {"secret-tool", "lookup", "application", "app.ondrel.Ondrel"});
    EXPECT_TRUE(lookup.finished);
    EXPECT_EQ(lookup.out, key);
    // Without this check, a store that had also written its fallback file would go unnoticed.
    EXPECT_FALSE(std::filesystem::exists(keys->fallback()));
    std::ifstream prefs(defaults.file());
    std::stringstream text;
    text << prefs.rdbuf();
    EXPECT_EQ(text.str().find(key), std::string::npos);
    for (const LogLine& line : log.lines()) EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  // Comes after the wait for the daemon's exit, so it no longer writes into the folder being
  // removed.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ondrel::testing
