/*
 * Records where a chosen folder lives and later finds it again from that record. resolve tries the
 * stored path first and the bookmark second, and either candidate must pass isSameVolume before
 * access tries to list it. That way another disk mounted at the old path is not taken for the
 * library when a volume identity was recorded. The volume check does not list the folder, so a
 * refused listing still surfaces as needsAccess.
 */
#include "OndrelCore/Library/LibraryRoot.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include "Platform/Volumes/Volumes.h"

namespace ondrel {

namespace {

constexpr const char* networkMarker = "network";

}  // namespace

LibraryStore::Source LibraryRoot::source(const URL& folder) {
  LibraryStore::Source source;
  source.path = folder.path();
  source.bookmark = Volumes::bookmark(source.path);
  if (const std::optional<Volume> volume = Volumes::volumeOf(source.path)) {
    // A local volume without a UUID leaves volumeUUID unset, as does a failed lookup; isSameVolume
    // then accepts any existing folder.
    if (volume->uuid) source.volumeUUID = volume->uuid;
    else if (!volume->isLocal) source.volumeUUID = networkMarker;
  }
  return source;
}

bool LibraryRoot::isSameVolume(const URL& folder, const LibraryStore::Source& source) {
  const std::string path = folder.path();
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (!source.volumeUUID) return true;
  const std::optional<Volume> volume = Volumes::volumeOf(path);
  if (!volume) return false;
  if (*source.volumeUUID == networkMarker) return !volume->isLocal;
  return volume->uuid && *volume->uuid == *source.volumeUUID;
}

LibraryRoot LibraryRoot::access(const URL& folder) {
  DIR* dir = ::opendir(folder.path().c_str());
  if (!dir) return errno == EACCES || errno == EPERM ? needsAccess() : offline();
  // readdir returns null both at the end of a folder and on failure, and only errno tells them
  // apart. It is cleared first and saved before closedir can change it.
  errno = 0;
  const dirent* first = ::readdir(dir);
  const int error = errno;
  ::closedir(dir);
  if (!first && error != 0) return error == EACCES || error == EPERM ? needsAccess() : offline();
  return online(folder);
}

std::pair<LibraryRoot, std::optional<LibraryStore::Source>> LibraryRoot::resolve(const LibraryStore::Source& source) {
  const URL url = folderURL(source.path);
  if (isSameVolume(url, source)) return {access(url), std::nullopt};
  if (!source.bookmark) return {offline(), std::nullopt};
  const std::optional<std::string> found = Volumes::resolveBookmark(*source.bookmark);
  if (!found) return {offline(), std::nullopt};
  const URL resolved = folderURL(*found);
  if (!isSameVolume(resolved, source)) return {offline(), std::nullopt};
  LibraryStore::Source renewed = source;
  renewed.path = resolved.path();
  // If no new bookmark can be made, the copied old one stays in the record.
  if (std::optional<std::vector<std::uint8_t>> bookmark = Volumes::bookmark(renewed.path)) renewed.bookmark = std::move(bookmark);
  return {access(resolved), std::move(renewed)};
}

}  // namespace ondrel
