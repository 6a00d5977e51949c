// The application's icon, drawn in code: a dark brushed-metal rounded square carrying a recessed
// LCD panel on which amber segment bars glow under pale peak markers. The same drawing gives the
// still icon at any size (simplified, pixel-fitted drawings at 16, 32 and 64 pixels), the frames
// of the animated window icon (a bar-less background drawn once, bars composited per frame), a
// full-bleed square (avatar) and a square that the icon body fills edge to edge (touch).
//
// Pictures are QImage::Format_RGBA8888_Premultiplied in sRGB, square. The drawing is written in a
// design space of 1024 x 1024 units, origin top left, y down; a picture of n pixels scales it by
// n / 1024. A size of 0 or less gives a null image.
//
// Pure functions of their arguments; any thread (a Frames object on one thread at a time); nothing
// throws but std::bad_alloc.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel {

namespace AppIconArt {

struct Bars {
  static constexpr std::int64_t count = 7;  // bars on the icon
  static constexpr std::int64_t rows = 10;  // segments per bar
  // Lit segments per bar, counted from the bottom, 0...rows (never negative).
  std::vector<std::int64_t> heights;
  // The peak marker's segment height per bar (never longer than heights), 0...rows; a marker is
  // drawn only where it stands above its bar.
  std::vector<std::int64_t> peaks;
  friend bool operator==(const Bars&, const Bars&) = default;

  // The still icon's bars.
  static const Bars& still();
};

// 16: the small 16-pixel drawing; 32 or 64: the small 32-unit drawing; any other size: the
// detailed drawing with the still bars (its panel grid only above 255 pixels).
QImage image(int pixels);
// The full icon; without bars the panel stays dark.
QImage detailed(int pixels, const std::optional<Bars>& bars);
QImage avatar(int pixels);
QImage touch(int pixels);

struct Scratch;

// The animated icon's frames: the bar-less background is drawn once; each frame copies it and
// draws the bars over it. The working memory of a frame (and the frame itself, once the caller
// has let go of it) is kept for the next one and shared by copies: a Frames and its copies are
// used by one thread at a time.
class Frames {
 public:
  explicit Frames(int pixels);
  int pixels() const noexcept { return pixels_; }
  const QImage& background() const noexcept { return background_; }
  QImage image(const Bars& bars) const;

 private:
  int pixels_;
  QImage background_;
  std::shared_ptr<Scratch> scratch_;
};

}  // namespace AppIconArt

}  // namespace ondrel
