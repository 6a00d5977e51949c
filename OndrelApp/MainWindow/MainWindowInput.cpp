// The main window view's hit areas, mouse gestures, context menus, keys, dropped files and short
// messages.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/TransportKeys.h"
#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "OndrelCore/Skin/Layout.h"
#include "OndrelCore/Skin/MainDisplay.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

// How long a message from flash() stays before its timer clears it.
constexpr double kFlashSeconds = 1.5;

// The right and bottom edges are outside, so a point on the border of two adjoining areas belongs
// to one only: x = 10 with width 5 covers 10 up to, but not including, 15.
bool contains(const Rect& r, Point p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

void sendAction(const char* action) { CommandRouter::shared().send(Command{action}); }

// Only the position slider has a second geometry for the shaded window; hitAreas() offers volume
// and balance in the full window alone.
const SliderGeometry& sliderGeometry(MainWindowView::Control control, bool shaded) {
  using C = MainWindowView::Control;
  if (control == C::volume) return SliderGeometry::volume;
  if (control == C::balance) return SliderGeometry::balance;
  return shaded ? SliderGeometry::shadePosition : SliderGeometry::position;
}

const char* repeatText(Playlist::RepeatMode mode) {
  switch (mode) {
    case Playlist::RepeatMode::all: return "REPEAT: ALL";
    case Playlist::RepeatMode::one: return "REPEAT: TRACK";
    case Playlist::RepeatMode::off: break;
  }
  // Off leaves the switch by its break and lands here, so the function returns a text whatever the
  // value.
  return "REPEAT: OFF";
}

}  // namespace

using C = MainWindowView::Control;

// Turns widget coordinates into the skin's own units, in which the layout rectangles are given: at
// scale 2 the point (100, 40) becomes (50, 20).
Point MainWindowView::skinPoint(const QPointF& position) const {
  const double s = scaleFactor();
  return {position.x() / s, position.y() / s};
}

// Lists what can be hit right now, so it depends on shading and on whether the position slider is
// enabled. controlAt() and rectFor() both go through it, which keeps drawing the line between
// present and absent controls in one place.
std::vector<std::pair<C, Rect>> MainWindowView::hitAreas() const {
  namespace M = Layout::Main;
  namespace S = Layout::MainShade;
  // These four keep the same rectangles in both window forms.
  std::vector<std::pair<C, Rect>> areas{
      {C::options, M::options}, {C::minimize, M::minimize}, {C::shade, M::shade}, {C::close, M::close}};
  if (!isShadedMain()) {
    areas.insert(areas.end(), {{C::clutterO, M::clutterO},   {C::clutterA, M::clutterA},
                               {C::clutterI, M::clutterI},   {C::clutterD, M::clutterD},
                               {C::clutterV, M::clutterV},   {C::time, M::time},
                               {C::volume, M::volume},       {C::balance, M::balance},
                               {C::equalizer, M::equalizer}, {C::playlist, M::playlist},
                               {C::previous, M::previous},   {C::play, M::play},
                               {C::pause, M::pause},         {C::stop, M::stop},
                               {C::next, M::next},           {C::eject, M::eject},
                               {C::shuffle, M::shuffle},     {C::repeatToggle, M::repeatButton},
                               {C::about, M::about}});
    if (positionEnabled()) areas.emplace_back(C::position, M::position);
  } else {
    areas.insert(areas.end(), {{C::time, S::time},
                               {C::previous, S::previous},
                               {C::play, S::play},
                               {C::pause, S::pause},
                               {C::stop, S::stop},
                               {C::next, S::next},
                               {C::eject, S::eject}});
    if (positionEnabled()) areas.emplace_back(C::position, S::position);
  }
  return areas;
}

std::optional<C> MainWindowView::controlAt(Point point) const {
  // The first match wins, so the list's order would decide if two areas overlapped.
  for (const auto& [control, rect] : hitAreas())
    if (contains(rect, point)) return control;
  return std::nullopt;
}

// Empty when the control is not on offer in the present form, such as volume in the shaded window.
std::optional<Rect> MainWindowView::rectFor(C control) const {
  for (const auto& [c, rect] : hitAreas())
    if (c == control) return rect;
  return std::nullopt;
}

// --- Mouse

void MainWindowView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  press(*event, 1);
}

// Qt reports the second press of a double click as its own event: a press with click count 2.
void MainWindowView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The count matters only outside the controls, so the second of two quick clicks on a button is
  // a full press of its own.
  press(*event, 2);
}

// Sorts a press into one of three drags: a slider moves at once, a button waits for the release,
// and anything else drags the window.
void MainWindowView::press(QMouseEvent& event, int clickCount) {
  const Point p = skinPoint(event.position());
  const auto c = controlAt(p);
  if (c == C::volume || c == C::balance || c == C::position) {
    beginSlider(*c, p);
    update();
    return;
  }
  if (!c) {
    // A shaded window is all title bar apart from its controls.
    const bool inTitleBar = isShadedMain() || contains(Layout::Main::titleBar, p);
    if (clickCount == 2 && inTitleBar) {
      // With no drag set, the release that follows the double click has nothing to finish.
      drag_.reset();
      sendAction("toggleShade:");
      return;
    }
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->beginUserDrag(event);
    drag_ = Drag{Drag::Kind::window};
    return;
  }
  // Only marks the button as held; perform() runs on release, so the user can still slide off it
  // to cancel.
  drag_ = Drag{Drag::Kind::button, *c, true};
  update();
}

void MainWindowView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) return;
  const Point p = skinPoint(event->position());
  switch (drag_->kind) {
    case Drag::Kind::button: {
      // Looked up again on every move: a control that has meanwhile left the hit areas counts as
      // not under the pointer, and its release does nothing.
      const auto r = rectFor(drag_->control);
      drag_->inside = r && contains(*r, p);
      update();
      break;
    }
    case Drag::Kind::window:
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->continueUserDrag(*event);
      break;
    case Drag::Kind::slider:
      // Taking off the grab offset keeps the same spot of the thumb under the pointer.
      moveSlider(drag_->control, p.x - drag_->grab);
      update();
      break;
  }
}

void MainWindowView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // Copies are taken and the drag state is cleared before acting, so whatever a seek or a command
  // sets off finds no drag in progress.
  const std::optional<Drag> finished = drag_;
  const std::optional<double> preview = positionPreview_;
  drag_.reset();
  dragText_.reset();
  positionPreview_.reset();
  if (finished) {
    if (finished->kind == Drag::Kind::window) {
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->endUserDrag();
    } else if (finished->kind == Drag::Kind::slider && finished->control == C::position && preview) {
      // A track without a known length (a live stream) is never sought to its start.
      const double d = duration();
      // The preview is a fraction of the length: 0.5 of a 240 s track seeks to 120 s. Volume and
      // balance need no step here, having been applied during the drag.
      if (d > 0) controller_->source().seek(*preview * d);
    } else if (finished->kind == Drag::Kind::button && finished->inside) {
      perform(finished->control);
    }
  }
  update();
}

void MainWindowView::beginSlider(C control, Point p) {
  // press() passes a control that controlAt() has just found, so the rectangle exists.
  const Rect r = *rectFor(control);
  const SliderGeometry& g = sliderGeometry(control, isShadedMain());
  const AudioPlayer& player = controller_->playback().player();
  double fraction = positionFraction();
  if (control == C::volume) fraction = player.volume();
  // Maps the player's balance of -1 to 1 onto 0 to 1, so the centre, 0, becomes 0.5.
  if (control == C::balance) fraction = (double(player.balance()) + 1) / 2;
  const double left = r.x + g.thumbX(fraction);
  // A press on the thumb keeps its offset; elsewhere the thumb's middle jumps to the pointer. With
  // the thumb at 40 and 14 wide, a press at 45 gives 5, and one at 100 gives 7, putting the thumb
  // at 93.
  const double grab = (left <= p.x && p.x <= left + g.thumbWidth) ? p.x - left : g.thumbWidth / 2.0;
  drag_ = Drag{Drag::Kind::slider, control, false, grab};
  moveSlider(control, p.x - grab);
}

void MainWindowView::moveSlider(C control, double thumbLeft) {
  const Rect r = *rectFor(control);
  const SliderGeometry& g = sliderGeometry(control, isShadedMain());
  // The share of the thumb's travel, held within 0 and 1: for an area at 100 with a travel of 50,
  // a thumb at 125 gives 0.5 and one at 170 gives 1.
  const double f = std::clamp((thumbLeft - r.x) / double(g.travel()), 0.0, 1.0);
  AudioPlayer& player = controller_->playback().player();
  switch (control) {
    case C::volume:
      player.setVolume(float(f));
      // Reads the volume back from the player, so the text shows the value it really holds.
      dragText_ = MainDisplay::volumeText(player.volume());
      break;
    case C::balance:
      player.setBalance(MainDisplay::balance(f));
      dragText_ = MainDisplay::balanceText(player.balance());
      break;
    default: {
      // The position is only previewed while dragging; mouseReleaseEvent() does the one seek.
      positionPreview_ = f;
      const double d = duration();
      dragText_ = MainDisplay::seekText(f * d, d);
      break;
    }
  }
}

void MainWindowView::perform(C control) {
  PlayerController& controller = *controller_;
  switch (control) {
    case C::options:
    case C::clutterO:
      if (menuProvider) {
        if (QMenu* menu = menuProvider()) {
          // The menu deletes itself when closed, so the provider must hand out a new one on each
          // call.
          menu->setAttribute(Qt::WA_DeleteOnClose);
          // The offset is in skin units, so the menu opens at the same spot of the skin at any
          // scale: (6, 12) becomes (12, 24) at scale 2.
          const double s = scaleFactor();
          // From the window's own position: Qt's native window may not have heard where the
          // window manager put a frameless window that has not moved since it was shown, and
          // mapToGlobal() would then measure from the screen's corner.
          const QPoint local(int(std::lround(6 * s)), int(std::lround(12 * s)));
          menu->popup(window()->pos() + mapTo(window(), local));
        }
      }
      break;
    case C::minimize: window()->showMinimized(); break;
    case C::shade: sendAction("toggleShade:"); break;
    case C::close: QCoreApplication::quit(); break;
    case C::clutterA: sendAction("toggleAlwaysOnTop:"); break;
    case C::clutterD: sendAction("toggleDoubleSize:"); break;
    case C::clutterI:
    case C::clutterV: break;
    case C::previous: controller.previous(); break;
    case C::play: controller.play(); break;
    case C::pause: controller.pause(); break;
    case C::stop: controller.stop(); break;
    case C::next: controller.next(); break;
    case C::eject: controller.showOpenPanel(); break;
    case C::shuffle: controller.playback().setShuffle(!controller.playback().shuffle()); break;
    case C::repeatToggle:
      // The button switches between off and all; from repeat track it goes to off. Repeat track
      // itself is chosen from a menu.
      setRepeatMode(controller.playback().repeatMode() == Playlist::RepeatMode::off ? Playlist::RepeatMode::all
                                                                                     : Playlist::RepeatMode::off);
      break;
    case C::equalizer:
      if (onToggleEqualizer) onToggleEqualizer();
      break;
    case C::playlist:
      if (onTogglePlaylist) onTogglePlaylist();
      break;
    case C::time:
      showsRemainingTime = !showsRemainingTime;
      update();
      break;
    case C::about: sendAction("showAbout:"); break;
    // Pressing one of these starts a slider drag, so a button release never names them.
    case C::volume:
    case C::balance:
    case C::position: break;
  }
}

// --- Menus

QMenu* MainWindowView::menuAt(Point point) const {
  // The button has a place in the full layout only, so the shaded window skips this test. The
  // caller takes over the returned menu.
  if (!isShadedMain() && contains(Layout::Main::repeatButton, point)) {
    auto* menu = new QMenu;
    for (QAction* item : MainMenu::repeatItems(menu)) menu->addAction(item);
    // The current mode's item carries the check mark, as in the Controls menu.
    CommandRouter::shared().validateOnShow(*menu);
    return menu;
  }
  return menuProvider ? menuProvider() : nullptr;
}

void MainWindowView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuAt(skinPoint(event->pos()));
  if (!menu) return;
  // popup() returns at once and the repeat menu has no parent, so closing is the moment to delete
  // it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// --- Keys and wheel

void MainWindowView::keyPressEvent(QKeyEvent* event) {
  // Shift is not among these, so Shift+Up still steps the volume. With one of the three held, the
  // arrow keys go on to TransportKeys::handle() instead.
  const auto commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  if (!(event->modifiers() & commandKeys) && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    TransportKeys::stepVolume(*controller_, event->key() == Qt::Key_Up);
    update();
    return;
  }
  if (TransportKeys::handle(*event, *controller_)) {
    update();
    return;
  }
  // An ignored key event travels on to the parent widget.
  event->ignore();
}

void MainWindowView::wheelEvent(QWheelEvent* event) { event->ignore(); }

// --- Dropped files

void MainWindowView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && !droppedFiles(*event->mimeData()).empty()) {
    // Forces a copy, since a source that is told the drop was a move may remove its original
    // files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void MainWindowView::dropEvent(QDropEvent* event) {
  // A drop without data becomes an empty list and is refused just like one without usable files.
  auto files = event->mimeData() ? droppedFiles(*event->mimeData()) : std::vector<URL>{};
  if (files.empty()) return event->ignore();
  if (onOpen) onOpen(std::move(files));
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// --- Short messages

void MainWindowView::flash(const std::string& text) {
  // Stops the previous message's timer, which would otherwise wipe this one early: with messages
  // at 0 s and 1 s, the second stays until 2.5 s, not 1.5 s.
  overlayClear_.cancel();
  overlayText_ = text;
  update();
  // The timer holds only a weak handle, so a callback that comes after the view is gone does
  // nothing.
  std::weak_ptr<MainWindowView*> weak = self_;
  overlayClear_ = MainQueue::shared().after(kFlashSeconds, [weak] {
    if (auto self = weak.lock()) {
      (*self)->overlayText_.reset();
      (*self)->update();
    }
  });
}

void MainWindowView::setOverlayText(std::optional<std::string> text) {
  // A text set here stays until it is replaced, so a timer left over from flash() must not clear
  // it. Passing none removes the overlay at once.
  overlayClear_.cancel();
  overlayText_ = std::move(text);
  update();
}

// Sets the mode and announces it in one step, so a change made through here is confirmed on the
// display.
void MainWindowView::setRepeatMode(Playlist::RepeatMode mode) {
  controller_->playback().setRepeatMode(mode);
  flash(repeatText(mode));
}

}  // namespace ondrel
