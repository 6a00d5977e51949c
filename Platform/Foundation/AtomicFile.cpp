/*
 * Replaces files by filling a temporary beside the target, flushing it and renaming it into place.
 * Writing from memory and copying from a file differ only in the fill callback they give to the
 * shared routine, which reports a failed call by name and leaves the error in errno. A separate
 * clean-up finds leftover temporaries by the name pattern the shared routine generates, so the two
 * must change together.
 */
#include "Platform/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* operation, int error) {
  throw std::system_error(error, std::generic_category(), operation);
}

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool writeAll(int fd, const char* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary file, its filling by `fill` (which gives the failed call's name, or nullptr), and
// the rename over `path`.
void replaceAtomically(const fs::path& path, const AtomicWriteOptions& options,
                       const std::function<const char*(int fd)>& fill) {
  // The temporary must be in the target's folder, because rename cannot cross file systems.
  const fs::path folder = path.parent_path();
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
  const mode_t mode = exists ? (old.st_mode & 07777) : options.newFileMode;

  std::string temporary;
  int fd = -1;
  if (options.temporaryName.empty()) {
    temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // Replaces the X's in the string itself, so `temporary` then holds the real name for the later
    // rename or unlink.
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("mkostemp", errno);
  } else {
    temporary = (folder / options.temporaryName).string();
    // O_EXCL makes an existing name an error, raised before any clean-up could delete that file.
    // Only the owner can read the contents until the final mode is set.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("open", errno);
  }
  auto abandon = [&](const char* operation, int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    fail(operation, error);
  };
  try {
    if (const char* failed = fill(fd)) abandon(failed, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Set explicitly, so the process umask does not reduce the mode.
  if (::fchmod(fd, mode) != 0) abandon("fchmod", errno);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd) != 0) abandon("fsync", errno);
  const int closed = ::close(fd);
  // Cleared even if close failed, so that abandon() does not close the same number again.
  fd = -1;
  if (closed != 0) abandon("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) abandon("rename", errno);
  // Make the rename itself durable; a folder that cannot be flushed does not undo the write.
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  replaceAtomically(path, options, [&](int fd) -> const char* {
    return writeAll(fd, bytes.data(), bytes.size()) ? nullptr : "write";
  });
}

void copyFileAtomically(const fs::path& source, const fs::path& path, const AtomicWriteOptions& options) {
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  // The source is opened before the temporary is made, so a missing source leaves nothing to clean
  // up.
  if (in.fd < 0) fail("open", errno);
  replaceAtomically(path, options, [&](int fd) -> const char* {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "read";
      if (n == 0) return nullptr;
      if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(n))) return "write";
    }
  });
}

std::size_t removeStaleTemporaries(const fs::path& path, fs::file_time_type before) {
  const std::string prefix = "." + path.filename().string() + ".";
  constexpr std::size_t suffixLength = 6;  // mkostemp's "XXXXXX"
  auto generated = [&](const std::string& name) {
    // For "settings.json" the prefix ".settings.json." has 15 characters, so only names of 21 that
    // end in six letters or digits match.
    if (name.size() != prefix.size() + suffixLength || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
  };
  std::size_t removed = 0;
  std::error_code ec;
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!generated(entry.filename().string())) continue;
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || entryError) continue;
    const fs::file_time_type changed = it->last_write_time(entryError);
    // A file changed exactly at `before` is kept.
    if (entryError || changed >= before) continue;
    if (fs::remove(entry, entryError) && !entryError) ++removed;
  }
  return removed;
}

}  // namespace ondrel
