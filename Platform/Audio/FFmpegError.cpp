/*
 * Turns FFmpeg's integer error codes into text, error_code values and exceptions. The category's
 * message() and the exception constructor that takes a code get their text from ffmpegErrorText,
 * which falls back to the bare number while FFmpeg is not loaded.
 */
#include "Platform/Audio/FFmpegError.h"

#include <fmt/format.h>

#include "Platform/Audio/FFmpegLibrary.h"

namespace ondrel::audio {

namespace {

class FFmpegCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ffmpeg"; }
  std::string message(int code) const override { return ffmpegErrorText(code); }
};

}  // namespace

const std::error_category& ffmpegCategory() noexcept {
  // std::error_code compares categories by address, so all codes must share this one instance.
  static const FFmpegCategory category;
  return category;
}

std::string ffmpegErrorText(int averror) {
  // Only a loaded FFmpeg can name its codes (and naming one must not load it).
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  // isLoaded() must come first, because av() would load the library; unloaded, code -5 reads
  // "FFmpeg error -5".
  if (!FFmpegLibrary::isLoaded() || av().av_strerror(averror, buffer, sizeof buffer) < 0)
    return fmt::format("FFmpeg error {}", averror);
  return buffer;
}

FFmpegError::FFmpegError(std::string_view operation, int averror)
    : std::runtime_error(fmt::format("{}: {}", operation, ffmpegErrorText(averror))),
      code_(makeFFmpegError(averror)),
      reason_(ffmpegErrorText(averror)) {}

FFmpegError::FFmpegError(std::string_view operation, std::string_view reason)
    : std::runtime_error(fmt::format("{}: {}", operation, reason)),
      code_(makeFFmpegError(AVERROR_INVALIDDATA)),
      reason_(reason) {}

}  // namespace ondrel::audio
