// Runs of the fake plugin for the plugin host's process tests: a client over the fake with its own
// data, cache and log folders, and the events and exit reports it hands its owner.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <dirent.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "support/FakePlugin.h"

namespace ondrel::testing {

inline std::filesystem::path testFolder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ondrel-plugin-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name);
  std::filesystem::remove_all(dir);
  return dir;
}

inline Plugin fakePlugin() {
  std::filesystem::path exe = fakePluginPath();
  return testPlugin(exe.parent_path().string(), exe.filename().string());
}

// Descriptors open in this process (the listing's own excluded).
inline std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
  ::closedir(dir);
  return fds;
}

// Threads of this process with this name.
inline int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ++count;
  }
  return count;
}

struct FakeRun {
  explicit FakeRun(const std::string& name, const std::vector<std::string>& script)
      : dir(testFolder(name)), client(PluginClient::make(fakePlugin())) {
    writeFakeScript(data(), script);
    client->onEvent = [this](const PluginClient::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
    client->onExit = [this](std::int32_t status) {
      std::lock_guard lock(mutex);
      exits.push_back(status);
    };
  }
  ~FakeRun() {
    for (pid_t pid : grandchildren()) ::kill(pid, SIGKILL);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path cache() const { return dir / "cache"; }
  std::filesystem::path log() const { return dir / "logs" / "fake.log"; }
  // Main thread.
  void start() { client->start(data(), cache(), log()); }
  std::string fakeLog() const { return readFakeLog(data()); }
  bool logged(const std::string& text) const { return fakeLog().find(text) != std::string::npos; }
  std::vector<pid_t> grandchildren() const {
    std::vector<pid_t> pids;
    std::istringstream in(fakeLog());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("grandchild ", 0) == 0) pids.push_back(std::stoi(line.substr(11)));
    return pids;
  }
  std::vector<std::int32_t> exitReports() {
    std::lock_guard lock(mutex);
    return exits;
  }
  std::vector<PluginClient::Event> eventsSeen() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::filesystem::path dir;
  std::shared_ptr<PluginClient> client;
  std::mutex mutex;
  std::vector<PluginClient::Event> events;  // guarded by mutex
  std::vector<std::int32_t> exits;          // guarded by mutex
};

}  // namespace ondrel::testing
