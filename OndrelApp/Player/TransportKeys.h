// The player's single-key shortcuts: Left and Right skip 5 s, space plays or pauses, and the
// letters z x c v b are previous, play, pause, stop and next; l opens files, j jumps to a file.
// The skinned windows offer every key press to handle() first and handle it themselves only when
// it answers false. The volume keys' step is here too, for the windows that take Up and Down.
// Stateless; main thread.
#pragma once

class QKeyEvent;

namespace ondrel {

class PlayerController;

class TransportKeys {
 public:
  // True when the key is one of the shortcuts (the event is then consumed), also when its action
  // does nothing. Ctrl, Alt and Meta make it answer false; Shift, Caps Lock and the keypad do not
  // matter (letters compare lower-cased).
  static bool handle(const QKeyEvent& event, PlayerController& controller);
  // The volume keys' step (Up and Down in the windows that take them): the player's volume moves
  // by 2 % of full, up or down; the player keeps it within 0 and 1.
  static constexpr float volumeStep = 0.02f;
  static void stepVolume(PlayerController& controller, bool up);
};

}  // namespace ondrel
