// The move into an applications folder over install trees built in a temporary home folder, with
// the folders injected: who is offered the move, what accepting and declining leave behind (the
// Trash read by trash-cli's trash-list), its failures, another running copy (a real child
// process), and the waiter that starts the moved copy after the old process has ended. The
// alerts are real modal message boxes on Qt's offscreen platform, answered from a timer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelApp/Dialogs/MoveToApplications.h"
#include "OndrelApp/Player/Settings.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
namespace Move = MoveToApplications;

// Each test lays out trees under a temporary root, points the Environment at them, calls
// Move::offer and then looks at the alerts, the folders, the Trash and the `terminated` flag.
// offer() blocks in a modal box, so the fixture's timer takes the next entry of `answers` and
// presses that button; a test therefore fills `answers` before it calls offer(). HOME and
// XDG_DATA_HOME point into the same root, which puts the Trash there too. The hooks for the trash,
// the running copies, the process id and quitting are replaced where a test needs another outcome.
constexpr const char* ourID = "app.ondrel.Ondrel";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A dedicated install tree: bin/Ondrel (a stand-in script that writes the path it was started
// as to `marker`), lib/ondrel, share/ondrel with its info file and a file naming the tree.
void makeTree(const fs::path& root, const std::string& identifier, const std::string& build,
              const fs::path& marker = "/dev/null") {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib" / "ondrel" / "Plugins");
  fs::create_directories(root / "share" / "ondrel");
  // The shell sets $0 to the path the script was started by, which shows which copy ran. The
  // marker path stands between single quotes, so it must not contain one.
  std::ofstream(root / "bin" / "Ondrel") << "#!/bin/sh\necho \"$0\" > '" << marker.string() << "'\n";
  fs::permissions(root / "bin" / "Ondrel", fs::perms(0755));
  // Both version fields get the same text, so `build` alone decides how two trees compare.
  std::ofstream(root / "share" / "ondrel" / "info.json")
      << nlohmann::json{{"identifier", identifier}, {"version", build}, {"buildNumber", build}, {"copyright", ""}}.dump();
  // This text moves along with the tree and still names the place it was built at, so afterwards
  // it tells the moved copy from the one it replaced.
  std::ofstream(root / "share" / "ondrel" / "tree") << root.string();
}

// Returns the child's id, or -1 when fork fails. If exec fails the child leaves through _exit, so
// it can't run on as a second copy of the test program. The caller ends it with stopChild.
pid_t startChild(const fs::path& program, const std::string& argument) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Does nothing for zero or less, because kill with -1 would signal every process the user may
// signal. waitpid reaps the child so that no zombie stays, and the reset to 0 turns a second call
// into a no-op.
void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

// The condition is checked before the deadline, so it is tested at least once, and Qt's events run
// between the checks. A false result can also serve to show that something did not happen in that
// time.
bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    QCoreApplication::processEvents();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class MoveTest : public ::testing::Test {
 protected:
  // Declared first, so that it is built before the QTimer below and destroyed after it.
  testing::OffscreenApp app;
  fs::path root = testing::makeTempFolder("move");
  fs::path home = root / "home";
  fs::path downloads = home / "Downloads" / "Ondrel";
  fs::path userFolder = home / "Applications";
  fs::path systemFolder = root / "opt";
  std::optional<PreferencesStore> preferences;
  std::optional<Settings> settings;
  Move::Environment env;
  bool terminated = false;
  // Read while the fixture is constructed, before SetUp changes the variables. An unset variable
  // is kept as an empty string, since a std::string can't be made from a null pointer.
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  // Alerts seen ({message, informative text}) and the answers to give, in order: a button's
  // title, or "Escape".
  std::vector<std::pair<std::string, std::string>> alerts;
  std::deque<std::string> answers;
  QTimer answering;

  void SetUp() override {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    // The order matters: settings is built from the preferences object.
    preferences.emplace(root / "config" / "preferences.json");
    settings.emplace(*preferences);
    env.executable = downloads / "bin" / "Ondrel";
    env.installedFolders = {root / "usr", systemFolder, userFolder};
    env.systemFolder = systemFolder;  // missing, so not writable: the user's folder is the destination
    env.userFolder = userFolder;
    env.trash = &Move::moveToTrash;
    env.otherExecutables = [] { return std::vector<fs::path>(); };
    env.process = ::getpid();
    // Records the request and returns, because really quitting would end the test run.
    env.terminate = [this] { terminated = true; };
    answering.setInterval(10);
    // This runs inside the event loop of the modal box, while the call to offer() is still waiting
    // for it.
    QObject::connect(&answering, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer may fire again before an answered box has closed. The mark on the box keeps it
      // from using up the answer meant for the next one.
      if (!box || !box->isVisible() || box->property("answered").toBool()) return;
      box->setProperty("answered", true);
      alerts.emplace_back(box->text().toStdString(), box->informativeText().toStdString());
      // With no answer left, Escape closes the box, so an unexpected alert is recorded in `alerts`
      // and doesn't block the test.
      const std::string answer = answers.empty() ? "Escape" : answers.front();
      if (!answers.empty()) answers.pop_front();
      if (answer == "Escape") return QTest::keyClick(box, Qt::Key_Escape);
      // A button's text may hold an & for its keyboard shortcut, which is removed before
      // comparing. If no button matches, the test fails and reject() ends the modal loop.
      for (QAbstractButton* button : box->buttons())
        if (button->text().remove(u'&').toStdString() == answer) return button->click();
      ADD_FAILURE() << "no button " << answer;
      box->reject();
    });
    answering.start();
  }
  void TearDown() override {
    ::setenv("HOME", savedHome.c_str(), 1);
    // An empty saved value stands for a variable that was not set.
    if (savedData.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    fs::remove_all(root);
  }

  void offer() { Move::offer(*settings, env); }

  // What trash-cli's trash-list reads: the original paths of the trashed items.
  std::vector<std::string> trashed() const {
    // trash-list inherits the changed environment and so lists the temporary Trash. Date, time and
    // the two spaces take 10 + 8 + 2 = 20 characters, so the path starts at index 20.
    std::vector<std::string> out;
    FILE* pipe = ::popen("trash-list 2>/dev/null", "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // "YYYY-MM-DD HH:MM:SS /path"
      if (text.size() > 20) out.push_back(text.substr(20));
    }
    ::pclose(pipe);
    // Expected lists have to be in sorted order as well: Applications comes before Downloads.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> hidden(const fs::path& folder) {
    std::vector<std::string> out;
    // A missing folder sets the error code and gives an empty list instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".")) out.push_back(it->path().filename().string());
    return out;
  }
};

TEST(MoveRulesTest, InstalledFoldersAndVersions) {
  const fs::path base = testing::makeTempFolder("move-rules");
  // apps/Ondrel is not created, so its row below also covers a path that doesn't exist yet.
  fs::create_directories(base / "apps" / "Tools" / "Ondrel");
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "apps" / "Linked");
  const struct {
    fs::path path;
    bool installed;
  } places[] = {
      {base / "apps" / "Tools" / "Ondrel", true},
      {base / "apps" / "Ondrel", true},
      {base / "apps", false},  // the folder itself is not inside itself
      {base / "applications" / "Ondrel", false},
      {base / "apps-other" / "Ondrel", false},
      {base / "apps" / "Tools" / ".." / ".." / "Ondrel", false},
      {base / "real" / "Ondrel", false},  // apps/Linked resolves out of the folder
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.path.string());
    EXPECT_EQ(Move::isInstalled(p.path, {base / "apps"}), p.installed);
  }
  EXPECT_FALSE(Move::isInstalled(base / "apps" / "Ondrel", {}));
  // The folder in the list is resolved too: apps/Linked leads to real, so real/Ondrel counts as
  // inside it.
  EXPECT_TRUE(Move::isInstalled(base / "real" / "Ondrel", {base / "apps" / "Linked"}));

  // Parts compare as numbers, so 1.10 is above 1.9 and 1.01 equals 1.1. An additional part makes a
  // version higher, letters after equal numbers decide by their order, and an empty version is
  // below 1.
  const struct {
    const char* a;
    const char* b;
    int order;
  } versions[] = {{"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"2", "10", -1}, {"1.0", "1.0", 0},
                  {"1.01", "1.1", 0}, {"1.0.1", "1.0", 1}, {"1.0b", "1.0a", 1}, {"", "1", -1}};
  for (const auto& v : versions) EXPECT_EQ(compareVersions(v.a, v.b), v.order) << v.a << " " << v.b;
  fs::remove_all(base);
}

TEST_F(MoveTest, NoOfferOutsideADedicatedTreeOrWhenItHasNoUse) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"a tree deep in the user's applications folder",
       [&] {
         // Two levels below the applications folder, so looking at the direct parent alone would
         // not find it installed.
         makeTree(userFolder / "Tools" / "Ondrel", ourID, "1.9");
         env.executable = userFolder / "Tools" / "Ondrel" / "bin" / "Ondrel";
       }},
      {"a tree in the system folder",
       [&] {
         makeTree(systemFolder / "Ondrel", ourID, "1.9");
         env.executable = systemFolder / "Ondrel" / "bin" / "Ondrel";
       }},
      {"a tree under /usr",
       [&] {
         makeTree(root / "usr" / "local", ourID, "1.9");
         env.executable = root / "usr" / "local" / "bin" / "Ondrel";
       }},
      {"the build tree",
       [&] {
         // Here the program lies in OndrelApp and not in bin, next to a CMakeCache.txt, so the
         // tree is rearranged after makeTree.
         const fs::path build = home / "src" / "build";
         makeTree(build, ourID, "1.9");
         std::ofstream(build / "CMakeCache.txt") << "";
         fs::create_directories(build / "OndrelApp");
         fs::copy_file(build / "bin" / "Ondrel", build / "OndrelApp" / "Ondrel");
         fs::remove_all(build / "bin");
         env.executable = build / "OndrelApp" / "Ondrel";
       }},
      {"a prefix that other programs share",
       [&] {
         makeTree(home / ".local", ourID, "1.9");
         // A second program in bin means that moving the whole prefix would take something else
         // along.
         std::ofstream(home / ".local" / "bin" / "other-tool") << "";
         env.executable = home / ".local" / "bin" / "Ondrel";
       }},
      {"a tree without an info file",
       [&] {
         makeTree(downloads, ourID, "1.9");
         fs::remove(downloads / "share" / "ondrel" / "info.json");
       }},
      {"declined before",
       [&] {
         makeTree(downloads, ourID, "1.9");
         preferences->set("declinedMoveToApplications", true);
       }},
      {"a newer copy installed",
       [&] {
         makeTree(downloads, ourID, "1.9");
         // 1.10 is newer than 1.9 only when the parts compare as numbers; as plain text it would
         // sort lower.
         makeTree(userFolder / "Ondrel", ourID, "1.10");
       }},
      {"a plain file at the destination",
       [&] {
         makeTree(downloads, ourID, "1.9");
         fs::create_directories(userFolder);
         std::ofstream(userFolder / "Ondrel") << "a file";
       }},
      {"another application at the destination",
       [&] {
         makeTree(downloads, ourID, "1.9");
         // The identifier differs from ours, so replacing this tree would remove a different
         // program.
         makeTree(userFolder / "Ondrel", "org.example.Other", "1.0");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Trash lies below home, so this empties it as well and trashed() starts from nothing in
    // each case.
    fs::remove_all(home);
    fs::remove_all(systemFolder);
    fs::remove_all(root / "usr");
    fs::create_directories(home);
    // Left in place, the "declined before" case would suppress the offer in the cases after it,
    // and they would pass for the wrong reason.
    preferences->remove("declinedMoveToApplications");
    env.executable = downloads / "bin" / "Ondrel";
    c.arrange();
    // Some cases create this folder themselves, so the check is that offer() doesn't change
    // whether it exists.
    const bool userFolderBefore = fs::exists(userFolder);
    const std::string sharedTree = fs::exists(env.executable) ? readText(InstallTree::root(env.executable) / "share" / "ondrel" / "tree") : "";
    alerts.clear();
    offer();
    // The streamed text is evaluated only when the check fails, so front() isn't reached on an
    // empty list.
    EXPECT_TRUE(alerts.empty()) << alerts.front().first;
    EXPECT_EQ(fs::exists(userFolder), userFolderBefore);
    EXPECT_FALSE(fs::exists(systemFolder / "Ondrel") && c.name != std::string("a tree in the system folder"));
    EXPECT_TRUE(fs::exists(env.executable));
    EXPECT_TRUE(trashed().empty());
    EXPECT_FALSE(terminated);
  }
}

TEST_F(MoveTest, EscapeDeclinesForGood) {
  makeTree(downloads, ourID, "1.9");
  answers = {"Escape"};
  offer();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "Move Ondrel to the Applications folder?");
  EXPECT_EQ(alerts[0].second, "Ondrel runs best from there. It quits and opens again from " + userFolder.string() +
                                  ", replacing any copy already there.");
  // Recorded in the preferences file itself.
  const auto stored = nlohmann::json::parse(readText(root / "config" / "preferences.json"));
  // A key that is absent gives false here and fails the check.
  EXPECT_EQ(stored.value("declinedMoveToApplications", false), true);
  EXPECT_FALSE(fs::exists(userFolder));
  EXPECT_FALSE(terminated);
  // No later offer.
  offer();
  // A second box would have been answered with Escape, since the queue is empty, and the count
  // would be 2.
  EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(MoveTest, AcceptingReplacesTheInstalledCopyTrashesBothAndStartsTheCopyAfterThisProcess) {
  // Only the tree in Downloads writes to this marker; the installed one writes to /dev/null. The
  // marker therefore shows that the moved copy was started.
  const fs::path marker = root / "started";
  makeTree(downloads, ourID, "1.9", marker);
  makeTree(userFolder / "Ondrel", ourID, "1.9");  // equal versions: the move is still offered
  // The process the waiter waits for: a real child standing in for this one.
  pid_t old = startChild("/bin/sleep", "60");
  ASSERT_GT(old, 0);
  env.process = old;
  answers = {"Move to Applications Folder"};
  // No data folder yet: the Trash is made in it, and nothing lands in the current folder.
  ASSERT_FALSE(fs::exists(home / ".local"));
  const fs::path saved = fs::current_path();
  // An empty working folder makes any file written to a relative path visible.
  fs::create_directories(root / "cwd");
  fs::current_path(root / "cwd");
  offer();
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(terminated);
  // The copy of the running tree replaced the installed one; no staging copy stays.
  EXPECT_EQ(readText(userFolder / "Ondrel" / "share" / "ondrel" / "tree"), downloads.string());
  EXPECT_TRUE(hidden(userFolder).empty());
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_EQ(trashed(), (std::vector<std::string>{(userFolder / "Ondrel").string(), downloads.string()}));
  // Accepting is not stored as a decision.
  EXPECT_FALSE(preferences->isStored("declinedMoveToApplications"));

  // The waiter starts the moved copy only once the old process has ended.
  EXPECT_FALSE(waitFor([&] { return fs::exists(marker); }, 1.0));
  stopChild(old);
  // The shell creates the marker before echo writes to it, so the wait goes on until there is text
  // in it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker) && !readText(marker).empty(); }, 10));
  EXPECT_EQ(readText(marker), (userFolder / "Ondrel" / "bin" / "Ondrel").string() + "\n");
}

TEST_F(MoveTest, AWritableSystemFolderIsTheDestination) {
  makeTree(downloads, ourID, "1.9");
  // Once this folder exists and can be written to, it is preferred to the user's folder.
  fs::create_directories(systemFolder);
  answers = {"Move to Applications Folder"};
  offer();
  ASSERT_EQ(alerts.size(), 1u);
  // The comma after the path makes sure that the folder itself is named and not a path below it.
  EXPECT_NE(alerts[0].second.find("opens again from " + systemFolder.string() + ", "), std::string::npos);
  EXPECT_EQ(readText(systemFolder / "Ondrel" / "share" / "ondrel" / "tree"), downloads.string());
  EXPECT_FALSE(fs::exists(userFolder));
  EXPECT_EQ(trashed(), (std::vector<std::string>{downloads.string()}));
}

TEST_F(MoveTest, AFailedStepLeavesEverythingAndSaysWhy) {
  const std::string hint = " You can drag Ondrel to the Applications folder in the file manager instead.";
  const fs::path blocked = root / "a-file";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  } cases[] = {
      {"the folder passes through a file",
       [&] {
         // A regular file stands where a parent folder is needed, so creating the folder fails
         // with "Not a directory".
         std::ofstream(blocked) << "";
         env.userFolder = blocked / "Applications";
       },
       "Couldn't create the folder " + (blocked / "Applications").string() + ": Not a directory" + hint},
      {"the installed copy cannot go to the Trash",
       [&] {
         makeTree(userFolder / "Ondrel", ourID, "1.9");
         // The text of the thrown Failure reaches the alert, with the hint added after it.
         env.trash = [](const fs::path& p) { throw Move::Failure("Couldn't move " + p.string() + " to the Trash: refused"); };
       },
       "Couldn't move " + (userFolder / "Ondrel").string() + " to the Trash: refused" + hint},
      {"another Ondrel runs",
       [&] { env.otherExecutables = &Move::runningExecutables; },
       "Another Ondrel is running. Quit it, then try again." + hint},
  };
  // The other copy: a real process started as the bin/Ondrel of a tree with our identifier.
  const fs::path other = root / "elsewhere" / "Ondrel";
  makeTree(other, ourID, "1.0");
  // A script's /proc exe link names its interpreter, so a real binary takes the script's place and
  // the link then names bin/Ondrel.
  fs::copy_file("/bin/sleep", other / "bin" / "Ondrel", fs::copy_options::overwrite_existing);
  pid_t running = startChild(other / "bin" / "Ondrel", "60");
  ASSERT_GT(running, 0);
  // Between fork and exec the link still names the test program. Waiting for the change makes sure
  // the other copy can be found by its path.
  ASSERT_TRUE(waitFor(
      [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(running) + "/exe", ec) == other / "bin" / "Ondrel";
      },
      10));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::remove_all(blocked);
    makeTree(downloads, ourID, "1.9");
    // The cases replace these three hooks, so they go back to their defaults before each
    // arrange().
    env.userFolder = userFolder;
    env.trash = &Move::moveToTrash;
    env.otherExecutables = [] { return std::vector<fs::path>(); };
    c.arrange();
    alerts.clear();
    // The first answer accepts the move, the second closes the alert about the failure.
    answers = {"Move to Applications Folder", "OK"};
    offer();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].first, "Couldn't Move Ondrel");
    EXPECT_EQ(alerts[1].second, c.text);
    EXPECT_TRUE(fs::exists(downloads / "bin" / "Ondrel"));
    if (fs::is_directory(env.userFolder)) {
      EXPECT_TRUE(hidden(env.userFolder).empty());
    }
    // In the Trash case the installed tree must still be the original, whose text names its own
    // folder.
    if (fs::exists(userFolder / "Ondrel")) {
      EXPECT_EQ(readText(userFolder / "Ondrel" / "share" / "ondrel" / "tree"), (userFolder / "Ondrel").string());
    }
    // A failed move is not a refusal, so no decision is stored.
    EXPECT_FALSE(preferences->isStored("declinedMoveToApplications"));
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(trashed().empty());
  }
  stopChild(running);
}

}  // namespace
}  // namespace ondrel
