// The audio files under the library folder, or under some of its folders, with their sizes and
// modification times: what a scan compares against the index.
//
// The walk is our own enumerator over openat/fdopendir/fstatat. Hidden names (beginning with ".")
// are left out; every other folder is entered, each (device, inode) at most once; links to folders
// are not followed, links to files are. A folder's entries are read and its descriptor closed
// before the walk descends. Paths are bytes: a name that is not valid UTF-8 comes back as it is.
// Relative paths are built from the walked folders' names, so none is ever empty.
//
// Synchronous; blocks on the file system; any thread; keeps no state. Fails only with
// CancellationError, tested at every walked item.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

struct LibraryWalk {
  struct Entry {
    std::string path;       // relative to the library folder, "/" between components
    std::int64_t size = 0;  // bytes
    double modified = 0;    // content modification time, seconds since 1970
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;               // in the order the walk met them
  std::vector<std::string> failed;          // places that could not be read; "" is the root
  std::optional<std::vector<std::string>> folders;  // the folders walked; absent for all

  // Walks the folder at `root`, or only the given folders below it (relative paths; a folder inside
  // another listed one is left out). Throws CancellationError when `stop` is requested.
  static LibraryWalk walk(const URL& root, const std::optional<std::vector<std::string>>& folders,
                          std::stop_token stop = {});

  // `name` below the relative folder `folder` ("" is the root).
  static std::string joined(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string path = folder;
    path += '/';
    path += name;
    return path;
  }

  // The modification time the walk and the index compare exactly: st_mtim as seconds plus
  // nanoseconds / 1e9.
  static double modifiedSeconds(const struct stat& info) noexcept;
};

}  // namespace ondrel
