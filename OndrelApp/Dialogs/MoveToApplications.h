// The offer to move the player into an applications folder. When the player runs from a
// dedicated install tree outside every applications folder (for example one unpacked into
// ~/Downloads), it offers once per launch to move the tree to /opt (when writable) or
// ~/Applications. On acceptance it copies the tree there under a hidden staging name, moves an
// older copy at the destination and the tree it was started from to the Trash, renames the copy
// into place, and quits; a small shell waiter starts the moved copy's bin/Ondrel once this process
// has ended. Who declines is never asked again ("declinedMoveToApplications").
//
// Only a dedicated tree is ever copied or trashed whole: a root holding nothing but bin, lib and
// share, a bin holding nothing but Ondrel, started as its own bin/Ondrel, with an info file that
// names its identifier. The build tree and a shared prefix (~/.local, /usr/local) are no such
// tree and are never offered the move. A program under /usr, /opt or ~/Applications counts as
// installed.
//
// Main thread only; the alerts are modal, so start-up waits for them. offer() reports every
// failure to the user itself and throws nothing but std::bad_alloc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel {

class Settings;

namespace MoveToApplications {

// A step of the move failed; what() is the text shown to the user.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TrashFunction = std::function<void(const std::filesystem::path&)>;

// What the move works with. standard() gives the running program and the system's folders; the
// tests replace each part.
struct Environment {
  std::filesystem::path executable;                    // the running program
  std::vector<std::filesystem::path> installedFolders;  // a program below one is installed
  std::filesystem::path systemFolder;                  // the destination folder when writable
  std::filesystem::path userFolder;                    // the destination folder otherwise
  TrashFunction trash;
  // The executables of the other running processes.
  std::function<std::vector<std::filesystem::path>()> otherExecutables;
  pid_t process = 0;               // the process the waiter waits for (this one)
  std::function<void()> terminate;  // ends the application through its normal termination

  // /proc/self/exe; /usr, /opt, ~/Applications; /opt; ~/Applications; moveToTrash;
  // runningExecutables; getpid(); QCoreApplication::quit posted.
  static Environment standard();
};

// The whole flow: checks, the offer, the move and the relaunch, with their alerts.
void offer(const Settings& settings, const Environment& environment = Environment::standard());

// The tree's root when `executable` is the bin/Ondrel of a dedicated install tree.
std::optional<std::filesystem::path> bundleRoot(const std::filesystem::path& executable);
// Whether `root` is a dedicated install tree (see above).
bool isBundle(const std::filesystem::path& root);
// Whether `path` lies strictly inside one of the folders, at any depth, comparing canonical paths.
bool isInstalled(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
// Whether something other than this program occupies `path`: false when nothing is there;
// otherwise compares the identifiers of the trees at both paths (absent for what is no dedicated
// tree): both absent false, one absent true, else whether they differ.
bool isOtherApp(const std::filesystem::path& path, const std::filesystem::path& app);

// Copies the tree `app` into `folder` (made when missing) and returns the destination. What was at
// the destination goes to the Trash through `trash` first; `original`, when given and not the
// destination, goes there after (a failure of that is logged and ignored). Throws Failure for an
// other app at the destination or a failed step; the staging copy never stays behind.
std::filesystem::path move(const std::filesystem::path& app, const std::optional<std::filesystem::path>& original,
                           const std::filesystem::path& folder, const TrashFunction& trash);

// Starts the detached waiter: it polls every 0.2 s until process `waitFor` has ended, then starts
// <tree>/bin/Ondrel. Throws std::system_error when the shell cannot be started.
void relaunch(const std::filesystem::path& tree, pid_t waitFor);

// The freedesktop Trash (QFile::moveToTrash); throws Failure with the reason.
void moveToTrash(const std::filesystem::path& path);
// The executables of the other processes that can be read from /proc.
std::vector<std::filesystem::path> runningExecutables();

}  // namespace MoveToApplications
}  // namespace ondrel
