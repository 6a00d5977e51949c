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

// A file that cannot be opened or decoded; the text names the file and the decoder's reason.
class AudioFileError : public AudioError {
 public:
  using AudioError::AudioError;
};

// The output could not be started (no sound server, refused stream, ...).
class AudioOutputError : public AudioError {
 public:
  using AudioError::AudioError;
};

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);

}  // namespace ondrel::audio
