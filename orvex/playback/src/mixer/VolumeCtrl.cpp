/*
 * Converts between 16-bit volumes and sample factors, to_mapped and as_unmapped using inverse
 * formulas for each kind. Both settle silence and full volume before any formula. Both also ask
 * has_range, so a Cubic or Log control without a positive range is linear in both directions.
 */
#include "orvex/playback/src/mixer/VolumeCtrl.h"

#include <cmath>
#include <limits>

#include "orvex/core/src/config/Log.h"
#include "orvex/playback/src/config/FloatText.h"

namespace orvex::playback {
namespace {

const std::shared_ptr<spdlog::logger>& mappings_log() {
    static const auto log = core::logger("orvex_playback::mixer::mappings");
    return log;
}

}  // namespace

std::string VolumeCtrl::debug() const {
    switch (kind_) {
    case Kind::Cubic: return "Cubic(" + float_debug(db_range_) + ")";
    case Kind::Fixed: return "Fixed";
    case Kind::Linear: return "Linear";
    case Kind::Log: return "Log(" + float_debug(db_range_) + ")";
    }
    return {};
}

bool VolumeCtrl::has_range() const {
    if (db_range_ > 0.0) return true;  // NaN fails too
    mappings_log()->error("{} does not work with 0 dB range, using linear mapping instead", debug());
    return false;
}

double VolumeCtrl::to_mapped(std::uint16_t volume) const {
    // The curves do not reach silence by themselves: at v = 0, Cubic and Log over 60 dB both give
    // 0.001.
    if (volume == 0) return 0.0;
    if (volume == 65535) return 1.0;
    const double v = volume / 65535.0;
    double mapped = v;
    if (kind_ == Kind::Cubic && has_range()) {
        // Over 60 dB m is 0.1, so v = 0.5 gives 0.55 cubed, about 0.166.
        const double m = std::pow(10.0, db_range_ / -60.0);
        mapped = std::pow(v * (1.0 - m) + m, 3.0);
    } else if (kind_ == Kind::Log && has_range()) {
        // Over 60 dB r is 1000, so v = 0.5 gives about 31.6 / 1000 = 0.0316.
        const double r = std::pow(10.0, db_range_ / 20.0);
        mapped = std::exp(std::log(r) * v) / r;
    }
    mappings_log()->debug("Input volume {} mapped to: {:.2f}%", volume, mapped * 100.0);
    return mapped;
}

std::uint16_t VolumeCtrl::as_unmapped(double mapped) const {
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    if (std::abs(mapped) <= epsilon) return 0;
    if (std::abs(mapped - 1.0) <= epsilon) return 65535;
    double u = mapped;
    if (kind_ == Kind::Cubic && has_range()) {
        const double m = std::pow(10.0, db_range_ / -60.0);
        u = (std::pow(mapped, 0.3333333333333333) - m) / (1.0 - m);
    } else if (kind_ == Kind::Log && has_range()) {
        const double r = std::pow(10.0, db_range_ / 20.0);
        u = std::log(mapped * r) / std::log(r);
    }
    const double scaled = u * 65535.0;
    // The limits are checked before the cast because converting an out-of-range double to an
    // integer is undefined. A Cubic factor below 0.001 over 60 dB makes u negative and ends here
    // as 0.
    if (!(scaled > 0.0)) return 0;  // also NaN
    if (scaled >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(scaled);
}

}  // namespace orvex::playback
