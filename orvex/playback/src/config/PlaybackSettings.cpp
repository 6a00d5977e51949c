/*
 * Gives the normalisation enums their names for log lines and supplies the default maker of dither
 * noise.
 */
#include "orvex/playback/src/config/PlaybackSettings.h"

#include "orvex/playback/src/convert/TriangularDitherer.h"

namespace orvex::playback {

std::string debug(NormalisationType type) {
    switch (type) {
    case NormalisationType::Album: return "Album";
    case NormalisationType::Track: return "Track";
    case NormalisationType::Auto: return "Auto";
    }
    // Reached only by a number that is none of the enum's values.
    return {};
}

std::string debug(NormalisationMethod method) { return method == NormalisationMethod::Basic ? "Basic" : "Dynamic"; }

DithererBuilder triangular_ditherer() {
    return [] { return std::make_unique<TriangularDitherer>(); };
}

}  // namespace orvex::playback
