/*
 * Offers to move the player into an applications folder, carries the move out and starts the moved
 * copy. offer() runs the whole sequence: silent checks that end it early, the question, move(),
 * relaunch() and at last the request to quit. isBundle() is the gate for it all, since only a tree
 * that holds nothing but the player may be copied and trashed as a whole. Environment carries the
 * folders, the process id and the trash, process-list and quit functions that offer() works with.
 * The relaunch depends on the quit, because the new copy starts only after the old process has
 * gone.
 */
#include "OndrelApp/Dialogs/MoveToApplications.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelApp/Player/Settings.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel::MoveToApplications {

namespace fs = std::filesystem;

namespace {

// Set by any answer but the move; from then on offer() ends before asking.
constexpr const char* declinedKey = "declinedMoveToApplications";
// Begins with a space because it is appended to the failure's own sentence.
constexpr const char* dragHint = " You can drag Ondrel to the Applications folder in the file manager instead.";

// The names a folder holds; none when it cannot be listed.
std::optional<std::vector<std::string>> entries(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  // An error in the middle of the listing also ends the loop, and the names gathered so far are
  // dropped rather than taken as the whole folder.
  if (ec) return std::nullopt;
  return names;
}

bool holdsOnly(const fs::path& folder, const std::set<std::string>& allowed) {
  const auto names = entries(folder);
  // Allowed names may be absent, so an empty folder passes; a folder that cannot be listed does
  // not.
  return names && std::all_of(names->begin(), names->end(), [&](const std::string& n) { return allowed.contains(n); });
}

// The identifier of the dedicated tree at `path`; none for anything else.
std::optional<std::string> identifier(const fs::path& path) {
  if (!isBundle(path)) return std::nullopt;
  const std::optional<AppInfo> info = AppInfo::read(path);
  return info ? std::optional<std::string>(info->identifier) : std::nullopt;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // Links are followed in the part of the path that exists and the rest is kept, so a destination
  // not yet made can be compared too.
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : out;
}

// Returns the clicked button's place in `buttons`, or -1 when it is none of them, as with the
// plain OK alert. The first button is the default and the second answers Escape.
int showAlert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons = {}) {
  QMessageBox alert;
  alert.setTextFormat(Qt::PlainText);
  alert.setText(QString::fromStdString(message));
  alert.setInformativeText(QString::fromStdString(informative));
  std::vector<QAbstractButton*> added;
  for (const std::string& title : buttons)
    added.push_back(alert.addButton(QString::fromStdString(title),
                                    added.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  if (added.empty()) alert.setStandardButtons(QMessageBox::Ok);
  if (added.size() > 1) {
    alert.setDefaultButton(static_cast<QPushButton*>(added.front()));
    alert.setEscapeButton(added[1]);
  }
  followOndrelsPlacement(alert);
  alert.exec();
  const auto clicked = std::find(added.begin(), added.end(), alert.clickedButton());
  return clicked == added.end() ? -1 : static_cast<int>(clicked - added.begin());
}

}  // namespace

Environment Environment::standard() {
  const fs::path home = Folders::home();
  Environment e;
  e.executable = InstallTree::runningExecutable();
  e.installedFolders = {"/usr", "/opt", home / "Applications"};
  e.systemFolder = "/opt";
  e.userFolder = home / "Applications";
  e.trash = &moveToTrash;
  e.otherExecutables = &runningExecutables;
  e.process = ::getpid();
  e.terminate = [] {
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  return e;
}

// A shared prefix such as /usr/local fails here as soon as its bin holds another program;
// otherwise the move would take that program along.
bool isBundle(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec) || !fs::is_directory(root / "bin", ec) || !fs::is_directory(root / "share", ec))
    return false;
  if (!holdsOnly(root, {"bin", "lib", "share"}) || !holdsOnly(root / "bin", {"Ondrel"}) ||
      !holdsOnly(root / "share", {"ondrel"}))
    return false;
  // lib may be missing, but when present it may hold nothing except "ondrel".
  if (fs::exists(root / "lib", ec) && !holdsOnly(root / "lib", {"ondrel"})) return false;
  if (!fs::is_regular_file(root / "bin" / "Ondrel", ec)) return false;
  return AppInfo::read(root).has_value();
}

std::optional<fs::path> bundleRoot(const fs::path& executable) {
  // The names are tested before the disk is read; a build tree's OndrelApp/Ondrel is turned away
  // here.
  if (executable.filename() != "Ondrel" || executable.parent_path().filename() != "bin") return std::nullopt;
  fs::path root = InstallTree::root(executable);
  if (!isBundle(root)) return std::nullopt;
  return root;
}

bool isInstalled(const fs::path& path, const std::vector<fs::path>& folders) {
  const fs::path place = resolved(path);
  for (const fs::path& folder : folders) {
    const fs::path base = resolved(folder);
    // Whole components are compared, not characters: /opt contains /opt/Ondrel but not
    // /optional/Ondrel, and a folder does not contain itself.
    auto p = place.begin();
    auto f = base.begin();
    for (; f != base.end() && p != place.end() && *f == *p; ++f, ++p) {
    }
    // The folder's components are a proper prefix of the path's.
    if (f == base.end() && p != place.end()) return true;
  }
  return false;
}

bool isOtherApp(const fs::path& path, const fs::path& app) {
  std::error_code ec;
  // The link itself is looked at, so even a dangling link counts as something in the way.
  if (!fs::exists(fs::symlink_status(path, ec))) return false;
  const std::optional<std::string> theirs = identifier(path);
  const std::optional<std::string> ours = identifier(app);
  if (!theirs && !ours) return false;
  // Only one side is an identified player tree, so the two cannot be the same app.
  if (!theirs || !ours) return true;
  return *theirs != *ours;
}

// The copy is completed under a hidden name first, then whatever is at the destination goes to the
// Trash, and the rename comes last. A failed copy therefore leaves the destination and the
// original untouched.
fs::path move(const fs::path& app, const std::optional<fs::path>& original, const fs::path& folder,
              const TrashFunction& trash) {
  const fs::path name = app.filename();
  const fs::path destination = folder / name;
  if (isOtherApp(destination, app))
    throw Failure("Another app is at " + destination.string() + ", with the same name.");
  // Inside the target folder, so the final rename stays on one file system.
  const fs::path staging = folder / ("." + name.string() + "-" + UUID::random().uuidString());
  struct Cleanup {
    const fs::path& path;
    ~Cleanup() {
      std::error_code ignored;
      // Clears away a partial copy on failure; after the rename there is nothing left under this
      // name.
      fs::remove_all(path, ignored);
    }
  } cleanup{staging};

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Failure(fmt::format("Couldn't create the folder {}: {}", folder.string(), ec.message()));
  fs::copy(app, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) throw Failure(fmt::format("Couldn't copy {} to {}: {}", app.string(), folder.string(), ec.message()));
  // rename() cannot replace a folder that has contents, so the earlier copy must be out of the
  // way.
  if (fs::exists(fs::symlink_status(destination, ec))) trash(destination);
  if (::rename(staging.c_str(), destination.c_str()) != 0)
    throw Failure(fmt::format("Couldn't put the copy at {}: {}", destination.string(),
                              std::generic_category().message(errno)));
  // If both paths lead to the same place, trashing the original would take away the copy just put
  // there.
  if (original && resolved(*original) != resolved(destination)) {
    try {
      trash(*original);
    } catch (const std::exception& e) {
      // Only logged, because the new copy is already in place and the move counts as done.
      logWarning("The moved player's old tree stays where it was: {}", e.what());
    }
  }
  return destination;
}

void relaunch(const fs::path& tree, pid_t waitFor) {
  // The waiter polls until this process has gone, then starts the moved copy.
  static const char script[] =
      "while /bin/kill -0 \"$0\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$1/bin/Ondrel\"";
  // Both strings are built before the fork, since the child of a threaded process should not
  // allocate memory. The shell gets them as $0 and $1, so a path with spaces needs no escaping.
  const std::string pid = std::to_string(waitFor);
  const std::string path = tree.string();
  char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                        const_cast<char*>(pid.c_str()), const_cast<char*>(path.c_str()), nullptr};
  int report[2];
  // The write end closes by itself when the shell starts, which the parent sees as end of file; a
  // failure sends an errno value instead.
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because close() may change errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (child == 0) {
    // Its own session, a grandchild that nobody waits for, and no descriptor of ours but the
    // report pipe, which closes when the shell starts.
    ::setsid();
    const pid_t waiter = ::fork();
    // The middle process leaves at once, so the parent's waitpid() returns promptly. _exit() skips
    // the exit handlers and buffers inherited from the player.
    if (waiter != 0) {
      if (waiter < 0) {
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // The descriptors are marked, not closed, so the pipe can still carry an execv() error. Where
    // close_range() fails, the loop marks those below 4096.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execv("/bin/sh", argv);
    // Reached only when execv() failed.
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  ::waitpid(child, nullptr, 0);
  int error = 0;
  ssize_t n;
  // Reading 0 bytes means the shell has started; a full int is the errno of the step that failed.
  // A read broken off by a signal is repeated.
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) throw std::system_error(error, std::generic_category(), "/bin/sh");
}

void moveToTrash(const fs::path& path) {
  // The home Trash lies in the data folder, which a new account may not have yet. Qt makes the
  // Trash only inside an existing data folder, and without one it would put the item into the
  // current folder instead: the Trash is made here first, and nothing is moved without it.
  const fs::path trash = Folders::dataHome() / "Trash";
  try {
    Folders::ensureDirectory(trash);
  } catch (const std::exception& e) {
    throw Failure(fmt::format("Couldn't move {} to the Trash: {}", path.string(), e.what()));
  }
  QFile file(QString::fromStdString(path.string()));
  if (!file.moveToTrash())
    throw Failure(fmt::format("Couldn't move {} to the Trash: {}", path.string(), file.errorString().toStdString()));
}

std::vector<fs::path> runningExecutables() {
  std::vector<fs::path> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit names in /proc are processes; this process is left out so that it does not
    // count as another player.
    if (name.empty() || name == self || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::error_code unreadable;  // another user's process, or one that just ended
    fs::path exe = fs::read_symlink(it->path() / "exe", unreadable);
    if (!unreadable) out.push_back(std::move(exe));
  }
  return out;
}

// Each check that fails before the question returns without a word to the user. Failures after it
// are shown, and the player keeps running.
void offer(const Settings& settings, const Environment& env) {
  // 1. Only a dedicated install tree started as its own bin/Ondrel.
  const std::optional<fs::path> app = bundleRoot(env.executable);
  if (!app) return;
  const std::optional<AppInfo> info = AppInfo::read(*app);
  // 2. Declined before.
  PreferencesStore& preferences = settings.defaults();
  if (preferences.boolValue(declinedKey)) return;
  // 3, 4. Already in an applications folder, or installed.
  const fs::path original = *app;
  if (isInstalled(original, env.installedFolders)) return;
  // 5. The destination.
  const bool systemWritable = ::access(env.systemFolder.c_str(), W_OK) == 0;
  // A tree at /home/ann/Downloads/Ondrel goes to /opt/Ondrel when /opt is writable, else to
  // /home/ann/Applications/Ondrel.
  const fs::path folder = systemWritable ? env.systemFolder : env.userFolder;
  const fs::path destination = folder / app->filename();
  // 6. Something else of that name is there.
  if (isOtherApp(destination, *app)) return;
  // 7. A newer copy is installed already.
  for (const fs::path& candidate : {destination, env.systemFolder / app->filename()}) {
    // The copy in the system folder is looked at even when the move would go to the user's folder.
    if (!isBundle(candidate)) continue;
    const std::optional<AppInfo> installed = AppInfo::read(candidate);
    // Installed build "120" against "99" gives 1 and ends the offer; equal builds, or a missing
    // number on either side, let it go on.
    if (installed && info && !installed->buildNumber.empty() && !info->buildNumber.empty() &&
        compareVersions(installed->buildNumber, info->buildNumber) > 0)
      return;
  }
  // 8, 9. The offer.
  const int answer =
      showAlert("Move Ondrel to the Applications folder?",
                "Ondrel runs best from there. It quits and opens again from " + folder.string() +
                    ", replacing any copy already there.",
                {"Move to Applications Folder", "Do Not Move"});
  // Closing the alert with Escape counts as declining too.
  if (answer != 0) {
    preferences.set(declinedKey, true);
    return;
  }
  // 10, 11. The move.
  fs::path moved;
  try {
    // Looked up after the answer, just before the move, so that a player started or quit while the
    // alert was open is judged as it is now.
    for (const fs::path& executable : env.otherExecutables()) {
      const std::optional<fs::path> other = bundleRoot(executable);
      if (!other) continue;
      const std::optional<AppInfo> otherInfo = AppInfo::read(*other);
      if (otherInfo && info && otherInfo->identifier == info->identifier)
        throw Failure("Another Ondrel is running. Quit it, then try again.");
    }
    moved = move(*app, original, folder, env.trash);
  } catch (const std::exception& e) {
    // declinedKey stays unset here, so a later start can offer the move again.
    showAlert("Couldn't Move Ondrel", std::string(e.what()) + dragHint);
    return;
  }
  // 12. The relaunch.
  try {
    relaunch(moved, env.process);
  } catch (const std::exception& e) {
    logWarning("The moved player could not be started: {}", e.what());
    showAlert("Ondrel Is in the Applications Folder", "Quit this Ondrel and open the one in " + folder.string() + ".");
    return;
  }
  // The waiting shell polls for this process, so the moved copy opens only once the quit has gone
  // through.
  if (env.terminate) env.terminate();
}

}  // namespace ondrel::MoveToApplications
