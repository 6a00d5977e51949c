#include "OndrelCore/Library/LibraryWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "OndrelCore/Playlist/MediaScanner.h"
#include "Platform/Foundation/Cancellation.h"

namespace ondrel {

namespace {

bool isAudioName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return MediaScanner::audioExtensions.count(extension) != 0;
}

class Walker {
 public:
  Walker(std::string base, std::stop_token stop, LibraryWalk& result)
      : base_(std::move(base)), stop_(std::move(stop)), result_(result) {}

  // Walks one listed folder; false when it could not be opened at all.
  bool walkFolder(const std::string& relative) { return enter(relative); }

 private:
  struct Item {
    std::string name;
    unsigned char type;
  };

  std::string absolute(const std::string& relative) const { return relative.empty() ? base_ : base_ + "/" + relative; }

  void checkStop() const {
    if (stop_.stop_requested()) throw CancellationError();
  }

  // Reads the folder's entries, closes it, then handles them in order (descending into folders as
  // they come). False when the folder cannot be opened or read.
  bool enter(const std::string& relative) {
    const int fd = ::open(absolute(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat self{};
    if (::fstat(fd, &self) != 0) {
      ::close(fd);
      return false;
    }
    if (!entered_.insert({self.st_dev, self.st_ino}).second) {
      ::close(fd);
      return true;  // already walked (a duplicate listed folder, or a bind mount of it)
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    std::vector<Item> items;
    bool readFailed = false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        readFailed = errno != 0;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      items.push_back({name, entry->d_type});
    }
    // Attributes are read while the folder is open (relative to its descriptor), then it is closed.
    std::vector<std::optional<struct stat>> infos(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.name.front() == '.') continue;
      const bool maybeFolder = item.type == DT_DIR || item.type == DT_UNKNOWN;
      if (!maybeFolder && !isAudioName(item.name)) continue;
      struct stat info{};
      if (::fstatat(dirfd(dir), item.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(info.st_mode)) {
        // A link counts as its target when that is a file; links to folders are not followed.
        if (!isAudioName(item.name) || ::fstatat(dirfd(dir), item.name.c_str(), &info, 0) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
      }
      infos[i] = info;
    }
    ::closedir(dir);
    if (readFailed) result_.failed.push_back(relative);

    for (std::size_t i = 0; i < items.size(); ++i) {
      checkStop();
      if (!infos[i]) continue;
      const struct stat& info = *infos[i];
      const std::string path = LibraryWalk::joined(relative, items[i].name);
      if (S_ISDIR(info.st_mode)) {
        if (!enter(path)) result_.failed.push_back(path);
      } else if (S_ISREG(info.st_mode) && isAudioName(items[i].name)) {
        result_.entries.push_back({path, static_cast<std::int64_t>(info.st_size), LibraryWalk::modifiedSeconds(info)});
      }
    }
    return true;
  }

  std::string base_;
  std::stop_token stop_;
  LibraryWalk& result_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace

double LibraryWalk::modifiedSeconds(const struct stat& info) noexcept {
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

LibraryWalk LibraryWalk::walk(const URL& root, const std::optional<std::vector<std::string>>& folders,
                              std::stop_token stop) {
  std::string base = root.path();
  if (char* real = ::realpath(base.c_str(), nullptr)) {
    base = real;
    ::free(real);
  }
  if (base.size() > 1 && base.ends_with("/")) base.pop_back();
  if (base == "/") base.clear();  // so that joined paths do not start with "//"

  LibraryWalk result;
  std::vector<std::string> list;
  if (folders) {
    for (const std::string& folder : *folders) {
      bool inside = false;
      for (const std::string& other : *folders) {
        if (folder.size() > other.size() && folder.compare(0, other.size(), other) == 0 && folder[other.size()] == '/') {
          inside = true;
          break;
        }
      }
      if (!inside) list.push_back(folder);
    }
    result.folders = list;
  } else {
    list.push_back("");
  }

  Walker walker(base.empty() ? std::string("/") : base, std::move(stop), result);
  for (const std::string& folder : list) {
    if (!walker.walkFolder(folder)) result.failed.push_back(folder);
  }
  return result;
}

}  // namespace ondrel
