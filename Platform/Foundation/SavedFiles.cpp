/*
 * Reads whole files into memory and renames damaged ones, reporting failures of open, fstat, read
 * and rename as std::system_error. A read opens the path first and then checks the descriptor, so
 * kind and size belong to the very file whose bytes follow, even if the path is replaced
 * meanwhile. The limit is tested on the reported size and again as chunks arrive.
 */
#include "Platform/Foundation/SavedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return "Not a regular file"; }
};

// "20261216T034512Z" for the wall clock's now.
std::string utcStamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(Clock::wallNow()));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

}  // namespace

const std::error_category& fileKindCategory() noexcept {
  // Error categories compare by address, so isNotRegularFile() relies on this being the one
  // instance.
  static const FileKindCategory category;
  return category;
}

bool isNotRegularFile(const std::system_error& error) noexcept { return error.code().category() == fileKindCategory(); }

namespace {

// Closes the descriptor on return and on throw; errno is copied into the exception before this
// runs.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void refuseTooLarge(const fs::path& path, std::size_t limit) {
  logWarning("Not reading {}: larger than its limit of {} bytes", path.string(), limit);
  throw std::system_error(EFBIG, std::generic_category(), "read");
}

}  // namespace

std::string readRegularFile(const fs::path& path, std::size_t limit) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  if (!S_ISREG(info.st_mode)) throw std::system_error(1, fileKindCategory(), "open");
  // A huge (or sparse) file is refused before a byte is read; one that grows while it is read is
  // stopped at the limit below.
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) refuseTooLarge(path, limit);
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) return bytes;
    // bytes.size() never exceeds limit, so the subtraction cannot wrap, whereas a sum could
    // overflow with the default limit. With limit 100 and 90 bytes held, a chunk of 11 is refused
    // and one of 10 is kept.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) refuseTooLarge(path, limit);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

fs::path moveDamagedFileAside(const fs::path& path) {
  const std::string stamp = utcStamp();
  fs::path aside = path;
  aside += ".damaged-" + stamp;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name; rename
  // would replace it. A failed status query ends the loop and leaves rename to report the trouble.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = path;
    aside += fmt::format(".damaged-{}-{}", stamp, n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "rename");
  return aside;
}

}  // namespace ondrel
