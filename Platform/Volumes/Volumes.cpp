/*
 * Finds which mount holds a path and derives an identity text for it. volumeOf takes the path's
 * device number and real path, picks the matching entry of the parsed mount table, then uses
 * statfs and the mount type to decide whether the volume is local and so gets an identity. The
 * table text, statfs and the by-uuid lookup go through the installed seam, while stat and realpath
 * in volumeOf ask the kernel directly, so a fake table must agree with the real device numbers.
 * The seam pointer is the one piece of state that changes.
 */
#include "Platform/Volumes/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ondrel {

namespace {

const VolumeSystem realSystem;
// Null stands for realSystem, so the null that a first install returns can be passed back later to
// restore it.
std::atomic<const VolumeSystem*> installed{nullptr};

// "\040" and the like back to their byte; anything else stays as written.
std::string decodeOctalEscapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    // The bound needs three characters after the backslash, so an escape cut off at the end is
    // copied literally. "\040" gives 0<<6 | 4<<3 | 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into the caller's text and are valid only while it lives. Runs of spaces yield
// no empty fields.
std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::optional<unsigned> parseNumber(std::string_view text) {
  // Nine digits give at most 999,999,999, which fits a 32-bit unsigned, so the loop needs no
  // overflow check.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool contains(const std::string& folder, const std::string& path) {
  // The root needs its own case: the test below looks for a slash right after the folder's name,
  // and for "/" that slash is already part of the name.
  if (folder == "/") return !path.empty() && path.front() == '/';
  // The slash test keeps "/mnt/a" from containing "/mnt/ab", while "/mnt/a/b" passes.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::string VolumeSystem::mountInfo() const {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<FileSystemStats> VolumeSystem::fileSystem(const std::string& path) const {
  struct statfs stats{};
  if (::statfs(path.c_str(), &stats) != 0) return std::nullopt;
  FileSystemStats out;
  out.type = static_cast<std::int64_t>(stats.f_type);
  int words[2];
  static_assert(sizeof(words) == sizeof(stats.f_fsid));
  std::memcpy(words, &stats.f_fsid, sizeof(words));
  // The first word goes on top: words 1 and 2 give 0x0000000100000002. Without the unsigned casts,
  // a negative second word would sign-extend over the upper half.
  out.fsid = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(words[0])) << 32) |
             static_cast<std::uint32_t>(words[1]);
  return out;
}

std::optional<std::string> VolumeSystem::uuidLinkFor(const Mount& mount) const {
  static const char* folder = "/dev/disk/by-uuid";
  DIR* dir = ::opendir(folder);
  if (!dir) return std::nullopt;
  // Only absolute sources are resolved; "none" or "server:/export" would otherwise be looked up
  // relative to the working directory.
  const std::optional<std::string> source = mount.source.starts_with("/") ? realPath(mount.source) : std::nullopt;
  const dev_t device = makedev(mount.major, mount.minor);
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string link = std::string(folder) + "/" + name;
    struct stat target{};
    // stat follows the link, so st_rdev below is the number of the device it leads to; dangling
    // links are skipped.
    if (::stat(link.c_str(), &target) != 0 || !S_ISBLK(target.st_mode)) continue;
    // Comparing paths helps where the mount's device number differs from its block device's, as on
    // btrfs. The check of source comes first because two absent optionals compare equal, and an
    // unresolvable link would then match.
    if (target.st_rdev == device || (source && realPath(link) == source)) {
      found = name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

namespace Volumes {

const VolumeSystem& system() noexcept {
  // Acquire pairs with the exchange in install, so a thread that sees the new pointer also sees
  // the object built behind it.
  const VolumeSystem* seam = installed.load(std::memory_order_acquire);
  return seam ? *seam : realSystem;
}

const VolumeSystem* install(const VolumeSystem* seam) noexcept {
  return installed.exchange(seam, std::memory_order_acq_rel);
}

std::vector<Mount> parseMountInfo(std::string_view text) {
  std::vector<Mount> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = splitSpaces(text.substr(start, end - start));
    // Advanced before the checks, since each continue would otherwise parse the same line forever.
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Six fixed fields come first, so the search starts at 6. A shorter line or one without a dash
    // also ends here, which makes fields[2] to fields[4] safe to read below.
    if (dash + 1 >= fields.size()) continue;  // no type after the separator
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    const auto major = parseNumber(device.substr(0, colon));
    const auto minor = parseNumber(device.substr(colon + 1));
    if (!major || !minor) continue;
    Mount mount;
    mount.major = *major;
    mount.minor = *minor;
    // Decoding waits until after the split, so an escaped space in a path cannot break the field
    // in two.
    mount.root = decodeOctalEscapes(fields[3]);
    mount.mountPoint = decodeOctalEscapes(fields[4]);
    mount.type = decodeOctalEscapes(fields[dash + 1]);
    if (dash + 2 < fields.size()) mount.source = decodeOctalEscapes(fields[dash + 2]);
    out.push_back(std::move(mount));
  }
  return out;
}

std::vector<Mount> mounts() { return parseMountInfo(system().mountInfo()); }

// Names must match exactly. "fuse.sshfs" has to be caught here because statfs gives FUSE mounts
// one shared magic number, local ones included.
bool isNetworkType(std::string_view type) noexcept {
  for (std::string_view network : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p", "afs", "coda", "ncpfs",
                                   "fuse.sshfs"}) {
    if (type == network) return true;
  }
  return false;
}

bool isNetworkMagic(std::int64_t magic) noexcept {
  // Where f_type is a signed 32-bit value, 0xFF534D42 arrives negative; the cast brings it back to
  // the constant's form.
  switch (static_cast<std::uint32_t>(magic)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x00C36400u:  // Ceph
    case 0x01021997u:  // 9P
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x73757245u:  // Coda
    case 0x564Cu:      // NCP
      return true;
    default:
      return false;
  }
}

std::optional<Volume> volumeOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::optional<std::string> real = realPath(path);
  if (!real) return std::nullopt;
  const unsigned major = ::major(info.st_dev);
  const unsigned minor = ::minor(info.st_dev);
  std::optional<Mount> best;
  for (Mount& mount : mounts()) {
    if (mount.major != major || mount.minor != minor || !contains(mount.mountPoint, *real)) continue;
    // With one device mounted at "/" and "/home", "/home/u" lies in both, and "/home" wins with 5
    // characters against 1.
    if (!best || mount.mountPoint.size() > best->mountPoint.size()) best = std::move(mount);
  }
  if (!best) return std::nullopt;
  const VolumeSystem& seam = system();
  const std::optional<FileSystemStats> stats = seam.fileSystem(path);
  if (!stats) return std::nullopt;
  Volume volume;
  volume.mount = std::move(*best);
  volume.isLocal = !isNetworkMagic(stats->type) && !isNetworkType(volume.mount.type);
  if (volume.isLocal) volume.uuid = identityOf(volume.mount, *stats);
  return volume;
}

std::optional<std::string> identityOf(const Mount& mount, const FileSystemStats& stats) {
  // Tested before the lookup, so a network mount costs no scan of the link folder, even when
  // called directly.
  if (isNetworkMagic(stats.type) || isNetworkType(mount.type)) return std::nullopt;
  if (std::optional<std::string> link = system().uuidLinkFor(mount)) return link;
  char digits[17];
  // Zero padding fixes the width, so equal numbers give equal texts; the buffer's 17th byte is the
  // terminator.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(stats.fsid));
  return std::string("fsid:") + digits;
}

}  // namespace Volumes

}  // namespace ondrel
