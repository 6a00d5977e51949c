// Folder bookmarks. The blob, all numbers little-endian:
//   "ONBK"  version (1 byte, 1)
//   identity length (u16) and bytes       the volume identity (Volume::uuid)
//   path length (u32) and bytes           the folder inside its file system: the mount's root
//                                         joined with the path below the mount point
//   inode (u64)
//   birth flag (u8), then, when 1, seconds (i64) and nanoseconds (u32)
// Anything shorter, longer, of another version or otherwise malformed resolves to nothing.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "Platform/Volumes/Volumes.h"

namespace ondrel {

namespace {

constexpr std::uint8_t magic[4] = {'O', 'N', 'B', 'K'};
constexpr std::uint8_t version = 1;
constexpr int searchDepth = 2;
constexpr int searchBudget = 10000;

struct Identity {
  std::uint64_t inode = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> birth;
};

struct Record {
  std::string volume;
  std::string path;
  Identity identity;
};

// The inode and birth time of a folder, without following a link at the path itself.
std::optional<Identity> folderIdentity(const std::string& path, dev_t* device = nullptr) {
  struct statx info{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &info) != 0)
    return std::nullopt;
  if (!S_ISDIR(info.stx_mode)) return std::nullopt;
  Identity identity;
  identity.inode = info.stx_ino;
  if (info.stx_mask & STATX_BTIME) identity.birth = std::make_pair(static_cast<std::int64_t>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
  if (device) *device = makedev(info.stx_dev_major, info.stx_dev_minor);
  return identity;
}

bool matches(const Identity& recorded, const Identity& found) {
  if (recorded.inode != found.inode) return false;
  // A birth time recorded but not reported now (another kernel, another file system) does not
  // refute the match; two different reported times do.
  return !recorded.birth || !found.birth || *recorded.birth == *found.birth;
}

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    value = static_cast<T>(v);
    at_ += sizeof(T);
    return true;
  }
  bool text(std::size_t length, std::string& out) {
    if (bytes_.size() - at_ < length) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::optional<Record> parse(std::span<const std::uint8_t> blob) {
  Reader in(blob);
  std::uint8_t head[4];
  for (std::uint8_t& byte : head) {
    if (!in.get(byte)) return std::nullopt;
  }
  if (!std::equal(head, head + 4, magic)) return std::nullopt;
  std::uint8_t v = 0;
  if (!in.get(v) || v != version) return std::nullopt;
  Record record;
  std::uint16_t volumeLength = 0;
  std::uint32_t pathLength = 0;
  std::uint8_t hasBirth = 0;
  if (!in.get(volumeLength) || !in.text(volumeLength, record.volume)) return std::nullopt;
  if (!in.get(pathLength) || !in.text(pathLength, record.path)) return std::nullopt;
  if (!in.get(record.identity.inode) || !in.get(hasBirth) || hasBirth > 1) return std::nullopt;
  if (hasBirth) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (!in.get(seconds) || !in.get(nanoseconds)) return std::nullopt;
    record.identity.birth = std::make_pair(seconds, nanoseconds);
  }
  if (!in.atEnd() || record.volume.empty() || !record.path.starts_with("/")) return std::nullopt;
  return record;
}

// The path of `inner` (a path inside the mount's file system) under the mount point; none when the
// mount does not show it.
std::optional<std::string> pathUnder(const Mount& mount, const std::string& inner) {
  std::string below;
  if (mount.root == "/") {
    below = inner;
  } else if (inner == mount.root) {
    below = "";
  } else if (inner.starts_with(mount.root) && inner[mount.root.size()] == '/') {
    below = inner.substr(mount.root.size());
  } else {
    return std::nullopt;
  }
  if (below == "/") below.clear();
  return mount.mountPoint == "/" ? (below.empty() ? std::string("/") : below) : mount.mountPoint + below;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Looks for the folder below `start`, breadth first, at most searchDepth levels, following no
// links and staying on start's device. `budget` counts the entries looked at.
std::optional<std::string> search(const std::string& start, const Identity& wanted, int& budget) {
  dev_t device{};
  if (!folderIdentity(start, &device)) return std::nullopt;
  std::deque<std::pair<std::string, int>> folders{{start, 0}};
  while (!folders.empty() && budget > 0) {
    auto [folder, depth] = std::move(folders.front());
    folders.pop_front();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      if (--budget < 0) return std::nullopt;
      const std::string path = joined(folder, name);
      dev_t found{};
      const std::optional<Identity> identity = folderIdentity(path, &found);
      if (!identity || found != device) continue;  // no folder, a link, or another mount
      if (matches(wanted, *identity)) return path;
      if (depth + 1 < searchDepth) folders.emplace_back(path, depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

namespace Volumes {

std::optional<std::vector<std::uint8_t>> bookmark(const std::string& folderPath) {
  char* resolved = ::realpath(folderPath.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  const std::string real(resolved);
  ::free(resolved);
  const std::optional<Volume> volume = volumeOf(real);
  if (!volume || !volume->uuid) return std::nullopt;
  const std::optional<Identity> identity = folderIdentity(real);
  if (!identity) return std::nullopt;
  // The folder inside its file system: the mount's root and the path below the mount point.
  std::string below = volume->mount.mountPoint == "/" ? real : real.substr(volume->mount.mountPoint.size());
  std::string inner = volume->mount.root == "/" ? (below.empty() ? "/" : below) : volume->mount.root + below;
  if (volume->uuid->size() > 0xFFFF || inner.size() > 0xFFFFFFFFu) return std::nullopt;

  std::vector<std::uint8_t> out(magic, magic + 4);
  out.push_back(version);
  put<std::uint16_t>(out, static_cast<std::uint16_t>(volume->uuid->size()));
  out.insert(out.end(), volume->uuid->begin(), volume->uuid->end());
  put<std::uint32_t>(out, static_cast<std::uint32_t>(inner.size()));
  out.insert(out.end(), inner.begin(), inner.end());
  put<std::uint64_t>(out, identity->inode);
  put<std::uint8_t>(out, identity->birth ? 1 : 0);
  if (identity->birth) {
    put<std::int64_t>(out, identity->birth->first);
    put<std::uint32_t>(out, identity->birth->second);
  }
  return out;
}

std::optional<std::string> resolveBookmark(std::span<const std::uint8_t> blob) {
  const std::optional<Record> record = parse(blob);
  if (!record) return std::nullopt;
  // The mounts present now whose volume has the recorded identity. Network mounts are never
  // asked anything (a dead server would block the caller).
  const VolumeSystem& seam = system();
  std::map<std::pair<unsigned, unsigned>, std::optional<std::string>> identities;
  std::vector<Mount> candidates;
  for (Mount& mount : mounts()) {
    if (isNetworkType(mount.type)) continue;
    auto [slot, fresh] = identities.try_emplace({mount.major, mount.minor});
    if (fresh) {
      if (const std::optional<FileSystemStats> stats = seam.fileSystem(mount.mountPoint))
        slot->second = identityOf(mount, *stats);
    }
    if (slot->second == record->volume) candidates.push_back(std::move(mount));
  }
  for (const Mount& mount : candidates) {
    const std::optional<std::string> path = pathUnder(mount, record->path);
    if (!path) continue;
    if (const std::optional<Identity> found = folderIdentity(*path); found && matches(record->identity, *found))
      return path;
  }
  // Renamed or moved nearby: look below the recorded parent folder.
  int budget = searchBudget;
  const std::string parent = parentOf(record->path);
  for (const Mount& mount : candidates) {
    const std::optional<std::string> start = pathUnder(mount, parent);
    if (!start) continue;
    if (std::optional<std::string> found = search(*start, record->identity, budget)) return found;
    if (budget <= 0) break;
  }
  return std::nullopt;
}

}  // namespace Volumes

}  // namespace ondrel
