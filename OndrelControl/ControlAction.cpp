#include "OndrelControl/ControlAction.h"

namespace ondrel {

namespace {

// Index i holds the wire word of the action with value i.
constexpr std::array<std::string_view, controlActionCount> wireWords = {
    "status", "play", "pause", "toggle", "stop", "next", "previous", "restart", "volume", "seek",
    "playlist", "play-item", "shuffle", "repeat", "stop-after-current",
    "playlist-clear", "playlist-remove", "playlist-move", "playlist-sort", "playlist-dedupe",
    "playlist-save",
    "sleep", "open", "add", "queue", "queue-remove", "queue-clear",
    "eq", "eq-enable", "eq-preset", "eq-reset", "eq-band", "eq-preamp",
    "skins", "skin", "skin-install",
    "lumora", "lumora-window", "lumora-fullscreen", "lumora-next", "lumora-previous",
    "lumora-preset", "lumora-auto",
    "library", "library-search", "library-play", "library-add", "library-left-out", "library-scan",
    "subscribe",
};

static_assert(static_cast<std::size_t>(ControlAction::subscribe) + 1 == controlActionCount);

constexpr std::array<ControlAction, controlActionCount> makeAll() {
  std::array<ControlAction, controlActionCount> all{};
  for (std::size_t i = 0; i < controlActionCount; ++i) all[i] = static_cast<ControlAction>(i);
  return all;
}

constexpr std::array<ControlAction, controlActionCount> everyAction = makeAll();

}  // namespace

std::string_view rawValue(ControlAction action) noexcept {
  return wireWords[static_cast<std::size_t>(action)];
}

std::optional<ControlAction> controlAction(std::string_view word) noexcept {
  for (std::size_t i = 0; i < controlActionCount; ++i) {
    if (wireWords[i] == word) return static_cast<ControlAction>(i);
  }
  return std::nullopt;
}

const std::array<ControlAction, controlActionCount>& allControlActions() noexcept { return everyAction; }

}  // namespace ondrel
