// Audio files decoded with FFmpeg into the graph's processing format (planar 32-bit float at the
// file's own rate and channel count), with exact lengths: encoder delay and padding are honoured,
// so a file cut at an exact sample decodes to exactly its frames.
//
// Files are opened through FFmpegInput: only local regular files, read through a descriptor of our
// own and only with audio demuxers, so a file whose name says ".mp3" but holds a playlist or an
// address opens nothing else. The track information measures lengths here too, so the length a
// playlist shows is the length the engine plays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace ondrel::audio {

class AudioFileReader;
class FFmpegInput;

// What the container says of itself, as a plain record. Immutable value; thread-safe to copy.
struct ContainerProperties {
  // The audio stream's own bit rate in bit/s when the demuxer knows it, else the container's overall
  // one (its size over its duration, as estimated); 0 when neither is known.
  std::int64_t bitRate = 0;
  // The container's metadata in its order, keys and values as the file stores their bytes; empty
  // when the container carries none.
  std::vector<std::pair<std::string, std::string>> metadata;

  // Opens the file as AudioFile::open() does, but reads only these properties (no measurement).
  // Blocks on file I/O; any thread. Throws AudioFileError when the file cannot be opened as audio or
  // holds no audio stream.
  static ContainerProperties read(const std::string& path);

  friend bool operator==(const ContainerProperties&, const ContainerProperties&) = default;
};

// An opened file: its format and length. Immutable after open; safe to share between threads.
class AudioFile : public std::enable_shared_from_this<AudioFile> {
 public:
  // Opens and measures the file (bytes of the path as the file system has them): an allowed audio
  // demuxer, an audio stream with a decoder, a sample rate and 1...AudioFormat::kMaxChannels
  // channels, and reads the container's properties in the same open. Blocks (file I/O); call it
  // away from the main thread. Throws AudioFileError naming the file and FFmpeg's (or the
  // system's) reason.
  static std::shared_ptr<AudioFile> open(const std::string& path);

  // How many times this thread has opened a file with FFmpeg (measuring, reading properties or
  // decoding): lets a test see that one path opens a file once. Any thread; never throws.
  static std::uint64_t opensOnThisThread() noexcept;

  const std::string& path() const { return path_; }
  const AudioFormat& processingFormat() const { return format_; }
  // Exact number of frames: what a decoder delivers, encoder delay and padding removed.
  std::int64_t length() const { return length_; }
  const ContainerProperties& containerProperties() const { return properties_; }

  // A decoder positioned at startFrame (clamped into 0...length). Throws AudioFileError.
  std::unique_ptr<AudioFileReader> reader(std::int64_t startFrame) const;

  struct PacketIndex {  // where each packet of a stream without exact timestamps starts
    std::vector<std::int64_t> bytePos;
    std::vector<std::int64_t> firstSample;  // in decoded samples, before the encoder delay is dropped
    std::int64_t startSkip = 0;
  };

 private:
  AudioFile() = default;
  void measure(FFmpegInput& input, int audioStream);
  void walkPackets(FFmpegInput& input, int audioStream);

  std::string path_;
  AudioFormat format_;
  std::int64_t length_ = 0;
  ContainerProperties properties_;
  bool byteSeek_ = false;  // seek through the packet index (MP3) rather than by timestamp
  PacketIndex index_;
  friend class AudioFileReader;
};

// Sequential decoding from a start frame. Not thread-safe; one per consumer.
class AudioFileReader {
 public:
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Decodes up to maxFrames frames into the planar buffers (one per channel of the file's format).
  // Returns the frames written; 0 at the end of the file. Blocks on file I/O. Throws AudioFileError
  // (Stage::decode) when decoding fails outright (a damaged packet alone is skipped).
  std::int64_t read(float* const* channels, std::int64_t maxFrames);
  // The frame that the next read() starts with.
  std::int64_t position() const { return position_; }

 private:
  friend class AudioFile;
  explicit AudioFileReader(std::shared_ptr<const AudioFile> file);
  void seekTo(std::int64_t frame);
  bool decodeMore();  // fills pending_ with the next decoded frames; false at the end

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const AudioFile> file_;
  std::int64_t position_ = 0;
};

}  // namespace ondrel::audio
