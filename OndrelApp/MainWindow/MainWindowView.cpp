// The main window view's state, what it derives from what plays, its drawing and its redraw timer.
#include "OndrelApp/MainWindow/MainWindowView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Skin/Layout.h"
#include "OndrelCore/Skin/MainDisplay.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/SkinText.h"

#ifndef ONDREL_VERSION
#define ONDREL_VERSION ""
#endif

namespace ondrel {
namespace {

constexpr double kFaceWidth = 275;
// One scroll step moves the title by 5 skin pixels (drawInfo), so at 0.22 s a step it travels
// about 23 pixels a second.
constexpr double kMarqueeStepSeconds = 0.22;
// The longest title that stands still. ticksNeeded, signature and drawInfo all test against this
// one limit and must agree: if drawInfo scrolled a title that ticksNeeded took for still, the
// clock would rest and the title would freeze.
constexpr std::size_t kStillCharacters = 30;

// Monotonic time, so that setting the system clock neither jumps the title's scroll nor upsets the
// pause blink.
double now() { return Clock::monotonicSeconds(); }

QRect toQRect(const Rect& r) {
  return QRect(int(r.x * 1), int(r.y), int(r.width), int(r.height));
}

}  // namespace

// The order in the body matters. The visualizer has to exist before any layout, because
// layoutVisualizer and resizeEvent dereference it. The layout is then called by hand, since Qt
// holds back the resize event of a hidden widget until it is shown.
MainWindowView::MainWindowView(std::shared_ptr<PlayerController> controller, Skin skin, WindowVisibility* visibility)
    : controller_(std::move(controller)),
      skin_(std::move(skin)),
      visibility_(visibility),
      marquee_{std::string(), now()},
      pausedAt_(now()),
      self_(std::make_shared<MainWindowView*>(this)) {
  visualizer_ = new VisualizerView(controller_, skin_, this, visibility);
  setGeometry(0, 0, 275, 116);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setMouseTracking(false);
  layoutVisualizer();
  // The observers capture a weak pointer to a small shared cell that holds the view's address, not
  // the view itself. The controller is shared and may outlive the view; once the cell is gone,
  // lock() gives null and the callback does nothing.
  std::weak_ptr<MainWindowView*> weak = self_;
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    if (auto self = weak.lock()) (*self)->handle(event);
  });
  controller_->playback().addObserver([weak](PlaybackEvent) {
    if (auto self = weak.lock()) (*self)->update();
  });
}

// Empties the cell first, so that callbacks arriving during the rest of the destruction find no
// view. The visualizer is not deleted here: it is a child widget, and the QWidget destructor
// deletes it.
MainWindowView::~MainWindowView() { self_.reset(); }

// The moment of the pause is noted before the repaint is asked for, because timeVisible counts the
// blink from it: the digits thus start a pause visible.
void MainWindowView::handle(const PlayerEvent& event) {
  if (event.kind == PlayerEvent::Kind::stateChanged && event.state == PlaybackState::paused) pausedAt_ = now();
  update();
}

// The visualizer keeps its own copy of the skin for its palette, so it has to be told separately.
// Its backdrop needs no call here: the full repaint asked for above draws it again.
void MainWindowView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
  visualizer_->setSkin(skin_);
  updateOutline();
}

// Acts only when the view is the content of a SkinWindow; in another window, or in none, there is
// no outline to set. A shape the skin lacks keeps the default of Shapes. The outline is computed
// again on a new skin and on a new parent, the two events that can invalidate it.
void MainWindowView::updateOutline() {
  auto* window = dynamic_cast<SkinWindow*>(this->window());
  if (!window || window->contentView() != this) return;
  SkinWindow::Shapes shapes;
  const auto& all = skin_.shapes();
  if (auto it = all.find(SkinRegion::Window::main); it != all.end()) shapes.full = it->second;
  if (auto it = all.find(SkinRegion::Window::mainShade); it != all.end()) shapes.shaded = it->second;
  window->setShapes(std::move(shapes));
}

bool MainWindowView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    timer().windowChanged();
    // Qt sends ParentChange only to the widget that was moved, not to its children, so the
    // visualizer's timer would not learn of the new window without this call.
    visualizer_->windowChanged();
    updateOutline();
  } else if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    update();  // the title bar shows whether the window is active
  }
  return QWidget::event(event);
}

// Creates the timer at first use, when self_ is already set. The first closure decides whether the
// clock runs, the second is its beat of 0.05 s; both go through the weak cell like the observers.
// Callers use timer().update() to have the need for ticks judged again.
ViewTimer& MainWindowView::timer() {
  if (!timer_) {
    std::weak_ptr<MainWindowView*> weak = self_;
    timer_ = std::make_unique<ViewTimer>(
        *this, 0.05,
        [weak] {
          auto self = weak.lock();
          return self && (*self)->ticksNeeded();
        },
        [weak] {
          if (auto self = weak.lock()) (*self)->tick();
        },
        visibility_);
  }
  return *timer_;
}

// --- What plays

PlaybackState MainWindowView::state() const { return controller_->source().state(); }
const std::optional<TrackInfo>& MainWindowView::track() const { return controller_->source().track(); }
double MainWindowView::currentTime() const { return controller_->source().currentTime(); }
double MainWindowView::duration() const { return controller_->source().duration(); }

// False as well when the view sits in no window or in one that is not a MainWindow, so the view
// then draws its full face.
bool MainWindowView::isShadedMain() const {
  auto* window = dynamic_cast<const MainWindow*>(this->window());
  return window && window->isShaded();
}

bool MainWindowView::isDoubleSizeMain() const {
  auto* window = dynamic_cast<const MainWindow*>(this->window());
  return window && window->isDoubleSize();
}

// Widget pixels per skin pixel: a width of 550 gives 2. A width of zero gives 1, so that the
// painter is never given a scale of zero.
double MainWindowView::scaleFactor() const {
  const double s = width() / kFaceWidth;
  return s > 0 ? s : 1;
}

// Remaining time stops at zero when the position runs past the duration: 200 s long at 185 s shows
// 15, at 201 s shows 0.
double MainWindowView::shownTime() const {
  if (!showsRemainingTime) return currentTime();
  return std::max(0.0, duration() - currentTime());
}

bool MainWindowView::timeVisible() const {
  if (state() != PlaybackState::paused) return true;
  return static_cast<long long>(std::floor(std::max(0.0, now() - pausedAt_))) % 2 == 0;
}

bool MainWindowView::positionEnabled() const { return track().has_value() && state() != PlaybackState::stopped; }

// A preview, when set, wins over the real position. Otherwise 60 s of 240 s gives 0.25, and an
// unknown or zero duration gives 0 instead of a division by zero.
double MainWindowView::positionFraction() const {
  if (positionPreview_) return *positionPreview_;
  const double d = duration();
  return d > 0 ? currentTime() / d : 0;
}

// Built once and returned by reference for the life of the program. An empty version leaves the
// name alone, without a trailing space.
const std::string& MainWindowView::idleText() {
  static const std::string text = std::string(ONDREL_VERSION).empty() ? std::string("Ondrel")
                                                                        : std::string("Ondrel ") + ONDREL_VERSION;
  return text;
}

// The first text present wins: the one set by a drag, then the overlay, then the track's title
// with its playlist number if it has one, then the source's placeholder, and last the idle text.
std::string MainWindowView::marqueeText() const {
  if (dragText_) return *dragText_;
  if (overlayText_) return *overlayText_;
  const ActiveSourceInterface& source = controller_->source();
  if (const auto& t = track()) {
    std::optional<std::int64_t> number;
    if (auto n = source.playlistNumber()) number = static_cast<std::int64_t>(*n);
    return MainDisplay::marqueeTitle(*t, number);
  }
  return source.placeholderText().value_or(idleText());
}

// Counts scroll steps since this text first appeared. Although const, it restarts the mutable
// marquee_ whenever the text differs from the last one asked about, so a title that returns after
// an overlay scrolls from its beginning. The small addend keeps a quotient that rounding left just
// under a whole number from losing a step: 11 s must give 50, not 49.
long long MainWindowView::marqueeStep(const std::string& text) const {
  if (text != marquee_.text) marquee_ = {text, now()};
  return static_cast<long long>(std::floor((now() - marquee_.start) / kMarqueeStepSeconds + 1e-9));
}

// A button looks pressed only while the pointer that pressed it is still over it; dragging off
// shows it released, and back on shows it pressed again.
bool MainWindowView::pressed(Control control) const {
  return drag_ && drag_->kind == Drag::Kind::button && drag_->control == control && drag_->inside;
}

// Position and size are rounded to whole widget pixels each on their own. The size class is passed
// on along with the geometry, because it decides the grid that the visualizer computes.
void MainWindowView::layoutVisualizer() {
  const double s = scaleFactor();
  const bool shaded = isShadedMain();
  visualizer_->setSize(shaded ? VisualizerSize::shade : VisualizerSize::full);
  const Rect r = shaded ? Layout::MainShade::visualizer : Layout::Main::visualizer;
  visualizer_->setGeometry(int(std::lround(r.x * s)), int(std::lround(r.y * s)), int(std::lround(r.width * s)),
                           int(std::lround(r.height * s)));
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
  layoutVisualizer();
  QWidget::resizeEvent(event);
}

// Stopped, with a local title that stands still, nothing on the face moves by itself: every
// change then comes with a repaint (which asks again), so the clock may rest. A source whose texts
// change without an event (a plugin) keeps the clock running.
bool MainWindowView::ticksNeeded() const {
  if (state() != PlaybackState::stopped || !controller_->source().announcesChanges()) return true;
  // A drag or overlay text is drawn without scrolling, and the shaded strip has no title at all,
  // so while stopped none of them needs the clock.
  if (dragText_ || overlayText_ || isShadedMain()) return false;
  return skintext::characterCount(marqueeText()) > kStillCharacters;
}

MainWindowView::Signature MainWindowView::signature() const {
  // Asked for even when the title stands still, so that marquee_ follows each change of text; the
  // step itself is then reported as 0, and its advance causes no repaint.
  const std::string t = marqueeText();
  const long long n = marqueeStep(t);
  const bool shaded = isShadedMain();
  const SliderGeometry& g = shaded ? SliderGeometry::shadePosition : SliderGeometry::position;
  const bool still = dragText_ || overlayText_ || skintext::characterCount(t) <= kStillCharacters || shaded;
  const double time = currentTime();
  // A time that is not finite counts as second 0, because converting it to an integer would be
  // undefined. The thumb is compared by pixel rather than by fraction, so a long track does not
  // repaint the slider at every tick.
  return Signature{state(), std::isfinite(time) ? static_cast<long long>(std::trunc(time)) : 0,
                   g.thumbX(positionFraction()), timeVisible(), still ? 0 : n};
}

// Only the parts of the face that changed are drawn again: the clock's digits, the position
// thumb, the title's scroll step. A change of state (or the small shaded face) redraws it whole.
void MainWindowView::tick() {
  const Signature signature = this->signature();
  if (lastSignature_ != signature) {
    const std::optional<Signature> last = std::exchange(lastSignature_, signature);
    const bool shaded = isShadedMain();
    if (!last || last->state != signature.state || shaded) {
      update();
    } else {
      // Both corners of this QRect are inclusive. At scale 1, x 10 with width 5 covers pixels 10
      // to 14, and the result runs from 9 to 15. Rounding outwards keeps partly covered pixels at
      // scales that are not whole.
      const double s = scaleFactor();
      // The face's rectangle in widget pixels, a pixel wider on every side.
      const auto area = [s](const Rect& r) {
        return QRect(QPoint(int(std::floor(r.x * s)) - 1, int(std::floor(r.y * s)) - 1),
                     QPoint(int(std::ceil((r.x + r.width) * s)), int(std::ceil((r.y + r.height) * s))));
      };
      QRegion changed;
      // The time with its minus sign, left of the digits.
      if (last->second != signature.second || last->blink != signature.blink)
        changed += area(Rect{Layout::Main::minusEx.x, Layout::Main::time.y,
                             Layout::Main::time.x + Layout::Main::time.width - Layout::Main::minusEx.x,
                             Layout::Main::time.height});
      if (last->thumb != signature.thumb) changed += area(Layout::Main::position);
      if (last->marqueeStep != signature.marqueeStep) changed += area(Layout::Main::marquee);
      update(changed);
    }
  }
  // Runs even when nothing changed, so that the clock can come to rest once ticksNeeded turns
  // false.
  timer().update();
}

// --- Drawing

void MainWindowView::paintEvent(QPaintEvent* event) {
  ++paints_;
  paintedRegion_ = event->region();
  // A paint of the whole face (its outline and the visualizer's own area aside) shows what the
  // clock would look for: its next tick then repaints only for a change after this one.
  if (event->rect().contains(rect())) lastSignature_ = signature();
  QPainter context(this);
  clipToWindowShape(context, *this);
  drawWindow(context);
  // Whatever changes the face under the visualizer also repaints the window around it, so the
  // backdrop is drawn again with such a paint (the visualizer's own area is left out of it: it is
  // opaque). A paint of the clock, the thumb or the title alone leaves it as it is.
  const QRect around = visualizer_->geometry().adjusted(-1, -1, 1, 1);
  if (!visualizer_->hasBackdrop() ||
      std::any_of(event->region().begin(), event->region().end(), [&](const QRect& r) { return r.intersects(around); }))
    renderVisualizerBackdrop();
  // Whatever changed the face may make it move by itself (or stand still) from now on.
  timer().update();
}

// The image is made in device pixels: an area of 80 by 20 at ratio 1.5 becomes 120 by 30. With the
// ratio set on it, drawing still uses widget coordinates. If the area is empty or the image cannot
// be made, the visualizer keeps the backdrop it had.
void MainWindowView::renderVisualizerBackdrop() {
  const QRect area = visualizer_->geometry();
  if (area.isEmpty()) return;
  const qreal ratio = devicePixelRatioF();
  QImage backdrop((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (backdrop.isNull()) return;
  backdrop.setDevicePixelRatio(ratio);
  backdrop.fill(Qt::transparent);
  {
    QPainter context(&backdrop);
    // Moves the visualizer's corner to the image's origin. It comes before drawWindow applies its
    // scale, so the shift is in widget pixels.
    context.translate(-area.topLeft());
    drawWindow(context);
  }
  visualizer_->setBackdrop(std::move(backdrop));
}

// The face or the shade at the window's scale, in whole skin pixels.
void MainWindowView::drawWindow(QPainter& context) const {
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double s = scaleFactor();
  context.scale(s, s);
  Painter painter(context, skin_);
  if (isShadedMain())
    drawShade(painter);
  else
    drawFace(painter);
}

// Sprites are painted from back to front in skin pixels: the background first, then the title bar
// and the controls over it. The helpers pick a sprite by reference, pressed or normal, and for
// toggles first by on or off.
void MainWindowView::drawFace(Painter& painter) const {
  auto button = [&](const ButtonSprites& sprites, Control control) -> const Sprite& {
    return pressed(control) ? sprites.pressed : sprites.normal;
  };
  auto toggle = [&](const ToggleSprites& sprites, bool on, Control control) -> const Sprite& {
    return button(on ? sprites.on : sprites.off, control);
  };
  const bool active = window() && window()->isActiveWindow();
  painter.sprite(Sprite::Main::background, {0, 0});
  painter.sprite(active ? Sprite::TitleBar::active : Sprite::TitleBar::inactive, {0, 0});
  painter.sprite(button(Sprite::TitleBar::options, Control::options), {6, 3});
  painter.sprite(button(Sprite::TitleBar::minimize, Control::minimize), {244, 3});
  painter.sprite(button(Sprite::TitleBar::shade, Control::shade), {254, 3});
  painter.sprite(button(Sprite::TitleBar::close, Control::close), {264, 3});

  painter.sprite(Sprite::TitleBar::clutterBar, Layout::Main::clutterBar);
  if (pressed(Control::clutterO)) painter.sprite(Sprite::TitleBar::clutterO, {10, 25});
  // The letters A and D also stay lit while their mode is on, the others only while pressed. The
  // hooks such as isAlwaysOnTop are called unchecked, so they must hold a function; their defaults
  // answer false.
  if (isAlwaysOnTop() || pressed(Control::clutterA)) painter.sprite(Sprite::TitleBar::clutterA, {10, 33});
  if (pressed(Control::clutterI)) painter.sprite(Sprite::TitleBar::clutterI, {10, 40});
  if (isDoubleSizeMain() || pressed(Control::clutterD)) painter.sprite(Sprite::TitleBar::clutterD, {10, 47});
  if (pressed(Control::clutterV)) painter.sprite(Sprite::TitleBar::clutterV, {10, 55});

  switch (state()) {
    case PlaybackState::playing:
      painter.sprite(Sprite::PlayState::playing, Layout::Main::playState);
      painter.sprite(Sprite::PlayState::synced, Layout::Main::workIndicator);
      break;
    case PlaybackState::paused: painter.sprite(Sprite::PlayState::paused, Layout::Main::playState); break;
    case PlaybackState::stopped: painter.sprite(Sprite::PlayState::stopped, Layout::Main::playState); break;
  }
  drawTime(painter);
  drawInfo(painter);
  drawSliders(painter);

  painter.sprite(toggle(Sprite::Toggles::equalizer, isEqualizerVisible(), Control::equalizer), {219, 58});
  painter.sprite(toggle(Sprite::Toggles::playlist, isPlaylistVisible(), Control::playlist), {242, 58});
  painter.sprite(button(Sprite::Transport::previous, Control::previous), {16, 88});
  painter.sprite(button(Sprite::Transport::play, Control::play), {39, 88});
  painter.sprite(button(Sprite::Transport::pause, Control::pause), {62, 88});
  painter.sprite(button(Sprite::Transport::stop, Control::stop), {85, 88});
  painter.sprite(button(Sprite::Transport::next, Control::next), {108, 88});
  painter.sprite(button(Sprite::Transport::eject, Control::eject), {136, 89});
  const Playback& playback = controller_->playback();
  painter.sprite(toggle(Sprite::Toggles::shuffle, playback.shuffle(), Control::shuffle), {164, 89});
  painter.sprite(toggle(Sprite::Toggles::repeatButton, playback.repeatMode() != Playlist::RepeatMode::off,
                        Control::repeatToggle),
                 {210, 89});
}

void MainWindowView::drawTime(Painter& painter) const {
  if (state() == PlaybackState::stopped || !timeVisible()) return;
  // A skin with the extended digit sheet has its own minus and blank cells, at another place than
  // the plain ones; sheet and position must therefore be chosen together.
  const bool extended = skin_.provides(SkinSheet::numsEx);
  if (showsRemainingTime)
    painter.sprite(extended ? Sprite::DigitsEx::minus : Sprite::Digits::minus,
                   extended ? Layout::Main::minusEx : Layout::Main::minus);
  else
    painter.sprite(extended ? Sprite::DigitsEx::blank : Sprite::Digits::noMinus,
                   extended ? Layout::Main::minusEx : Layout::Main::minus);
  const auto digits = MainDisplay::timeDigits(shownTime());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const Sprite cell = extended ? Sprite::DigitsEx::digit(digits[i]) : Sprite::Digits::digit(digits[i]);
    painter.sprite(cell, {Layout::Main::timeDigitX[i], 26});
  }
}

void MainWindowView::drawInfo(Painter& painter) const {
  QPainter& context = painter.context;
  context.save();
  // Intersecting keeps the clip to the window's outline in force while the title is confined to
  // its box; the restore below lifts only the title's part.
  context.setClipRect(toQRect(Layout::Main::marquee), Qt::IntersectClip);
  const std::string t = marqueeText();
  const long long n = marqueeStep(t);
  const std::size_t count = skintext::characterCount(t);
  if (dragText_ || overlayText_ || count <= kStillCharacters) {
    std::string padded = t;
    // Pads to 31 characters, counted as characters and not bytes: a title of 20 gets 11 spaces.
    if (count < 31) padded.append(31 - count, ' ');
    painter.text(padded, {111, 27});
  } else {
    // Two copies, one text width apart, make the scroll endless. With 45 characters including the
    // separator, w is 225; at step 50, o is 250 % 225 = 25, so the copies start at 86 and 311, and
    // the second follows as the first leaves.
    const std::string u = t + std::string(MainDisplay::marqueeSeparator);
    const long long w = 5 * static_cast<long long>(skintext::characterCount(u));
    const long long o = (5 * n) % w;
    painter.text(u, {111.0 - double(o), 27});
    painter.text(u, {111.0 - double(o) + double(w), 27});
  }
  context.restore();

  const auto& tr = track();
  // Checking the track here is what makes the dereferences below valid. With nothing live the
  // channel count is 0, and both the mono and the stereo sign are drawn unlit.
  const bool live = state() != PlaybackState::stopped && tr.has_value();
  if (live) {
    if (tr->bitrate() > 0) painter.text(MainDisplay::kbps(tr->bitrate()), {111, 43});
    painter.text(MainDisplay::khz(tr->sampleRate()), {156, 43});
  }
  const int channels = live ? static_cast<int>(tr->channels()) : 0;
  painter.sprite(channels == 1 ? Sprite::Channels::monoOn : Sprite::Channels::monoOff, Layout::Main::mono);
  painter.sprite(channels >= 2 ? Sprite::Channels::stereoOn : Sprite::Channels::stereoOff, Layout::Main::stereo);
}

void MainWindowView::drawSliders(Painter& painter) const {
  const AudioPlayer& player = controller_->playback().player();
  const bool held = drag_ && drag_->kind == Drag::Kind::slider;
  // Unlike a button, a held thumb stays pressed wherever the pointer goes, so `inside` is not
  // consulted.
  auto thumb = [&](const ButtonSprites& sprites, Control control) -> const Sprite& {
    return held && drag_->control == control ? sprites.pressed : sprites.normal;
  };
  const float v = player.volume();
  painter.sprite(Sprite::Volume::background(MainDisplay::volumeFrame(v)), {107, 57});
  painter.sprite(thumb(Sprite::Volume::thumb, Control::volume), {107.0 + SliderGeometry::volume.thumbX(v), 58});
  const float b = player.balance();
  painter.sprite(Sprite::Balance::background(MainDisplay::balanceFrame(b)), {177, 57});
  // Maps the balance from -1..1 to the slider's 0..1: centre 0 gives 0.5, and -0.5 gives 0.25.
  painter.sprite(thumb(Sprite::Balance::thumb, Control::balance),
                 {177.0 + SliderGeometry::balance.thumbX((double(b) + 1) / 2), 58});
  painter.sprite(Sprite::Position::background, {16, 72});
  if (positionEnabled())
    painter.sprite(thumb(Sprite::Position::thumb, Control::position),
                   {16.0 + SliderGeometry::position.thumbX(positionFraction()), 72});
}

// The shade button keeps its control but takes the sprite for unfolding, since a click here brings
// the face back.
void MainWindowView::drawShade(Painter& painter) const {
  auto button = [&](const ButtonSprites& sprites, Control control) -> const Sprite& {
    return pressed(control) ? sprites.pressed : sprites.normal;
  };
  const bool active = window() && window()->isActiveWindow();
  painter.sprite(Sprite::MainShade::background(active), {0, 0});
  painter.sprite(button(Sprite::TitleBar::options, Control::options), {6, 3});
  painter.sprite(button(Sprite::TitleBar::minimize, Control::minimize), {244, 3});
  painter.sprite(button(Sprite::MainShade::unshade, Control::shade), {254, 3});
  painter.sprite(button(Sprite::TitleBar::close, Control::close), {264, 3});
  // One glyph for the sign and four for the digits. They start blank and are drawn in any case, so
  // a stopped player or the hidden half of the blink shows spaces.
  std::array<std::string, 5> glyphs{" ", " ", " ", " ", " "};
  if (state() != PlaybackState::stopped && timeVisible()) {
    glyphs[0] = showsRemainingTime ? "-" : " ";
    const auto digits = MainDisplay::timeDigits(shownTime());
    for (std::size_t i = 0; i < 4; ++i) glyphs[i + 1] = std::to_string(digits[i]);
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) painter.text(glyphs[i], {Layout::MainShade::timeGlyphX[i], 4});
  painter.sprite(Sprite::MainShade::positionBackground, {226, 4});
  if (positionEnabled()) {
    const double f = positionFraction();
    painter.sprite(Sprite::MainShade::positionThumb(f), {226.0 + SliderGeometry::shadePosition.thumbX(f), 4});
  }
}

}  // namespace ondrel
