// FFmpeg's error codes as std::error_code values, and the exception that FFmpegInput and the audio
// file decoder throw inside the audio layer; AudioFile hands it on as AudioFileError.
// Thread-safe; no FFmpeg headers needed by includers.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ondrel::audio {

// The category of FFmpeg's negative AVERROR codes; message() is av_strerror's text.
const std::error_category& ffmpegCategory() noexcept;

inline std::error_code makeFFmpegError(int averror) noexcept { return {averror, ffmpegCategory()}; }

// av_strerror's text for an AVERROR code ("Invalid data found when processing input").
std::string ffmpegErrorText(int averror);

// A failed FFmpeg call: what() is the operation's name, a colon, a blank and FFmpeg's text
// ("avformat_open_input: Invalid data found when processing input").
class FFmpegError : public std::runtime_error {
 public:
  FFmpegError(std::string_view operation, int averror);
  // A failure that FFmpeg reports without a code (a missing stream, a refused input): the code
  // is AVERROR_INVALIDDATA, the text the one given.
  FFmpegError(std::string_view operation, std::string_view reason);

  const std::error_code& code() const noexcept { return code_; }
  // FFmpeg's own text, without the operation.
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::error_code code_;
  std::string reason_;
};

}  // namespace ondrel::audio
