/*
 * Translates between control actions and their wire words through one compile-time table. The
 * table is indexed by an action's numeric value, so finding a word is a single array access, while
 * finding an action compares words row by row. A compile-time check ties the table to the enum,
 * and the list of actions is derived from the same numbering. Nothing here changes at run time, so
 * calls need no order or locking.
 */
#include "OndrelControl/ControlAction.h"

namespace ondrel {

namespace {

// One row per action: its wire word.
struct WireWord {
  // Kept beside the word so that the check below can compare it with the row's index, and so that
  // a match by word can return it.
  ControlAction action;
  std::string_view word;
};

// A row's index must equal its action's numeric value: play is 1, so it has the second row. The
// word can differ from the enumerator's name, as with repeatMode, which travels as "repeat".
constexpr std::array<WireWord, controlActionCount> wireWords = {{
    {ControlAction::status, "status"},
    {ControlAction::play, "play"},
    {ControlAction::pause, "pause"},
    {ControlAction::toggle, "toggle"},
    {ControlAction::stop, "stop"},
    {ControlAction::next, "next"},
    {ControlAction::previous, "previous"},
    {ControlAction::restart, "restart"},
    {ControlAction::volume, "volume"},
    {ControlAction::seek, "seek"},
    {ControlAction::playlist, "playlist"},
    {ControlAction::playItem, "play-item"},
    {ControlAction::shuffle, "shuffle"},
    {ControlAction::repeatMode, "repeat"},
    {ControlAction::stopAfterCurrent, "stop-after-current"},
    {ControlAction::playlistClear, "playlist-clear"},
    {ControlAction::playlistRemove, "playlist-remove"},
    {ControlAction::playlistMove, "playlist-move"},
    {ControlAction::playlistSort, "playlist-sort"},
    {ControlAction::playlistDedupe, "playlist-dedupe"},
    {ControlAction::playlistSave, "playlist-save"},
    {ControlAction::sleep, "sleep"},
    {ControlAction::open, "open"},
    {ControlAction::add, "add"},
    {ControlAction::queue, "queue"},
    {ControlAction::queueRemove, "queue-remove"},
    {ControlAction::queueClear, "queue-clear"},
    {ControlAction::eq, "eq"},
    {ControlAction::eqEnable, "eq-enable"},
    {ControlAction::eqPreset, "eq-preset"},
    {ControlAction::eqReset, "eq-reset"},
    {ControlAction::eqBand, "eq-band"},
    {ControlAction::eqPreamp, "eq-preamp"},
    {ControlAction::skins, "skins"},
    {ControlAction::skin, "skin"},
    {ControlAction::skinInstall, "skin-install"},
    {ControlAction::lumora, "lumora"},
    {ControlAction::lumoraWindow, "lumora-window"},
    {ControlAction::lumoraFullScreen, "lumora-fullscreen"},
    {ControlAction::lumoraNext, "lumora-next"},
    {ControlAction::lumoraPrevious, "lumora-previous"},
    {ControlAction::lumoraPreset, "lumora-preset"},
    {ControlAction::lumoraAuto, "lumora-auto"},
    {ControlAction::library, "library"},
    {ControlAction::librarySearch, "library-search"},
    {ControlAction::libraryPlay, "library-play"},
    {ControlAction::libraryAdd, "library-add"},
    {ControlAction::libraryLeftOut, "library-left-out"},
    {ControlAction::libraryScan, "library-scan"},
    {ControlAction::subscribe, "subscribe"},
}};

// Stops the build on a swapped or empty row. If a row is left out at the end, the array's last
// element is filled with an empty word, which fails here too.
constexpr bool wordsFollowTheActions() {
  for (std::size_t i = 0; i < controlActionCount; ++i)
    if (static_cast<std::size_t>(wireWords[i].action) != i || wireWords[i].word.empty()) return false;
  // Ties the count to the enum: subscribe has the value 49, and 49 + 1 is 50. This relies on
  // subscribe staying last, so a new action goes before it.
  return static_cast<std::size_t>(ControlAction::subscribe) + 1 == controlActionCount;
}
static_assert(wordsFollowTheActions(), "one wire word per action, in declaration order");

// The casts are valid because the enumerators have no explicit values and so run from 0 without
// gaps.
constexpr std::array<ControlAction, controlActionCount> makeAll() {
  std::array<ControlAction, controlActionCount> all{};
  for (std::size_t i = 0; i < controlActionCount; ++i) all[i] = static_cast<ControlAction>(i);
  return all;
}

constexpr std::array<ControlAction, controlActionCount> everyAction = makeAll();

}  // namespace

// The action must be a declared enumerator, since the index isn't checked. The view points at a
// string literal and stays valid for the whole run.
std::string_view rawValue(ControlAction action) noexcept {
  return wireWords[static_cast<std::size_t>(action)].word;
}

// An empty text gives none, because the compile-time check allows no empty word in the table.
std::optional<ControlAction> controlAction(std::string_view word) noexcept {
  for (const WireWord& row : wireWords) {
    if (row.word == word) return row.action;
  }
  return std::nullopt;
}

const std::array<ControlAction, controlActionCount>& allControlActions() noexcept { return everyAction; }

}  // namespace ondrel
