// The watcher's thread waits in poll() on the inotify descriptor and an eventfd that stop() signals;
// its timeout is the due time of the gathering batch. Watch descriptors map to folder paths
// relative to the watched folder; only this thread touches the maps after make() returns.
#include "OndrelCore/Library/LibraryWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OndrelCore/Library/LibraryWalk.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                    IN_EXCL_UNLINK;
constexpr std::uint32_t kAncestorMask = IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


bool isInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

bool hasHiddenPiece(const std::string& path) {
  return !LibraryWatchBatch::folderOf(path, true).has_value() && !path.empty();
}

// A watch that fails for these reasons concerns a folder that went away or that may not be read;
// the walk of a scan leaves such folders out too.
bool isSkippable(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP; }

void logFailureOnce(const std::string& message) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) logWarning("Library watcher: {}; the library is not watched", message);
}

}  // namespace

struct LibraryWatcher::State {
  std::string root;  // resolved, without a trailing "/" (except "/" itself)
  LibraryWatchBatch batch;
  OnChange onChange;
  int fd = -1;
  int wakeFd = -1;
  int rootWd = -1;
  std::unordered_map<int, std::string> folders;    // watch -> folder relative to root
  std::unordered_map<int, std::string> ancestors;  // watch -> the name inside it that leads to root
  std::unordered_map<std::uint32_t, std::string> movedFrom;  // cookie -> folder moved away
  std::thread thread;
  std::atomic<bool> stopping{false};

  State(std::string resolved, double latency, OnChange callback)
      : root(std::move(resolved)), batch(latency), onChange(std::move(callback)) {}

  std::string absolute(const std::string& relative) const {
    if (relative.empty()) return root;
    return root == "/" ? "/" + relative : root + "/" + relative;
  }

  // Watches the folder and every non-hidden folder below it. Returns the errno of the first watch
  // refused for another reason than a vanished or unreadable folder, else 0.
  int watchTree(const std::string& top) {
    std::vector<std::string> stack{top};
    std::unordered_set<int> seen;
    while (!stack.empty()) {
      std::string relative = std::move(stack.back());
      stack.pop_back();
      std::string path = absolute(relative);
      int wd = inotify_add_watch(fd, path.c_str(), kTreeMask);
      if (wd < 0) {
        if (isSkippable(errno) && !relative.empty()) continue;
        return errno;
      }
      if (!seen.insert(wd).second) continue;  // the same folder reached twice (a bind mount)
      folders[wd] = relative;
      if (relative.empty() && top.empty()) rootWd = wd;
      int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dirFd < 0) continue;
      DIR* dir = fdopendir(dirFd);
      if (!dir) {
        close(dirFd);
        continue;
      }
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info{};
          isFolder = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder) stack.push_back(LibraryWalk::joined(relative, entry->d_name));
      }
      closedir(dir);
    }
    return 0;
  }

  // Watches each ancestor of the root for the name that leads to it. Best effort: a parent that
  // may not be watched only loses that notice.
  void watchAncestors() {
    std::string path = root;
    while (path.size() > 1) {
      std::size_t slash = path.rfind('/');
      std::string name = path.substr(slash + 1);
      std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      int wd = inotify_add_watch(fd, parent.c_str(), kAncestorMask);
      if (wd >= 0) ancestors[wd] = name;
      path = parent;
    }
  }

  void unwatchTree(const std::string& top) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->first != rootWd && isInside(it->second, top)) {
        inotify_rm_watch(fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void renameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : folders) {
      if (wd != rootWd && isInside(path, from)) path = to + path.substr(from.size());
    }
  }

  void addFolderWatches(const std::string& relative, double now) {
    if (hasHiddenPiece(relative)) return;
    if (watchTree(relative) != 0) batch.add({LibraryWatchBatch::Kind::refused, {}, false}, now);
  }

  void handle(const inotify_event& event, double now) {
    using Kind = LibraryWatchBatch::Kind;
    if (event.mask & IN_Q_OVERFLOW) {
      batch.add({Kind::lost, {}, false}, now);
      if (watchTree("") != 0) batch.add({Kind::refused, {}, false}, now);
      return;
    }
    std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    if (auto ancestor = ancestors.find(event.wd); ancestor != ancestors.end()) {
      if (event.mask & IN_IGNORED) {
        ancestors.erase(ancestor);
      } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && name == ancestor->second) {
        batch.add({Kind::rootChanged, {}, false}, now);
      }
      return;
    }
    if (event.wd == rootWd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
      batch.add({Kind::rootChanged, {}, false}, now);
      if (event.mask & IN_IGNORED) {
        folders.erase(rootWd);
        rootWd = -1;
      }
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end()) return;
    if (event.mask & IN_IGNORED) {
      folders.erase(folder);
      return;
    }
    if (name.empty()) return;  // the folder's own notices; its parent reports the change
    std::string path = LibraryWalk::joined(folder->second, name);
    bool isFolder = (event.mask & IN_ISDIR) != 0;
    if (isFolder) {
      if (event.mask & IN_MOVED_FROM) {
        movedFrom[event.cookie] = path;
      } else if (event.mask & IN_MOVED_TO) {
        auto from = movedFrom.find(event.cookie);
        if (from != movedFrom.end()) {
          if (hasHiddenPiece(path)) {
            unwatchTree(from->second);
          } else {
            renameTree(from->second, path);
          }
          movedFrom.erase(from);
        } else {
          addFolderWatches(path, now);
        }
      } else if (event.mask & IN_CREATE) {
        addFolderWatches(path, now);
      }
    }
    batch.add({Kind::item, path, isFolder}, now);
  }

  // Reads every event waiting. Folders moved away whose arrival did not follow in the same reads
  // left the tree.
  void readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t count = read(fd, buffer, sizeof buffer);
      if (count <= 0) break;
      double now = monotonicSeconds();
      for (char* at = buffer; at < buffer + count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        handle(*event, now);
        at += sizeof(inotify_event) + event->len;
      }
    }
    for (const auto& [cookie, path] : movedFrom) unwatchTree(path);
    movedFrom.clear();
  }

  void run() {
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, 10) != 0) logDebug("Library watcher: nice 10: {}", std::strerror(errno));
    while (!stopping.load()) {
      int timeout = -1;
      if (auto due = batch.due()) {
        double wait = *due - monotonicSeconds();
        timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000.0) + 1;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) {
        logError("Library watcher: poll: {}", std::strerror(errno));
        break;
      }
      if (stopping.load()) break;
      if (ready > 0 && (fds[0].revents & POLLIN)) readEvents();
      if (auto change = batch.takeDue(monotonicSeconds())) {
        if (!stopping.load()) onChange(*change);
      }
    }
  }

  ~State() {
    if (fd >= 0) close(fd);
    if (wakeFd >= 0) close(wakeFd);
  }
};

std::unique_ptr<LibraryWatcher> LibraryWatcher::make(const std::string& root, double latency, OnChange onChange) {
  std::string resolved = root;
  if (char* real = realpath(root.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  auto state = std::make_unique<State>(resolved, latency, std::move(onChange));
  state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) {
    logFailureOnce(fmt::format("inotify_init1: {}", std::strerror(errno)));
    return nullptr;
  }
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wakeFd < 0) {
    logFailureOnce(fmt::format("eventfd: {}", std::strerror(errno)));
    return nullptr;
  }
  if (int error = state->watchTree(""); error != 0) {
    logFailureOnce(fmt::format("inotify_add_watch: {}", std::strerror(error)));
    return nullptr;
  }
  state->watchAncestors();
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<LibraryWatcher>(new LibraryWatcher(std::move(state)));
}

LibraryWatcher::LibraryWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

void LibraryWatcher::stop() noexcept {
  if (!state_ || state_->stopping.exchange(true)) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(state_->wakeFd, &one, sizeof one);
  // From the watcher's own callback the thread ends when the callback returns.
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

LibraryWatcher::~LibraryWatcher() {
  stop();
  // Destroyed from its own callback: the thread still runs on the state, which it then keeps.
  if (state_ && state_->thread.joinable()) {
    state_->thread.detach();
    static_cast<void>(state_.release());
  }
}

}  // namespace ondrel
