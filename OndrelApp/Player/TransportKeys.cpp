/*
 * Translates key presses into controller commands in two stages: the arrows by key code, then the
 * other shortcuts by the text the key produces, so letters follow the keyboard layout.
 */
#include "OndrelApp/Player/TransportKeys.h"

#include <QKeyEvent>

#include "OndrelApp/Player/PlayerController.h"

namespace ondrel {

bool TransportKeys::handle(const QKeyEvent& event, PlayerController& controller) {
  // Comes first, so that Ctrl+C, for instance, is left to the window and does not pause.
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (event.key() == Qt::Key_Left) {
    controller.skip(-5);
    return true;
  }
  if (event.key() == Qt::Key_Right) {
    controller.skip(5);
    return true;
  }
  const QString text = event.text().toLower();
  if (text.isEmpty()) return false;
  if (text == QLatin1String(" ")) controller.togglePlayPause();
  else if (text == QLatin1String("z")) controller.previous();
  else if (text == QLatin1String("x")) controller.play();
  else if (text == QLatin1String("c")) controller.pause();
  else if (text == QLatin1String("v")) controller.stop();
  else if (text == QLatin1String("b")) controller.next();
  else if (text == QLatin1String("l")) controller.showOpenPanel();
  else if (text == QLatin1String("j")) {
    // Calling an empty std::function would throw; without a handler the key is still consumed.
    if (controller.onJumpToFile) controller.onJumpToFile();
  } else {
    return false;
  }
  return true;
}

// From 0.5, one step up asks the player for 0.52.
void TransportKeys::stepVolume(PlayerController& controller, bool up) {
  AudioPlayer& player = controller.source().player();
  player.setVolume(player.volume() + (up ? volumeStep : -volumeStep));
}

}  // namespace ondrel
