// Errors of the audio layer. Texts follow the system rule: a failed call reads as the operation's
// name, a colon, a blank and the library's own text.
#pragma once

#include <stdexcept>
#include <string>

namespace ondrel::audio {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened or decoded. what() names the file and gives FFmpeg's (or the
// system's) reason: "Cannot open audio file “/music/a.mp3”: Invalid data found when processing
// input" when opening or measuring fails, "Cannot decode audio file “…”: …" when decoding does.
// Invalid UTF-8 in the name is shown as U+FFFD.
class AudioFileError : public AudioError {
 public:
  enum class Stage { open, decode };
  AudioFileError(std::string path, std::string reason, Stage stage = Stage::open);

  // The file as given (a path, or the address of a location that is not a local file).
  const std::string& path() const noexcept { return path_; }
  // FFmpeg's or the system's text alone.
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// The output could not be started (no sound server, refused stream, ...).
class AudioOutputError : public AudioError {
 public:
  using AudioError::AudioError;
};

}  // namespace ondrel::audio
