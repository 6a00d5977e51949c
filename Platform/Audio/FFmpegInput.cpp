/*
 * Opens a regular file as an FFmpeg demuxer that reads through its own descriptor and I/O
 * callbacks, and accepts only allowed formats. open() fills a local FFmpegInput step by step, so a
 * throw at any point lets the destructor release what was acquired so far. The callbacks reach the
 * descriptor through a pointer to the fd_ member, which ties the I/O context to the object's
 * address and makes each move repoint it.
 */
#include "Platform/Audio/FFmpegInput.h"

#include "Platform/Audio/FFmpegError.h"
#include "Platform/Audio/FFmpegLibrary.h"

#include <cerrno>
#include <fmt/format.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ondrel::audio {

namespace {

constexpr int ioBufferSize = 64 * 1024;

thread_local std::uint64_t opensOnThread = 0;

// Returns the bytes read, possibly fewer than asked. End of file must become AVERROR_EOF rather
// than 0, and a read interrupted by a signal is retried.
int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // A size query: it answers with the file's length and leaves the read position alone.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is FFmpeg's own flag, unknown to lseek, so it is masked out of whence.
  const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return result < 0 ? AVERROR(errno) : result;
}

}  // namespace

FFmpegInput FFmpegInput::open(const std::string& path) {
  // Loads FFmpeg on the first open (a failure to load is this open's failure).
  const FFmpegLibrary& ff = av();
  // Counted before the file is touched, so failed opens count too.
  ++opensOnThread;
  FFmpegInput input;
  // O_NONBLOCK keeps a FIFO or device from blocking the open; the type check below refuses it.
  input.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (input.fd_ < 0) throw FFmpegError("open", std::strerror(errno));
  struct stat st {};
  if (::fstat(input.fd_, &st) != 0) throw FFmpegError("fstat", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw FFmpegError("open", "Not a regular file");
  const int flags = ::fcntl(input.fd_, F_GETFL);
  if (flags >= 0) ::fcntl(input.fd_, F_SETFL, flags & ~O_NONBLOCK);

  auto* buffer = static_cast<unsigned char*>(ff.av_malloc(ioBufferSize));
  if (!buffer) throw FFmpegError("av_malloc", AVERROR(ENOMEM));
  // The context takes over the buffer and may replace it, so close() frees io_->buffer and not
  // this pointer.
  input.io_ = ff.avio_alloc_context(buffer, ioBufferSize, 0, &input.fd_, readPacket, nullptr, seekTo);
  if (!input.io_) {
    ff.av_free(buffer);
    throw FFmpegError("avio_alloc_context", AVERROR(ENOMEM));
  }

  // Probe first (the name only lends its extension to the scoring), so that a refused format is
  // named in the error before any demuxer reads further.
  const AVInputFormat* probed = nullptr;
  const int probe = ff.av_probe_input_buffer2(input.io_, &probed, path.c_str(), nullptr, 0, 0);
  if (probe < 0) throw FFmpegError("av_probe_input_buffer2", probe);
  // A demuxer's name can be a comma-separated list; one name in common with allowedDemuxers is
  // enough.
  if (!probed || ff.av_match_list(probed->name, allowedDemuxers, ',') <= 0)
    throw FFmpegError("av_probe_input_buffer2",
                      fmt::format("Not an audio file format ({})", probed ? probed->name : "unknown"));

  AVFormatContext* format = ff.avformat_alloc_context();
  if (!format) throw FFmpegError("avformat_alloc_context", AVERROR(ENOMEM));
  format->pb = input.io_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
  ff.av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
  // avformat_open_input frees the context itself when it fails.
  const int opened = ff.avformat_open_input(&format, nullptr, probed, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike, before the throw.
  ff.av_dict_free(&options);
  if (opened < 0) throw FFmpegError("avformat_open_input", opened);
  // Stored only after success: a failed open has already freed the context, and close() would free
  // it again.
  input.format_ = format;
  const int found = ff.avformat_find_stream_info(format, nullptr);
  if (found < 0) throw FFmpegError("avformat_find_stream_info", found);
  return input;
}

int FFmpegInput::audioStreamIndex() const {
  const int index = av().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) throw FFmpegError("av_find_best_stream", index);
  return index;
}

std::uint64_t FFmpegInput::opensOnThisThread() noexcept { return opensOnThread; }

FFmpegInput::FFmpegInput(FFmpegInput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      io_(std::exchange(other.io_, nullptr)),
      format_(std::exchange(other.format_, nullptr)) {
  // The context still points at the other object's fd_, which now holds -1.
  if (io_) io_->opaque = &fd_;
}

FFmpegInput& FFmpegInput::operator=(FFmpegInput&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    io_ = std::exchange(other.io_, nullptr);
    format_ = std::exchange(other.format_, nullptr);
    if (io_) io_->opaque = &fd_;
  }
  return *this;
}

FFmpegInput::~FFmpegInput() { close(); }

// Releases in reverse order of dependence: the demuxer uses the I/O context, which uses the
// descriptor. With custom I/O, closing the demuxer leaves io_ alone, and avio_context_free does
// not free the buffer. A moved-from object holds nulls and -1, so nothing happens.
void FFmpegInput::close() noexcept {
  if (format_) av().avformat_close_input(&format_);
  if (io_) {
    av().av_freep(&io_->buffer);
    av().avio_context_free(&io_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace ondrel::audio
