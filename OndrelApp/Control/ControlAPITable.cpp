// The table of the control actions: one row each, read by the dispatcher and the phone remote's
// entry. A new action is a word in the protocol's list and a row here.
#include "OndrelApp/Control/ControlAPI.h"

#include <array>
#include <cstddef>

namespace ondrel {

// Tells how one control action is carried out: the member that handles it, whether the phone
// remote may ask for it and, for a plain transport step, which step the player controller gets.
// The rows sit in a constant array indexed by the action's own number, so a lookup is a single
// access with no search. The static assertion checks while compiling that index and action agree,
// which that access relies on. Related actions share a handler, so a row alone does not tell
// queueRemove from queueClear. The reference returned points into static storage and stays valid
// for the whole run.
const ControlAPI::ActionRow& ControlAPI::actionRow(ControlAction action) noexcept {
  using A = ControlAction;
  using T = PlayerController::Transport;
  // Stands for true in the phone column, so that a row reads as words and not as bare booleans.
  constexpr bool phone = true;
  constexpr bool local = false;  // not for the phone remote
  // The families that answer at once.
  constexpr Handler queue = &ControlAPI::atOnce<&ControlAPI::queueAction>;
  // atOnce is instantiated once for each member named here and gives a value of the type Handler,
  // so these families fit in the same column as the handlers that are named directly.
  constexpr Handler equalizer = &ControlAPI::atOnce<&ControlAPI::handleEqualizer>;
  constexpr Handler lumora = &ControlAPI::atOnce<&ControlAPI::handleLumora>;
  static constexpr std::array<ActionRow, controlActionCount> rows = {{
      // action               handler                        phone  door
      {A::status,             &ControlAPI::reportStatus,     phone, {}},
      {A::play,               &ControlAPI::transport,        local, T::play},
      {A::pause,              &ControlAPI::transport,        local, T::pause},
      {A::toggle,             &ControlAPI::transport,        phone, T::togglePlayPause},
      {A::stop,               &ControlAPI::transport,        local, T::stop},
      {A::next,               &ControlAPI::transport,        phone, T::next},
      {A::previous,           &ControlAPI::transport,        phone, T::previous},
      {A::restart,            &ControlAPI::transport,        local, T::restart},
      {A::volume,             &ControlAPI::playbackSetting,  phone, {}},
      {A::seek,               &ControlAPI::playbackSetting,  phone, {}},
      {A::playlist,           &ControlAPI::playlistPage,     phone, {}},
      {A::playItem,           &ControlAPI::playbackSetting,  phone, {}},
      {A::shuffle,            &ControlAPI::playbackSetting,  phone, {}},
      {A::repeatMode,         &ControlAPI::playbackSetting,  phone, {}},
      {A::stopAfterCurrent,   &ControlAPI::playbackSetting,  phone, {}},
      {A::playlistClear,      &ControlAPI::editPlaylist,     local, {}},
      {A::playlistRemove,     &ControlAPI::editPlaylist,     local, {}},
      {A::playlistMove,       &ControlAPI::editPlaylist,     local, {}},
      {A::playlistSort,       &ControlAPI::editPlaylist,     local, {}},
      {A::playlistDedupe,     &ControlAPI::editPlaylist,     local, {}},
      {A::playlistSave,       &ControlAPI::editPlaylist,     local, {}},
      {A::sleep,              &ControlAPI::playbackSetting,  local, {}},
      {A::open,               &ControlAPI::openOrAdd,        local, {}},
      {A::add,                &ControlAPI::openOrAdd,        local, {}},
      {A::queue,              queue,                         phone, {}},
      {A::queueRemove,        queue,                         local, {}},
      {A::queueClear,         queue,                         local, {}},
      {A::eq,                 equalizer,                     local, {}},
      {A::eqEnable,           equalizer,                     local, {}},
      {A::eqPreset,           equalizer,                     local, {}},
      {A::eqReset,            equalizer,                     local, {}},
      {A::eqBand,             equalizer,                     local, {}},
      {A::eqPreamp,           equalizer,                     local, {}},
      {A::skins,              &ControlAPI::handleSkins,      local, {}},
      {A::skin,               &ControlAPI::handleSkins,      local, {}},
      {A::skinInstall,        &ControlAPI::handleSkins,      local, {}},
      {A::lumora,             lumora,                        local, {}},
      {A::lumoraWindow,       lumora,                        local, {}},
      {A::lumoraFullScreen,   lumora,                        local, {}},
      {A::lumoraNext,         lumora,                        local, {}},
      {A::lumoraPrevious,     lumora,                        local, {}},
      {A::lumoraPreset,       lumora,                        local, {}},
      {A::lumoraAuto,         lumora,                        local, {}},
      {A::library,            &ControlAPI::handleLibrary,    local, {}},
      {A::librarySearch,      &ControlAPI::handleLibrary,    local, {}},
      {A::libraryPlay,        &ControlAPI::handleLibrary,    local, {}},
      {A::libraryAdd,         &ControlAPI::handleLibrary,    local, {}},
      {A::libraryLeftOut,     &ControlAPI::handleLibrary,    local, {}},
      {A::libraryScan,        &ControlAPI::handleLibrary,    local, {}},
      {A::subscribe,          &ControlAPI::subscribe,        local, {}},
  }};
  // Every action has its row in the protocol's order, and a transport step exactly when the row
  // takes it through the player controller.
  static_assert(
      [] {
        // Runs in the compiler, so a misplaced row stops the build. A row left out at the end is
        // caught too: the array fills its place with a zero action and a null handler, and both
        // fail the next test.
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const ActionRow& row = rows[i];
          // The action's number must equal the row's index. If the rows for play and pause changed
          // places, index 1 would hold pause, whose number is 2, and the build would fail.
          if (static_cast<std::size_t>(row.action) != i || !row.handler) return false;
          // Handler and door go together in both directions: a transport row with an empty door
          // fails here, and so does a volume row that names a step such as T::next.
          if ((row.handler == &ControlAPI::transport) != row.door.has_value()) return false;
        }
        return true;
      }(),
      "one row per control action, in the protocol's order");
  // The index is not range-checked, so the action must be one of the listed enumerators; a number
  // from outside has to be turned into a known action before it gets here.
  return rows[static_cast<std::size_t>(action)];
}

}  // namespace ondrel
