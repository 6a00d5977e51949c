// What the tray icon shows, as a value, and its picture: a small playback glyph, then optionally
// the current title (with the artist on a second line), then optionally a moon with the minutes
// left on the sleep timer. Labels compare by value, so the icon is redrawn only when one of their
// fields changes. Nothing in the picture moves: a title that does not fit is cut with "…".
//
// Trays do not tint template pictures: the picture is drawn in the palette's window-text colour.
// Sizes are pixels at scale 1; fonts get point sizes at the logical DPI and their metrics are read
// back.
//
// Main thread (fonts need a QGuiApplication). Nothing throws but std::bad_alloc.
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

namespace ondrel {

class PlayerController;

struct MenuBarLabel {
  enum class Glyph { bars, paused };

  Glyph glyph = Glyph::bars;
  std::optional<std::string> title;     // none: no track shown
  std::optional<std::string> subtitle;  // the artist
  bool dimmed = false;                  // the track is paused
  std::optional<std::int64_t> sleepMinutes;  // none: no sleep timer; 0: the moon alone

  friend bool operator==(const MenuBarLabel&, const MenuBarLabel&) = default;

  // From what plays now, the sleep timer's remaining seconds (none when off) and the setting
  // "menuBarShowsTrack".
  static MenuBarLabel make(const PlayerController& controller, std::optional<double> sleepRemaining, bool showsTrack);

  // The picture at a height in pixels (the tray's): 16 wide for the glyph alone, at most 150.
  QImage image(int height) const;

  // The minutes text: empty under 1, else the number and "m".
  static std::string sleepText(std::int64_t minutes);
  // The moon, 9 pixels across, in the given colour.
  static QImage moon(const QColor& colour);
};

}  // namespace ondrel
