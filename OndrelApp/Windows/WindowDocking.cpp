/*
 * Moves the player's windows as groups, with index 0 as the main window. WindowDocking works on
 * indices and frames, and SkinWindowSet answers its calls with real Qt windows. A drag runs from
 * beginDrag() through drag() to endDrag(), which calls regroup() to record how far each docked
 * window lies from the main one. mainWindowMoved() and mainWindowActivated() then use these
 * records to make attached windows follow. Size changes run inside keepingDocked() or
 * keepingStacked(), which reposition the neighbours and regroup.
 */
#include "OndrelApp/Windows/WindowDocking.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelCore/Skin/Snapping.h"
#include "Platform/Desktop/X11Desktop.h"

namespace ondrel {

WindowDocking::WindowDocking(DockingWindows& windows) : windows_(windows) {}

std::vector<std::size_t> WindowDocking::shownWindows() const {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < windows_.count(); ++i) {
    if (windows_.isShown(i)) shown.push_back(i);
  }
  return shown;
}

// Snapping sees only the shown windows, so its positions have to be turned back into window
// indices: with windows 0, 2 and 3 shown, window 2 is position 1 and a result of position 2 means
// window 3. Empty when the window itself is not shown.
std::vector<std::size_t> WindowDocking::dockedWindows(std::size_t index) const {
  const std::vector<std::size_t> shown = shownWindows();
  const auto at = std::find(shown.begin(), shown.end(), index);
  if (at == shown.end()) return {};
  std::vector<Rect> frames;
  frames.reserve(shown.size());
  for (std::size_t i : shown) frames.push_back(windows_.frame(i));
  std::vector<std::size_t> docked;
  for (std::size_t position : Snapping::dockedGroup(std::size_t(at - shown.begin()), frames)) {
    if (shown[position] != index) docked.push_back(shown[position]);
  }
  return docked;  // a std::set iterates in ascending order: window order
}

bool WindowDocking::isAttached(std::size_t index) const {
  return index < attached_.size() && attached_[index].has_value();
}

void WindowDocking::regroup() {
  // While the main window is hidden the old attachments stay as they are.
  if (windows_.count() == 0 || !windows_.isVisible(0)) return;
  const std::vector<std::size_t> docked = dockedWindows(0);
  attached_.resize(windows_.count());
  const Point main = topLeft(windows_.frame(0));
  for (std::size_t i = 1; i < windows_.count(); ++i) {
    const bool attach = windows_.isVisible(i) && std::find(docked.begin(), docked.end(), i) != docked.end();
    if (attach) {
      const Point corner = topLeft(windows_.frame(i));
      // With the main window's corner at x = 100 and a docked one at x = 375 on the same height,
      // the offset is (275, 0).
      attached_[i] = Point{corner.x - main.x, corner.y - main.y};
    } else {
      attached_[i].reset();
    }
  }
}

// Dragging the main window takes its docked group along; dragging another window moves that one
// alone, which is how it is pulled off the group.
void WindowDocking::beginDrag(std::size_t index, Point mouse) {
  if (index >= windows_.count()) return;
  Session session{index, windows_.frame(index), {}, mouse};
  session.moving.push_back({index, topLeft(session.primaryStart)});
  if (index == 0) {
    for (std::size_t i : dockedWindows(0)) session.moving.push_back({i, topLeft(windows_.frame(i))});
  }
  session_ = std::move(session);
}

void WindowDocking::beginDrag(SkinWindow& window, Point mouse) {
  if (auto index = windows_.indexOf(window)) beginDrag(*index, mouse);
}

void WindowDocking::drag(Point mouse) {
  if (!session_) return;
  const Session& s = *session_;
  // Worked out from the positions at the start of the drag, not from the last step, so a snap can
  // be left again and rounding does not add up. If the mouse has moved by (10, -5) and snapping
  // adds 3 across, every moving window ends up (13, -5) from its start.
  Rect proposed = s.primaryStart;
  proposed.x += mouse.x - s.mouseStart.x;
  proposed.y += mouse.y - s.mouseStart.y;
  std::vector<Rect> others;
  for (std::size_t i : shownWindows()) {
    const bool moving = std::any_of(s.moving.begin(), s.moving.end(), [&](const Moving& m) { return m.index == i; });
    // Windows that move along are no snap targets; the dragged window would otherwise stick to its
    // own group.
    if (!moving) others.push_back(windows_.frame(i));
  }
  const std::vector<Rect> screens = windows_.visibleScreenFrames();
  const Point target = Snapping::snap(proposed, others, screens);
  const Point shift{target.x - s.primaryStart.x, target.y - s.primaryStart.y};
  // The whole group moves within this step, so that it never tears.
  for (const Moving& m : s.moving) windows_.setTopLeft(m.index, {m.start.x + shift.x, m.start.y + shift.y});
}

// Attachment depends only on where the windows end up: one dropped away from the group loses its
// offset, one dropped against it gains one.
void WindowDocking::endDrag() {
  session_.reset();
  regroup();
}

// Runs a change of window size and puts the docked neighbours back at their offsets times
// `factor`. When the size doubles, a neighbour 275 to the right has to go to 550, or the two would
// overlap. An unknown index still runs the change.
void WindowDocking::keepingDocked(std::size_t index, double factor, const std::function<void()>& change) {
  if (index >= windows_.count()) {
    change();
    return;
  }
  const Point anchor = topLeft(windows_.frame(index));
  std::vector<std::pair<std::size_t, Point>> offsets;
  // Has to be read before change(): with the new size the frames may no longer touch, and the
  // group would not be found.
  for (std::size_t i : dockedWindows(index)) {
    const Point corner = topLeft(windows_.frame(i));
    offsets.emplace_back(i, Point{corner.x - anchor.x, corner.y - anchor.y});
  }
  change();
  const Point moved = topLeft(windows_.frame(index));
  for (const auto& [i, offset] : offsets) {
    windows_.setTopLeft(i, {moved.x + offset.x * factor, moved.y + offset.y * factor});
  }
  regroup();
}

// Runs a change of height and moves the other shown windows by what Snapping makes of the
// difference. Rolling up from 116 to 14 gives a rise of 102; growing gives a negative one.
void WindowDocking::keepingStacked(std::size_t index, const std::function<void()>& change) {
  const std::vector<std::size_t> shown = shownWindows();
  std::vector<Rect> before;
  before.reserve(shown.size());
  for (std::size_t i : shown) before.push_back(windows_.frame(i));
  const auto at = std::find(shown.begin(), shown.end(), index);
  const double oldHeight = at == shown.end() ? 0 : before[std::size_t(at - shown.begin())].height;
  change();
  // A window that is not shown has no place in the stack, so nothing else moves.
  if (at == shown.end()) {
    regroup();
    return;
  }
  const std::size_t position = std::size_t(at - shown.begin());
  const double rise = oldHeight - windows_.frame(index).height;
  const std::vector<double> shifts = Snapping::stackShifts(position, rise, before);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (k == position) continue;
    // Starts from the frames taken before the change, so moves that happened during change() are
    // not counted twice.
    windows_.setTopLeft(shown[k], {before[k].minX(), before[k].maxY() + shifts[k]});
  }
  regroup();
}

void WindowDocking::mainWindowMoved() {
  if (windows_.count() == 0) return;
  const Point main = topLeft(windows_.frame(0));
  // attached_ has the length of the last regroup() and may be shorter than the window list, hence
  // both limits.
  for (std::size_t i = 1; i < windows_.count() && i < attached_.size(); ++i) {
    // A side window being dragged away stays attached until the mouse-up, but follows the pointer.
    if (!attached_[i] || (session_ && session_->primary == i)) continue;
    const Point target{main.x + attached_[i]->x, main.y + attached_[i]->y};
    // After drag() has placed the group the windows are already there; comparing first avoids a
    // needless move.
    if (topLeft(windows_.frame(i)) != target) windows_.setTopLeft(i, target);
  }
}

void WindowDocking::mainWindowActivated() {
  // The main window goes on top first (the window manager may not have raised it yet), then each
  // attached window directly above it.
  windows_.raiseMain();
  for (std::size_t i = 1; i < windows_.count() && i < attached_.size(); ++i) {
    if (attached_[i]) windows_.raiseAboveMain(i);
  }
}

// The real windows.

class SkinWindowSet::Watcher : public QObject {
 public:
  explicit Watcher(SkinWindowSet& set) : set_(set) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (auto docking = set_.docking_.lock(); docking && !set_.windows_.empty() && watched == set_.windows_[0].data()) {
      if (event->type() == QEvent::Move) docking->mainWindowMoved();
      if (event->type() == QEvent::WindowActivate) docking->mainWindowActivated();
    }
    // Only listens: false lets the window handle the event as usual.
    return false;
  }

 private:
  SkinWindowSet& set_;
};

SkinWindowSet::SkinWindowSet(std::function<bool(const SkinWindow&)> isShown)
    : isShown_(std::move(isShown)), watcher_(std::make_unique<Watcher>(*this)) {}

SkinWindowSet::~SkinWindowSet() {
  if (!windows_.empty() && windows_[0]) windows_[0]->removeEventFilter(watcher_.get());
  // The installed test captures this object, so it has to be taken out before the object goes.
  setAttachedWindowTest({});
}

// The first window added becomes the main window and is the one watched for moves and activation.
void SkinWindowSet::add(SkinWindow& window) {
  if (windows_.empty()) window.installEventFilter(watcher_.get());
  windows_.emplace_back(&window);
}

void SkinWindowSet::put(std::size_t index, SkinWindow& window) {
  if (index == 0 && (windows_.empty() || !windows_[0])) window.installEventFilter(watcher_.get());
  // Indices may be filled in any order; the gaps hold null entries until their windows are put.
  if (windows_.size() <= index) windows_.resize(index + 1);
  windows_[index] = &window;
}

// Null for an index out of range or an entry without a window. The methods below then do nothing
// or return an empty value.
SkinWindow* SkinWindowSet::window(std::size_t index) const {
  return index < windows_.size() ? windows_[index].data() : nullptr;
}

void SkinWindowSet::setDocking(std::weak_ptr<WindowDocking> docking) {
  docking_ = docking;
  // Qt may keep the main window active while another client has the focus, so that activating it
  // again gives no event there; the window manager's record of the active window tells it.
  activeWindowObservation_ = desktop::observeActiveWindow([this](std::uint32_t active) {
    SkinWindow* main = window(0);
    // Zero is ruled out first, because a main window without a native window also has the
    // identifier 0 and would match.
    if (!main || active == 0 || active != static_cast<std::uint32_t>(main->internalWinId())) return;
    if (auto held = docking_.lock()) held->mainWindowActivated();
  });
  setAttachedWindowTest([this, docking](const QWidget& widget) {
    auto held = docking.lock();
    if (!held) return false;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      if (windows_[i].data() == &widget) return held->isAttached(i);
    }
    return false;
  });
}

std::size_t SkinWindowSet::count() const { return windows_.size(); }

Rect SkinWindowSet::frame(std::size_t index) const {
  SkinWindow* w = window(index);
  return w ? screenspace::fromQt(w->geometry()) : Rect{};
}

bool SkinWindowSet::isVisible(std::size_t index) const {
  SkinWindow* w = window(index);
  return w && w->isVisible();
}

// The main window counts as shown whenever it exists, even while hidden; the others count only
// when the owner's predicate says so, and without a predicate none does.
bool SkinWindowSet::isShown(std::size_t index) const {
  SkinWindow* w = window(index);
  return w && (index == 0 || (isShown_ && isShown_(*w)));
}

void SkinWindowSet::setTopLeft(std::size_t index, Point topLeft) {
  SkinWindow* w = window(index);
  if (!w) return;
  const QPointF corner = screenspace::toQt(topLeft);
  // Rounds to the nearest pixel, since scaled offsets can be fractional: halving 275 gives 137.5,
  // which from a main window at 100 puts the corner at 238.
  w->move(int(std::lround(corner.x())), int(std::lround(corner.y())));
}

void SkinWindowSet::raiseMain() {
  // A window manager raises the window it activates; a raise request of our own on top of that
  // races with moves still in flight (the manager's answer to it can carry a former position).
  if (desktop::hasWindowManager()) return;
  SkinWindow* main = window(0);
  if (main && main->isVisible() && main->windowHandle()) desktop::requestRestackAbove(*main->windowHandle(), nullptr);
}

void SkinWindowSet::raiseAboveMain(std::size_t index) {
  SkinWindow* w = window(index);
  SkinWindow* main = window(0);
  // Restacking needs two different windows that are both visible.
  if (!w || !main || w == main || !w->isVisible() || !main->isVisible()) return;
  if (!w->windowHandle() || !main->windowHandle()) return;
  // Right after the main window was raised: directly above it.
  desktop::requestRestackAbove(*w->windowHandle(), main->windowHandle());
}

void SkinWindowSet::apply(std::size_t index, const StackPlacement& placement) {
  if (SkinWindow* w = window(index)) w->apply(placement);
}

void SkinWindowSet::redrawMain() {
  if (SkinWindow* w = window(0)) w->contentView()->update();
}

std::vector<Rect> SkinWindowSet::visibleScreenFrames() const {
  std::vector<Rect> frames;
  // The available area leaves out space reserved by panels, so windows snap to the edge of the
  // usable desktop; screenFrames() gives the full screens.
  for (QScreen* screen : QGuiApplication::screens()) frames.push_back(screenspace::fromQt(screen->availableGeometry()));
  return frames;
}

std::vector<Rect> SkinWindowSet::screenFrames() const {
  std::vector<Rect> frames;
  for (QScreen* screen : QGuiApplication::screens()) frames.push_back(screenspace::fromQt(screen->geometry()));
  return frames;
}

std::optional<Rect> SkinWindowSet::primaryVisibleFrame() const {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return std::nullopt;
  return screenspace::fromQt(primary->availableGeometry());
}

// None for a window that is not in the set; beginDrag() then starts no session, and the drag()
// calls that follow do nothing.
std::optional<std::size_t> SkinWindowSet::indexOf(const SkinWindow& window) const {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].data() == &window) return i;
  }
  return std::nullopt;
}

}  // namespace ondrel
