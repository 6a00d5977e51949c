// The closed list of control actions with their wire words.
// Pure values; every function here is thread-safe and never throws.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ondrel {

// Declaration order is the order of allControlActions.
enum class ControlAction {
  status, play, pause, toggle, stop, next, previous, restart, volume, seek,
  playlist, playItem, shuffle, repeatMode, stopAfterCurrent,
  playlistClear, playlistRemove, playlistMove, playlistSort, playlistDedupe, playlistSave,
  sleep, open, add, queue, queueRemove, queueClear,
  eq, eqEnable, eqPreset, eqReset, eqBand, eqPreamp,
  skins, skin, skinInstall,
  lumora, lumoraWindow, lumoraFullScreen, lumoraNext, lumoraPrevious, lumoraPreset, lumoraAuto,
  library, librarySearch, libraryPlay, libraryAdd, libraryLeftOut, libraryScan,
  subscribe,
};

inline constexpr std::size_t controlActionCount = 50;

// The wire word of an action (its raw value): "play-item", "repeat", "lumora-fullscreen", ...
std::string_view rawValue(ControlAction action) noexcept;

// The action whose wire word equals the text exactly (case-sensitive, no trimming); none otherwise.
std::optional<ControlAction> controlAction(std::string_view rawValue) noexcept;

// All actions in declaration order (status first, subscribe last).
const std::array<ControlAction, controlActionCount>& allControlActions() noexcept;

}  // namespace ondrel
