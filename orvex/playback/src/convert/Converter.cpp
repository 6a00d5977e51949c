/*
 * Builds the converter's ditherer once, at construction, or leaves it empty when the settings
 * carry no builder.
 */
#include "orvex/playback/src/convert/Converter.h"

#include "orvex/core/src/config/Log.h"

namespace orvex::playback {

Converter::Converter(const std::optional<DithererBuilder>& ditherer) {
    if (!ditherer) return;
    ditherer_ = (*ditherer)();
    core::logger("orvex_playback::convert")->info("Converting with ditherer: {}", ditherer_->name());
}

}  // namespace orvex::playback
