/*
 * Converts slider fractions to thumb positions and back, clamping to 0 to 1 in both directions.
 * The equalizer's thumb moves vertically with 1 at the top, while the other slider's offset grows
 * with its fraction.
 */
#include "OndrelCore/Skin/Layout.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

Point Layout::Equalizer::thumbOrigin(const Rect& slider, double fraction) noexcept {
  // A fraction of 0.25 puts the thumb three quarters of the travel down; NaN fails the comparison
  // and lands at the bottom.
  double d = fraction > 0 ? (1 - std::min(fraction, 1.0)) * thumbTravel : thumbTravel;
  return {slider.minX() + 1, slider.minY() + d};
}

double Layout::Equalizer::fraction(const Rect& slider, double thumbTop) noexcept {
  double a = (thumbTop - slider.minY()) / thumbTravel;
  if (!(a > 0)) return 1;  // also NaN
  return 1 - std::min(a, 1.0);
}

int SliderGeometry::thumbX(double fraction) const noexcept {
  double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN counts as 0
  return static_cast<int>(roundHalfAway(travel() * f));
}

double SliderGeometry::fraction(double thumbX) const noexcept {
  double q = thumbX / static_cast<double>(travel());
  if (!(q > 0)) return 0;  // also NaN
  return std::min(q, 1.0);
}

}  // namespace ondrel
