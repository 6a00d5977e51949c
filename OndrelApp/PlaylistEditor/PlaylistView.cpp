// The playlist view's state: its observers, what plays, the selection model, scrolling, following
// the current row and the redraw timer.
#include "OndrelApp/PlaylistEditor/PlaylistView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMenu>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Desktop/DBus/FileManager.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

// Fine enough that a new second or blink phase shows about a quarter of a second late at worst;
// tick() skips the repaints in between.
constexpr double kTickSeconds = 0.25;

// A monotonic clock keeps the pause blink steady when the system time is changed.
double now() { return Clock::monotonicSeconds(); }

}  // namespace

// Sets up the replaceable hooks and registers with the playback and the source. The callbacks that
// may run later hold a weak pointer to self_ instead of this, so a call arriving after the view's
// destruction does nothing.
PlaylistView::PlaylistView(std::shared_ptr<PlayerController> controller, Skin skin, WindowVisibility* visibility)
    : controller_(std::move(controller)),
      skin_(std::move(skin)),
      visibility_(visibility),
      pausedAt_(now()),
      self_(std::make_shared<PlaylistView*>(this)) {
  setGeometry(0, 0, 275, 232);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setMouseTracking(false);
  // A click in an inactive playlist window acts at once.
  setAttribute(Qt::WA_ShowWithoutActivating, false);

  beep = [] { QApplication::beep(); };
  popUpMenu = [this](QMenu& menu, QPoint at) { menu.exec(mapToGlobal(at)); };
  openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  std::weak_ptr<PlaylistView*> weak = self_;
  revealFile = [weak](const URL& url) {
    const URL folder = url.deletingLastPathComponent();
    showInFileManager(url.absoluteString(), [weak, folder] {
      if (auto self = weak.lock())
        if ((*self)->openURL) (*self)->openURL(QUrl(QString::fromStdString(folder.absoluteString())));
    });
  };

  // The order matters: playlistChanged() first prunes the selection and clamps the offset to the
  // new row count, and only then is the current row scrolled into view.
  controller_->playback().addObserver([weak](PlaybackEvent event) {
    auto self = weak.lock();
    if (!self) return;
    (*self)->playlistChanged();
    if (event == PlaybackEvent::currentChanged) (*self)->revealCurrent();
  });
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    // Remembers when the pause began, so that the blink starts with a visible second.
    if (event.kind == PlayerEvent::Kind::stateChanged && event.state == PlaybackState::paused)
      (*self)->pausedAt_ = now();
    (*self)->update();
  });
}

// Resetting self_ before the members go makes every weak pointer handed out by the view fail to
// lock from here on.
PlaylistView::~PlaylistView() { self_.reset(); }

void PlaylistView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
}

bool PlaylistView::event(QEvent* event) {
  // A new parent can mean a new window, which the timer has to learn about. timer() creates it if
  // there is none yet.
  if (event->type() == QEvent::ParentChange) {
    timer().windowChanged();
  } else if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    update();  // the frame shows whether the window is active
  }
  return QWidget::event(event);
}

// --- What plays and what is listed

const Playlist& PlaylistView::playlist() const { return controller_->playback().playlist(); }
std::size_t PlaylistView::count() const { return playlist().items().size(); }

// Anchor and cursor are stored as ids, which stay with their rows through sorting and moving; this
// turns one into its present row number, or nothing if no id is set.
std::optional<std::size_t> PlaylistView::indexOf(const std::optional<UUID>& id) const {
  if (!id) return std::nullopt;
  return playlist().index(*id);
}

PlaybackState PlaylistView::state() const { return controller_->source().state(); }
double PlaylistView::currentTime() const { return controller_->source().currentTime(); }
double PlaylistView::trackDuration() const { return controller_->source().duration(); }

bool PlaylistView::timeVisible() const {
  if (state() != PlaybackState::paused) return true;
  // While paused, even seconds since the pause show the time and odd ones hide it: after 0.6
  // seconds it is visible, after 1.2 hidden, after 2.0 visible again.
  return static_cast<long long>(std::floor(std::max(0.0, now() - pausedAt_))) % 2 == 0;
}

PlaylistLayout PlaylistView::layout() const {
  if (auto* window = dynamic_cast<const PlaylistWindow*>(this->window())) return window->layout();
  // Outside a playlist window a fixed layout stands in, so callers get a usable one even before
  // the view is placed.
  return PlaylistLayout(0, 4);
}

// Widget width over the layout's width: a 275 pixel layout shown 550 wide gives 2. A view of zero
// width yields 1, so the divisions by this factor elsewhere stay valid.
double PlaylistView::scaleFactor() const {
  const double s = width() / layout().size().width;
  return s > 0 ? s : 1;
}

bool PlaylistView::isShadedPlaylist() const {
  auto* window = dynamic_cast<const PlaylistWindow*>(this->window());
  return window && window->isShaded();
}

// A view without a parent is its own window() and does not count as being in an active window.
bool PlaylistView::isKeyWindow() const { return window() && window() != this && window()->isActiveWindow(); }

// Translates selected ids into row numbers. The shortcut for a full selection depends on
// playlistChanged() dropping ids that have left the list; a stale id would make the sizes match
// wrongly.
Playlist::IndexSet PlaylistView::selectedRows() const {
  Playlist::IndexSet rows;
  if (selection_.empty()) return rows;
  const auto& items = playlist().items();
  // Every selected id names a row and row ids are unique: as many ids as rows means all of them.
  if (selection_.size() == items.size()) {
    for (std::size_t i = 0; i < items.size(); ++i) rows.insert(rows.end(), i);
    return rows;
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    if (selection_.count(items[i].id())) rows.insert(rows.end(), i);
  return rows;
}

// --- Redraws

ViewTimer& PlaylistView::timer() {
  if (!timer_) {
    std::weak_ptr<PlaylistView*> weak = self_;
    timer_ = std::make_unique<ViewTimer>(*this, kTickSeconds, nullptr, [weak] {
      if (auto self = weak.lock()) (*self)->tick();
    }, visibility_);
  }
  return *timer_;
}

// Repaints only when the shown whole second or the blink changes.
void PlaylistView::tick() {
  const double t = currentTime();
  // An infinite or NaN time counts as second 0, since converting such a value to an integer is
  // undefined.
  std::vector<long long> signature{std::isfinite(t) ? static_cast<long long>(std::trunc(t)) : 0,
                                   timeVisible() ? 1 : 0};
  if (signature == lastTick_) return;
  lastTick_ = std::move(signature);
  if (isShadedPlaylist()) return update();
  // Only the small time of the bottom bar shows the playing time: six glyphs of 5 by 6.
  const Point at = layout().miniTime();
  const double s = scaleFactor();
  // The rectangle is rounded outwards and widened by one pixel, so fractional scales leave no
  // stale edge. With x at 10 and a scale of 1.5 it runs from 14 to 61.
  update(QRect(QPoint(int(std::floor(at.x * s)) - 1, int(std::floor(at.y * s)) - 1),
               QPoint(int(std::ceil((at.x + 30) * s)) + 1, int(std::ceil((at.y + 6) * s)) + 1)));
}

// Drops selected ids that left the playlist (one pass over the rows with hashed look-ups, so a
// large selection costs no more than the list), then re-clamps the offset.
void PlaylistView::playlistChanged() {
  if (!selection_.empty()) {
    const auto& items = playlist().items();
    if (items.empty()) {
      selection_.clear();
    } else {
      Playlist::IDSet kept;
      kept.reserve(std::min(selection_.size(), items.size()));
      for (const auto& item : items)
        if (selection_.count(item.id())) kept.insert(item.id());
      selection_ = std::move(kept);
    }
  }
  setScrollOffset(scrollOffset_);
}

void PlaylistView::revealCurrent() {
  // Scrolling during a drag would shift the rows under the pointer.
  if (drag_) return;
  const auto c = playlist().currentIndex();
  if (!c) return;
  const long long v = layout().visibleRows();
  const long long index = static_cast<long long>(*c);
  if (scrollOffset_ <= index && index < scrollOffset_ + v) return;
  // Puts the row near the middle: row 40 with 10 visible rows gives offset 35. Near either end the
  // clamp takes over.
  setScrollOffset(index - v / 2);
}

void PlaylistView::setScrollOffset(long long offset) {
  // The upper bound is kept at zero or more because std::clamp needs its bounds in order when the
  // list is shorter than the view. With 30 rows and 10 visible, the largest offset is 20.
  const long long most = std::max<long long>(0, static_cast<long long>(count()) - layout().visibleRows());
  scrollOffset_ = static_cast<int>(std::clamp<long long>(offset, 0, most));
  update();
}

// --- Selection model

void PlaylistView::selectAll() {
  selection_.clear();
  selection_.reserve(count());
  for (const auto& item : playlist().items()) selection_.insert(item.id());
  update();
}

// Removes the selected rows and leaves the cursor where the first of them was, so the keyboard can
// go on from there. Removing rows 1 and 3 of five puts it on the former row 2; if nothing follows,
// it goes to the last row, and an emptied list has no cursor.
void PlaylistView::deleteSelection() {
  const Playlist::IndexSet rows = selectedRows();
  if (rows.empty()) return update();
  const std::size_t first = *rows.begin();
  controller_->playback().remove(rows);
  const auto& items = playlist().items();
  if (first < items.size())
    cursor_ = items[first].id();
  else if (!items.empty())
    cursor_ = items.back().id();
  else
    cursor_.reset();
  anchor_ = cursor_;
  update();
}

// Moves the cursor to row t, clamped to the list. With extend and a valid anchor, the range
// between the two is selected and the anchor stays; otherwise the row becomes both the selection
// and the new anchor.
void PlaylistView::moveCursor(long long t, bool extend) {
  const long long n = static_cast<long long>(count());
  if (n == 0) return;
  t = std::clamp<long long>(t, 0, n - 1);
  const auto& items = playlist().items();
  cursor_ = items[static_cast<std::size_t>(t)].id();
  const auto a = indexOf(anchor_);
  if (extend && a) {
    const long long lo = std::min(static_cast<long long>(*a), t), hi = std::max(static_cast<long long>(*a), t);
    selection_.clear();
    for (long long i = lo; i <= hi; ++i) selection_.insert(items[static_cast<std::size_t>(i)].id());
  } else {
    anchor_ = cursor_;
    selection_ = {*cursor_};
  }
  if (t < scrollOffset_) setScrollOffset(t);
  const int v = layout().visibleRows();
  // Scrolls just far enough to make the row the last visible one: row 25 with 10 visible rows
  // gives offset 16.
  if (t >= scrollOffset_ + v) setScrollOffset(t - v + 1);
}

// Does not wait for playback to start; a failure is only logged. The index is passed on unchecked,
// so callers make sure it names a row.
void PlaylistView::playRow(std::size_t index) {
  startDetached(controller_->playback().play(static_cast<std::ptrdiff_t>(index)), [](std::exception_ptr error) {
    logError("Playing a playlist row failed: {}", errorText(error, "Unknown error"));
  });
}

// Must name the same actions as performStandardAction(), which silently ignores others.
bool PlaylistView::handlesStandardAction(std::string_view action) const {
  return action == "selectAll:" || action == "delete:";
}

void PlaylistView::performStandardAction(std::string_view action) {
  if (action == "selectAll:") selectAll();
  if (action == "delete:") deleteSelection();
}

}  // namespace ondrel
