// Opens a local audio file for FFmpeg under the player's safety rules:
// - only a regular file is opened, through a descriptor of our own that FFmpeg reads via custom
//   I/O, so FFmpeg never resolves the name itself (a name with a colon cannot select a protocol);
// - anything FFmpeg would open on its own behalf (a reference inside a container) is limited to
//   the file protocol;
// - only the audio demuxers the player supports are accepted (mp3, mov/mp4/m4a, aac, flac, wav,
//   aiff, caf), so a file named ".mp3" that holds a playlist or a network address opens nothing.
// Used by AudioFile and AudioFileReader alone: no FFmpeg type leaves Platform/Audio. Blocking file
// I/O; any thread; not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace ondrel::audio {

class FFmpegInput {
 public:
  // The demuxers that may read a local file, as FFmpeg's format whitelist.
  static constexpr const char* allowedDemuxers = "mp3,mov,mp4,m4a,aac,flac,wav,aiff,caf";

  // Opens and probes `path` (bytes as the file system has them) and reads the stream information.
  // Throws FFmpegError: "open" with the system's text when the file cannot be opened or is not a
  // regular file; FFmpeg's operation and text when probing or reading the header fails.
  static FFmpegInput open(const std::string& path);

  FFmpegInput(FFmpegInput&& other) noexcept;
  FFmpegInput& operator=(FFmpegInput&& other) noexcept;
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;
  ~FFmpegInput();

  AVFormatContext* context() const noexcept { return format_; }
  // The index of the best audio stream; throws FFmpegError when the file holds none.
  int audioStreamIndex() const;

  // Successful and failed opens made on the calling thread so far.
  static std::uint64_t opensOnThisThread() noexcept;

 private:
  FFmpegInput() = default;
  void close() noexcept;

  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace ondrel::audio
