// The sample-format converter that every sink write borrows: it holds the player's ditherer, so
// that dithering state lives in one place. Used by the player thread only.
#pragma once

#include <memory>
#include <optional>

#include "orvex/playback/src/config/PlaybackSettings.h"

namespace orvex::playback {

class Converter {
public:
    // With a builder, builds the ditherer and logs "Converting with ditherer: <name>" at info
    // (target orvex_playback::convert).
    explicit Converter(const std::optional<DithererBuilder>& ditherer);

    // Nothing without a ditherer.
    Ditherer* ditherer() noexcept { return ditherer_.get(); }

private:
    std::unique_ptr<Ditherer> ditherer_;
};

}  // namespace orvex::playback
