// The Lumora view's keys, mouse and context menu. Keys with Ctrl, Alt or Meta and keys the view
// does not take go to onKey (the shell's transport keys) and then to the parent widget.
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/TransportKeys.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Playback/Playback.h"

namespace ondrel {

// The test comes first because calling an empty std::function throws.
bool LumoView::offer(QKeyEvent& event) { return onKey && onKey(event); }

// Sorts a key in three steps: modifiers, then keys known by their code, then letters by the text
// they type. Whatever is left goes through passOn, where the base class ignores the event if the
// shell did not take it, and Qt then offers it to the parent widget.
void LumoView::keyPressEvent(QKeyEvent* event) {
  const auto passOn = [&] {
    if (offer(*event)) {
      event->accept();
      return;
    }
    QOpenGLWidget::keyPressEvent(event);
  };
  // Checked before the letters, so that Ctrl+N stays a shortcut and does not change the preset.
  // Shift is not in the list.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return passOn();
  switch (event->key()) {
    case Qt::Key_Escape:
      // Nothing else sees Escape, also outside full screen.
      setFullScreen(false, false);
      event->accept();
      return;
    case Qt::Key_Up:
      changeVolume(true);
      return event->accept();
    case Qt::Key_Down:
      changeVolume(false);
      return event->accept();
    default:
      break;
  }
  // The typed text follows the keyboard layout, and lowering it makes Shift or Caps Lock
  // irrelevant. Keys that type nothing give an empty string, match no letter and are passed on.
  const QString letter = event->text().toLower();
  if (letter == "n") {
    nextPreset();
  } else if (letter == "p") {
    previousPreset();
  } else if (letter == "h") {
    // Unlike N, this changes at once without a blend.
    engine_.next(false);
    presetMayHaveChanged();
  } else if (letter == "a") {
    setAutoChange(!engine_.autoChange);
  } else if (letter == "f") {
    toggleFullScreen();
  } else if (letter == "t") {
    showTrackInfo();
  } else if (letter == "l" && isFullScreen()) {
    // Outside full screen the condition fails and L is passed on like a key the view does not
    // know.
    cycleLyricsStyle();
  } else {
    return passOn();
  }
  event->accept();
}

void LumoView::changeVolume(bool up) {
  TransportKeys::stepVolume(*controller_, up);
  const AudioPlayer& player = controller_->source().player();
  // Read back after the step, so the flash shows the volume in effect. Rounding matters: 0.29 as a
  // float is slightly less, and cutting 28.999999 would show 28.
  flash(QString("Volume %1%").arg(std::lround(static_cast<double>(player.volume()) * 100)));
}

void LumoView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

void LumoView::mouseDoubleClickEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) toggleFullScreen();
  event->accept();
}

void LumoView::mouseMoveEvent(QMouseEvent* event) {
  // Brings a hidden pointer back through idleCursor_, whose onChange updates the card.
  idleCursor_.mouseMoved();
  QOpenGLWidget::mouseMoveEvent(event);
}

void LumoView::contextMenuEvent(QContextMenuEvent* event) {
  // exec returns once the menu has closed. The menu is a child of the view, so without this owner
  // each one would stay until the view goes.
  std::unique_ptr<QMenu> menu(makeMenu());
  menu->exec(event->globalPos());
  event->accept();
}

// Built anew each time, so the check marks show the state at opening. The actions do not read
// those marks but act on the view's state when clicked.
QMenu* LumoView::makeMenu() {
  auto* menu = new QMenu(this);
  std::weak_ptr<LumoView*> weak = self_;
  // Runs `action` on the view while it exists.
  const auto onView = [weak](std::function<void(LumoView&)> action) {
    return [weak, action = std::move(action)] {
      if (auto self = weak.lock()) action(**self);
    };
  };
  menu->addAction(new ClosureMenuItem("Next Preset (N)", onView([](LumoView& v) { v.nextPreset(); }), menu));
  menu->addAction(new ClosureMenuItem("Previous Preset (P)", onView([](LumoView& v) { v.previousPreset(); }), menu));
  QMenu* presets = menu->addMenu("Presets");
  for (std::size_t i = 0; i < engine_.presets().size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    // The index is captured by value because the action runs long after the loop has ended.
    auto* item = new ClosureMenuItem(QString::fromStdString(engine_.presets()[i].name()), onView([index](LumoView& v) {
                                       v.engine_.select(index, true);
                                       v.presetMayHaveChanged();
                                     }),
                                     presets);
    item->setCheckable(true);
    item->setChecked(index == engine_.current());
    presets->addAction(item);
  }
  menu->addSeparator();
  auto* automatic = new ClosureMenuItem("Change Presets Automatically (A)",
                                        onView([](LumoView& v) { v.setAutoChange(!v.engine_.autoChange); }), menu);
  automatic->setCheckable(true);
  automatic->setChecked(engine_.autoChange);
  menu->addAction(automatic);
  auto* trackInfo = new ClosureMenuItem("Track Info in Full Screen", onView([](LumoView& v) {
                                          // Flipped before onChange and updateCard, as both depend
                                          // on the new value.
                                          v.showsTrackInfo_ = !v.showsTrackInfo_;
                                          v.flash(v.showsTrackInfo_ ? "Track info on" : "Track info off");
                                          if (v.onChange) v.onChange();
                                          v.updateCard();
                                        }),
                                        menu);
  trackInfo->setCheckable(true);
  trackInfo->setChecked(showsTrackInfo_);
  menu->addAction(trackInfo);
  QMenu* styles = menu->addMenu("Lyrics in Full Screen (L)");
  for (LumoLyrics::Style style : LumoLyrics::allStyles) {
    QString title = QString::fromUtf8(LumoLyrics::rawValue(style));
    // Needs a name of at least one character, since the first is replaced in place.
    title[0] = title[0].toUpper();
    auto* item = new ClosureMenuItem(title, onView([style](LumoView& v) { v.setLyricsStyle(style); }), styles);
    item->setCheckable(true);
    item->setChecked(style == lyrics_->style());
    styles->addAction(item);
  }
  auto* fullScreen = new ClosureMenuItem("Full Screen (F)", onView([](LumoView& v) { v.toggleFullScreen(); }), menu);
  fullScreen->setCheckable(true);
  fullScreen->setChecked(isFullScreen());
  menu->addAction(fullScreen);
  return menu;
}

}  // namespace ondrel
