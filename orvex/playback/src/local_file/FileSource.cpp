/*
 * Reads a local file through a descriptor that the object owns until its destructor closes it. The
 * constructor admits regular files only. read and seek share the descriptor's one offset, so each
 * read continues where the last call left it.
 */
#include "orvex/playback/src/local_file/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvex/core/src/error/IoError.h"

namespace orvex::playback {
namespace {

[[noreturn]] void throw_errno(std::string_view operation) { throw core::Error(core::IoError::from_errno(errno, operation)); }

}  // namespace

FileSource::FileSource(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, before fstat can reject it;
    // the flag is cleared again below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw_errno("open");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here; close may overwrite errno, hence the copy.
        const int code = errno;
        ::close(fd_);
        errno = code;
        throw_errno("fstat");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw core::Error(core::IoError(core::IoCategory::InvalidInput, "not a regular file"));
    }
    if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    seekable_ = true;
    length_ = static_cast<std::uint64_t>(info.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno("read");
    }
}

std::uint64_t FileSource::seek(std::int64_t offset, Whence whence) {
    const int w = whence == Whence::Start ? SEEK_SET : whence == Whence::End ? SEEK_END : SEEK_CUR;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (at < 0) throw_errno("lseek");
    return static_cast<std::uint64_t>(at);
}

}  // namespace orvex::playback
