// The volumes that hold folders, read from the kernel's mount table:
//   - the mount of a folder is the /proc/self/mountinfo entry whose major:minor equals the folder's
//     st_dev, the one with the longest mount point containing the folder's real path when several
//     share the device;
//   - a volume is not local when statfs reports a network file system (NFS, SMB/CIFS, Ceph, 9P,
//     AFS, Coda, NCP) or the mount's type is "fuse.sshfs";
//   - its identity (the "UUID text") is the name of the /dev/disk/by-uuid link to the mount's
//     source device; a local file system without one (tmpfs, loop devices in containers) gets
//     "fsid:" and the 16 hexadecimal digits of statfs' f_fsid; a network file system has none.
// Folder bookmarks (a versioned blob of our own) record a folder's volume identity, its path inside
// its file system, its inode and birth time, so that a folder renamed or moved nearby on its disk,
// or its disk mounted elsewhere, is found again. Resolving one mounts nothing and never touches a
// network mount.
//
// Everything here is synchronous, keeps no state between calls, blocks on the file system and may
// run on any thread. Nothing throws except std::bad_alloc; failures read as absent values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// One line of the mount table.
struct Mount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the folder of the file system that is mounted ("/" for all of it)
  std::string mountPoint;  // where it is mounted, octal escapes decoded
  std::string type;        // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;      // "/dev/sda1", "server:/export", "none", ...
  friend bool operator==(const Mount&, const Mount&) = default;
};

// What statfs reports of the file system holding a path.
struct FileSystemStats {
  std::int64_t type = 0;    // f_type, the file system's magic number
  std::uint64_t fsid = 0;   // f_fsid, its two words as one number
};

// The system seam: what the volume logic reads of the kernel. Tests install a fake that answers
// for some paths and passes the rest on. Implementations are thread-safe.
class VolumeSystem {
 public:
  virtual ~VolumeSystem() = default;
  // The text of /proc/self/mountinfo; empty when it cannot be read.
  virtual std::string mountInfo() const;
  // statfs of the path; none when it fails.
  virtual std::optional<FileSystemStats> fileSystem(const std::string& path) const;
  // The name of the /dev/disk/by-uuid link that leads to the mount's source device; none when
  // there is none.
  virtual std::optional<std::string> uuidLinkFor(const Mount& mount) const;
};

// The volume that holds a folder.
struct Volume {
  Mount mount;
  bool isLocal = true;
  std::optional<std::string> uuid;  // by-uuid name or "fsid:..."; none for network file systems
};

namespace Volumes {

// The installed seam (the real system unless a test installed another).
const VolumeSystem& system() noexcept;
// Installs a seam (nullptr restores the real one) and returns the previous (nullptr for the real
// one). The caller keeps it alive while installed; install before threads use it.
const VolumeSystem* install(const VolumeSystem* seam) noexcept;

// Parses mountinfo text; malformed lines are left out.
std::vector<Mount> parseMountInfo(std::string_view text);
// The mounts present now.
std::vector<Mount> mounts();
// True when the mount type alone names a network file system (no system call).
bool isNetworkType(std::string_view type) noexcept;
// True when the statfs magic number is a network file system.
bool isNetworkMagic(std::int64_t magic) noexcept;

// The identity of a mounted volume whose statfs gave `stats`: the by-uuid link's name, else
// "fsid:" and 16 hexadecimal digits; none for a network file system.
std::optional<std::string> identityOf(const Mount& mount, const FileSystemStats& stats);

// The volume holding the path (which must exist); none when it cannot be told.
std::optional<Volume> volumeOf(const std::string& path);

// A bookmark of the folder at the path; none when the folder or its volume identity cannot be read.
std::optional<std::vector<std::uint8_t>> bookmark(const std::string& folderPath);
// The folder a bookmark names now: under the mounts present with the recorded identity, the
// recorded path when its inode (and birth time) match; otherwise a folder with that inode found
// below the recorded parent folder (at most 2 levels deep and 10,000 entries, following no links,
// entering no other mount). None when it is not found, or the blob is short, of another version
// or garbage.
std::optional<std::string> resolveBookmark(std::span<const std::uint8_t> blob);

}  // namespace Volumes

// Installs a volume seam for a scope, restoring the previous one after it.
class ScopedVolumeSystem {
 public:
  explicit ScopedVolumeSystem(const VolumeSystem& seam) noexcept : previous_(Volumes::install(&seam)) {}
  ~ScopedVolumeSystem() { Volumes::install(previous_); }
  ScopedVolumeSystem(const ScopedVolumeSystem&) = delete;
  ScopedVolumeSystem& operator=(const ScopedVolumeSystem&) = delete;

 private:
  const VolumeSystem* previous_;
};

}  // namespace ondrel
