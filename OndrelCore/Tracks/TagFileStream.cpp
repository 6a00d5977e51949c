#include "OndrelCore/Tracks/TagFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ondrel {

namespace {
// TagLib's File::bufferSize(), which its stream compares a read's length with (not public).
constexpr unsigned long tagLibBufferSize = 1024;
}  // namespace

TagFileStream::TagFileStream(std::string path) : path_(std::move(path)) {
  // O_NONBLOCK: a name that has become a FIFO or a device since it was listed opens without
  // waiting for a peer, and is refused as no file below.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  struct stat info{};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  length_ = static_cast<long>(info.st_size);
}

TagFileStream::~TagFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

long TagFileStream::readAt(char* into, long count, long offset) const {
  long done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, into + done, static_cast<std::size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
    // Short at the length the file had when opened: the end, without another call to find it.
    if (offset + done >= length_) break;
  }
  return done;
}

TagLib::ByteVector TagFileStream::readBlock(unsigned long length) {
  if (fd_ < 0 || length == 0) return {};
  // As TagLib's stream: a length beyond both its buffer size and the file's is cut to the file's,
  // so a damaged size field does not allocate more than the file.
  if (length > tagLibBufferSize && length > static_cast<unsigned long>(length_))
    length = static_cast<unsigned long>(length_);
  const long wanted = static_cast<long>(length);
  const long start = position_;
  // Served from the window when it holds the bytes, or holds everything up to the end of the file
  // (a window that came back short ends where the file did).
  const long windowEnd = windowStart_ + windowBytes_;
  const bool windowHolds = start + wanted <= windowEnd || (windowBytes_ < windowSize && start <= windowEnd);
  if (!window_.empty() && start >= windowStart_ && windowHolds) {
    const long available = std::min(wanted, windowEnd - start);
    position_ += available;
    return TagLib::ByteVector(window_.data() + (start - windowStart_), static_cast<unsigned int>(available));
  }
  // The window starts at the page that holds the position; a read that does not fit in it goes
  // to the file directly.
  const long pageStart = start & ~static_cast<long>(4095);
  if (start - pageStart + wanted <= windowSize) {
    window_.resize(windowSize);
    windowStart_ = pageStart;
    windowBytes_ = readAt(window_.data(), windowSize, pageStart);
    const long available = std::clamp<long>(windowBytes_ - (start - pageStart), 0, wanted);
    position_ += available;
    return TagLib::ByteVector(window_.data() + (start - pageStart), static_cast<unsigned int>(available));
  }
  TagLib::ByteVector block(static_cast<unsigned int>(wanted));
  const long read = readAt(block.data(), wanted, start);
  block.resize(static_cast<unsigned int>(read));
  position_ += read;
  return block;
}

void TagFileStream::seek(long offset, Position from) {
  if (fd_ < 0) return;
  long target = offset;
  if (from == Current) target = position_ + offset;
  else if (from == End) target = length_ + offset;
  if (target < 0) return;
  position_ = target;
}

}  // namespace ondrel
