/*
 * Composes a file error's message.
 */
#include "Platform/Audio/AudioError.h"

#include <fmt/format.h>

#include "Platform/Foundation/Text.h"

namespace ondrel::audio {

// The base is initialised first, so the message is formatted before path and reason are moved
// from.
AudioFileError::AudioFileError(std::string path, std::string reason, Stage stage)
    : AudioError(fmt::format("Cannot {} audio file “{}”: {}", stage == Stage::open ? "open" : "decode",
                             repairUTF8(path), reason)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

}  // namespace ondrel::audio
