// The audio file reader: opens a local audio file with FFmpeg and reports its format and its exact
// length in sample frames. The track information reads it; the audio engine opens files with it.
// Blocking file I/O; any thread; one instance is used by one thread at a time.
#pragma once

#include "OndrelCore/Tracks/AudioFileProperties.h"
#include "Platform/Audio/FFmpegInput.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ondrel {

// A file that cannot be opened as audio. what() names the file and gives FFmpeg's (or the
// system's) reason: "Cannot open audio file “/music/a.mp3”: Invalid data found when processing input".
class AudioFileError : public std::runtime_error {
 public:
  AudioFileError(const URL& url, std::string reason);
  const URL& url() const noexcept { return url_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  URL url_;
  std::string reason_;
};

class AudioFile {
 public:
  // Opens `url` for reading: a regular local file, an allowed demuxer, an audio stream with a
  // decoder, a sample rate and a channel count. Measures the length (see length()).
  // Throws AudioFileError.
  static AudioFile open(const URL& url);

  const URL& url() const noexcept { return url_; }
  double sampleRate() const noexcept { return sampleRate_; }
  int channels() const noexcept { return channels_; }
  // The length in sample frames that a decoder delivers, encoder delay and padding removed.
  std::int64_t length() const noexcept { return length_; }
  // The bit rate and information dictionary of the open file.
  AudioFileProperties properties() const;

  // The open input (positioned after the length measurement; the engine seeks before decoding).
  const audio::FFmpegInput& input() const noexcept { return input_; }
  int streamIndex() const noexcept { return stream_; }

 private:
  AudioFile(URL url, audio::FFmpegInput input) : url_(std::move(url)), input_(std::move(input)) {}

  URL url_;
  audio::FFmpegInput input_;
  int stream_ = -1;
  double sampleRate_ = 0;
  int channels_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace ondrel
