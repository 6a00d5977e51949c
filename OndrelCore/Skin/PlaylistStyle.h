// The playlist editor's list colours and font, read from a skin's "pledit.txt".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Plain value. Equal when all five fields are equal.
struct PlaylistStyle {
  // An opaque 24-bit colour; also the skin's visualizer palette entries.
  struct RGB {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    constexpr RGB() noexcept = default;
    constexpr RGB(std::uint8_t red_, std::uint8_t green_, std::uint8_t blue_) noexcept
        : red(red_), green(green_), blue(blue_) {}

    // One colour value as "pledit.txt" writes it ("#FF0000", "ff0000", "##00FF80"): blanks
    // trimmed, leading "#"s dropped, the first six characters read as hexadecimal. None when the
    // text is not a colour. Pure; never throws but for std::bad_alloc.
    static std::optional<RGB> hex(std::string_view text);

    friend constexpr bool operator==(const RGB&, const RGB&) = default;
  };

  RGB normal{0, 255, 0};                // text of ordinary rows ("normal")
  RGB current{255, 255, 255};           // text of the current row ("current")
  RGB normalBackground{0, 0, 0};        // the list's background ("normalbg")
  RGB selectedBackground{0, 0, 198};    // background of selected rows ("selectedbg")
  std::string font = "Arial";           // the list's font family ("font")

  // The values used when a skin has no "pledit.txt" or leaves a setting out.
  static PlaylistStyle defaultStyle() { return {}; }

  // Reads the text of "pledit.txt": the keys of its [Text] section override the defaults; what
  // cannot be used is skipped. Never fails. Pure; never throws but for std::bad_alloc.
  static PlaylistStyle parse(std::string_view text);

  friend bool operator==(const PlaylistStyle&, const PlaylistStyle&) = default;
};

}  // namespace ondrel
