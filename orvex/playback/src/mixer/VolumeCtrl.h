// How a 16-bit Connect volume (0 to 65535) maps onto the factor the player multiplies samples by
// (0.0 to 1.0): cubic or logarithmic over a decibel range, linear, or fixed. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::playback {

class VolumeCtrl {
public:
    enum class Kind { Cubic, Fixed, Linear, Log };

    static VolumeCtrl cubic(double db_range) { return VolumeCtrl(Kind::Cubic, db_range); }
    static VolumeCtrl fixed() { return VolumeCtrl(Kind::Fixed, 0.0); }
    static VolumeCtrl linear() { return VolumeCtrl(Kind::Linear, 0.0); }
    static VolumeCtrl log(double db_range) { return VolumeCtrl(Kind::Log, db_range); }

    Kind kind() const noexcept { return kind_; }
    double db_range() const noexcept { return db_range_; }

    // 0 gives 0.0 and 65535 gives 1.0 for every kind. A Cubic or Log range of 0 or less maps
    // linearly with an error line (target orvex_playback::mixer::mappings); every other volume
    // logs its result at debug. Any thread; never throws.
    double to_mapped(std::uint16_t volume) const;
    // The inverse, truncated toward zero and clamped to 0 to 65535.
    std::uint16_t as_unmapped(double mapped) const;

    // "Cubic(60.0)", "Fixed", "Linear", "Log(60.0)".
    std::string debug() const;

    friend bool operator==(const VolumeCtrl&, const VolumeCtrl&) = default;

private:
    VolumeCtrl(Kind kind, double db_range) : kind_(kind), db_range_(db_range) {}
    // False (after the error line) for a Cubic or Log range that is not above 0.
    bool has_range() const;

    Kind kind_;
    double db_range_;
};

}  // namespace orvex::playback
