// The main window's texts, time digits and slider frames, made from player values. Pure,
// thread-safe functions; the texts allocate. The volume is 0...1 and the balance -1 (left) to 1
// (right) as the audio player holds them, in single precision, and their arithmetic here stays in
// single precision.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

class TrackInfo;

namespace MainDisplay {

// Between two repeats of a title that is wider than the marquee and scrolls.
inline constexpr std::string_view marqueeSeparator = "  ***  ";

// The four digits of the time display (minutes tens, minutes units, seconds tens, seconds units)
// for whole seconds truncated towards zero and clamped into 0...5999 (99:59). The windows pass a
// finite time; NaN gives 0:00 and infinities clamp. noexcept.
std::array<int, 4> timeDigits(double seconds) noexcept;

// The bit-rate text: "1k4" for 1411 kbit/s, "320", " 96"; at least 3 characters.
std::string kbps(std::int64_t kilobitsPerSecond);

// The sample-rate text in kHz, exactly 2 characters: "44", " 8", "19" for 192000.
std::string khz(double hertz);

// The scrolling title: "3. Artist - Title (4:05)". The prefix appears when a number is given,
// the artist when known; the length is the duration rounded to seconds (non-finite counts as 0).
std::string marqueeTitle(std::string_view title, std::optional<std::string_view> artist,
                         double duration, std::optional<std::int64_t> number);

// The same for a track: reads only its title, artist and duration.
std::string marqueeTitle(const TrackInfo& track, std::optional<std::int64_t> number);

// While the position slider is dragged: "SEEK TO: 1:15/3:20 (38%)". The target must be finite.
std::string seekText(double target, double duration);

// While the volume slider is dragged: "VOLUME: 80%".
std::string volumeText(float volume);

// While the balance slider is dragged: "BALANCE: 25% LEFT", "BALANCE: 100% RIGHT", or
// "BALANCE: CENTER" when the percentage rounds to 0.
std::string balanceText(float balance);

// Frame 0...27 of the volume slider strip. NaN gives 0. noexcept.
int volumeFrame(float volume) noexcept;

// Frame 0...27 of the balance slider strip; both directions share the frames, 0 at the centre.
// NaN gives 0. noexcept.
int balanceFrame(float balance) noexcept;

// The balance for a slider fraction (0...1, not clamped here): 2 f - 1, snapped to the centre
// within a quarter of the range on either side. noexcept.
float balance(double fraction) noexcept;

}  // namespace MainDisplay
}  // namespace ondrel
