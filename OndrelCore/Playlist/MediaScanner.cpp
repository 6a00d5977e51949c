#include "OndrelCore/Playlist/MediaScanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

bool isFolder(const std::string& path, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;  // links included: they are listed, not entered
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Lists everything below `folder` (which ends in "/") at any depth, leaving out names that begin
// with "." together with everything inside them, and collects the playable ones' full paths.
// Links are listed as they are and not followed. A folder that can't be opened lists nothing.
// Returns false when `folder` itself can't be opened.
bool walk(const std::string& folder, std::vector<std::string>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> subfolders;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;  // also "." and ".."
    std::string path = folder;
    path += name;
    // A folder whose name ends in a playable extension passes like a file.
    if (MediaScanner::isAudio(URL::fileURL(path))) found.push_back(path);
    if (isFolder(path, entry)) subfolders.push_back(std::move(path));
  }
  ::closedir(dir);
  for (std::string& sub : subfolders) {
    sub += '/';
    walk(sub, found);
  }
  return true;
}

std::vector<PlaylistEntry> folderEntries(const URL& url) {
  std::string folder = url.path();
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::vector<std::string> paths;
  if (!walk(folder, paths)) return {};

  // The file manager's order over full paths, so files of a folder and of its subfolders
  // interleave by name. Texts equal to the collator are ordered by their bytes.
  StandardCollator collator;
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (std::string& path : paths) {
    std::string key = collator.sortKey(path);
    keyed.emplace_back(std::move(key), std::move(path));
  }
  std::sort(keyed.begin(), keyed.end());

  std::vector<PlaylistEntry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, path] : keyed) entries.emplace_back(URL::fileURL(std::move(path)));
  return entries;
}

}  // namespace

bool MediaScanner::isAudio(const URL& url) {
  return audioExtensions.count(asciiLowercased(url.pathExtension())) != 0;
}

MediaScanner::Openable MediaScanner::openable(const URL& url) {
  if (!url.isFileURL()) return {};
  struct stat info {};
  const bool exists = ::stat(url.path().c_str(), &info) == 0;
  const bool folder = exists && S_ISDIR(info.st_mode);
  return {folder || isAudio(url) || PlaylistFile::isPlaylist(url), exists};
}

std::vector<PlaylistEntry> MediaScanner::expand(const std::vector<URL>& urls) {
  std::vector<PlaylistEntry> result;
  for (const URL& url : urls) {
    if (!url.isFileURL()) continue;
    struct stat info {};
    if (::stat(url.path().c_str(), &info) != 0) continue;  // nothing there (or a broken link)
    if (S_ISDIR(info.st_mode)) {
      std::vector<PlaylistEntry> found = folderEntries(url);
      result.insert(result.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
    } else if (PlaylistFile::isPlaylist(url)) {
      try {
        std::vector<PlaylistEntry> listed = PlaylistFile::read(url);
        result.insert(result.end(), std::make_move_iterator(listed.begin()),
                      std::make_move_iterator(listed.end()));
      } catch (const std::system_error&) {
        // An unreadable playlist (a FIFO or a device, refused unopened; one past the size limit,
        // logged by the read) contributes nothing; the other URLs still count.
      }
    } else if (isAudio(url)) {
      result.emplace_back(url);
    }
  }
  return result;
}

}  // namespace ondrel
