/*
 * Draws the equalizer, full or shaded, and turns mouse input into changes to the player's
 * equalizer, volume and balance. A press finds the control under the pointer and records the
 * gesture in drag_; moves update it, and the release clears it and runs a button's action.
 * Painting reads drag_ too, to show what is held down. The view keeps no levels of its own: it
 * changes them on the player and reads them back from there when it paints. Hit tests and drawing
 * work in skin units, and factor() converts between those and widget pixels.
 */
#include "OndrelApp/Equalizer/EqualizerView.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Equalizer/EqualizerGraph.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Skin/Layout.h"
#include "OndrelCore/Skin/MainDisplay.h"
#include "OndrelCore/Skin/Sprite.h"

namespace ondrel {

namespace {

using Kind = EqualizerView::Control::Kind;
namespace EQ = Layout::Equalizer;

// These sizes are in skin units, so they hold at every window scale. kThumbSize is measured down
// the vertical sliders and kLevelThumb across the horizontal ones.
constexpr double kSkinWidth = 275;
constexpr double kThumbSize = 11;
constexpr double kLevelThumb = 3;

// Every kind but volume gets the balance geometry, so call it only for volume or balance.
const SliderGeometry& sliderGeometry(Kind kind) {
  return kind == Kind::volume ? SliderGeometry::shadeVolume : SliderGeometry::shadeBalance;
}

}  // namespace

EqualizerView::EqualizerView(std::shared_ptr<AudioPlayer> player, Skin skin, QWidget* parent)
    : QWidget(parent), skin_(std::move(skin)), player_(std::move(player)) {
  resize(275, 116);
  setFocusPolicy(Qt::ClickFocus);
  // The pointer turns null when the view is destroyed, so a player event that arrives later does
  // nothing.
  QPointer<EqualizerView> weak(this);
  // Volume and balance both arrive as volumeChanged; only the shaded strip shows them.
  player_->addObserver([weak](const PlayerEvent& event) {
    if (event.kind == PlayerEvent::Kind::volumeChanged && weak && weak->isShaded()) weak->update();
  });
}

EqualizerView::~EqualizerView() = default;

// A view 550 pixels wide gives 2. Zero width gives 1, because location() divides by this value.
double EqualizerView::factor() const { return width() > 0 ? width() / kSkinWidth : 1; }

// Inside a window that isn't a SkinWindow the view counts as unshaded, so it offers and paints the
// full face.
bool EqualizerView::isShaded() const {
  const auto* window = dynamic_cast<const SkinWindow*>(this->window());
  return window && window->isShaded();
}

void EqualizerView::shapeWindow() {
  auto* window = dynamic_cast<SkinWindow*>(this->window());
  if (!window) return;
  SkinWindow::Shapes shapes;
  const auto& all = skin_.shapes();
  // A region the skin doesn't define leaves its member of shapes as constructed.
  if (auto it = all.find(SkinRegion::Window::equalizer); it != all.end()) shapes.full = it->second;
  if (auto it = all.find(SkinRegion::Window::equalizerShade); it != all.end()) shapes.shaded = it->second;
  window->setShapes(std::move(shapes));
}

void EqualizerView::changeEvent(QEvent* event) {
  // window() can be a different one after a change of parent, so the skin's shapes are handed over
  // again.
  if (event->type() == QEvent::ParentChange) shapeWindow();
  QWidget::changeEvent(event);
}

Rect EqualizerView::rect(const Control& control) {
  switch (control.kind) {
    case Kind::close: return EQ::close;
    case Kind::shade: return EQ::shade;
    case Kind::on: return EQ::on;
    case Kind::autoButton: return EQ::autoButton;
    case Kind::presets: return EQ::presets;
    // The sign of the gain tells the three "all bands" controls apart: 12 picks plus12, -12 picks
    // minus12 and 0 picks zero.
    case Kind::allBands: return control.gain > 0 ? EQ::plus12 : control.gain < 0 ? EQ::minus12 : EQ::zero;
    // A slider without a band is the preamp. A band must be a valid index into EQ::bands, as it
    // isn't checked here.
    case Kind::slider: return control.band ? EQ::bands[std::size_t(*control.band)] : EQ::preamp;
    case Kind::volume: return Layout::EqualizerShade::volume;
    case Kind::balance: return Layout::EqualizerShade::balance;
  }
  return {};
}

// The first candidate that contains the point wins, so the order of the list decides where
// rectangles overlap. The shaded list leaves out what isn't painted there, so hidden sliders and
// buttons can't be hit.
std::optional<EqualizerView::Control> EqualizerView::control(Point p) const {
  std::vector<Control> candidates;
  if (isShaded()) {
    candidates = {Control::of(Kind::close), Control::of(Kind::shade), Control::of(Kind::volume),
                  Control::of(Kind::balance)};
  } else {
    for (int band = 0; band < 10; ++band) candidates.push_back(Control::slider(band));
    for (Kind kind : {Kind::close, Kind::shade, Kind::on, Kind::autoButton, Kind::presets})
      candidates.push_back(Control::of(kind));
    for (double gain : {12.0, 0.0, -12.0}) candidates.push_back(Control::allBands(gain));
    candidates.push_back(Control::slider(std::nullopt));
  }
  for (const Control& c : candidates)
    if (rect(c).contains(p)) return c;
  return std::nullopt;
}

// At factor 2 a click at pixel (434, 36) becomes (217, 18) in skin units, the corner where the
// presets button is painted.
Point EqualizerView::location(const QMouseEvent& event) const {
  const QPointF at = event.position();
  return {at.x() / factor(), at.y() / factor()};
}

void EqualizerView::mousePressEvent(QMouseEvent* event) { press(*event, 1); }
// Qt sends this event in place of the second press, so it has to go through press() as well, or
// every other click of a fast series on a button would be lost.
void EqualizerView::mouseDoubleClickEvent(QMouseEvent* event) { press(*event, 2); }

void EqualizerView::press(QMouseEvent& event, int clickCount) {
  if (event.button() != Qt::LeftButton) return;
  const Point p = location(event);
  const std::optional<Control> hit = control(p);
  // Sliders and levels take effect at the press itself, while buttons only record the gesture and
  // act on release.
  if (hit && hit->kind == Kind::slider) {
    beginSlider(hit->band, p);
  } else if (hit && (hit->kind == Kind::volume || hit->kind == Kind::balance)) {
    beginLevel(*hit, p);
  } else if (hit) {
    drag_ = Drag{Drag::Kind::button, *hit, true, 0};
  } else if (clickCount == 2 && EQ::titleBar.contains(p)) {
    // Cleared before onShade runs, so the release that follows the double click finds no gesture
    // and does nothing.
    drag_.reset();
    if (onShade) onShade();
  } else {
    // A press that hits no control moves the window, from any such point and not only from the
    // title bar.
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->beginUserDrag(event);
    drag_ = Drag{Drag::Kind::window, {}, false, 0};
  }
  update();
}

void EqualizerView::mouseMoveEvent(QMouseEvent* event) {
  // Set only by a left press that began a gesture, so moves with another button held are ignored.
  if (!drag_) return;
  const Point p = location(*event);
  switch (drag_->kind) {
    // Subtracting the grab offset turns the pointer's position into the thumb's top edge, so the
    // thumb keeps its place under the pointer.
    case Drag::Kind::slider: setSlider(drag_->control.band, p.y - drag_->grab); break;
    case Drag::Kind::level: setLevel(drag_->control, p.x - drag_->grab); break;
    case Drag::Kind::window:
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->continueUserDrag(*event);
      // Moving the window changes nothing the view paints, so the repaint below is skipped.
      return;
    // Sliding off a held button shows it released and sliding back presses it again; the last
    // value decides whether the release acts.
    case Drag::Kind::button: drag_->inside = rect(drag_->control).contains(p); break;
  }
  update();
}

void EqualizerView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !drag_) return;
  // Copied and cleared before anything runs, so that callbacks and repaints started by perform()
  // no longer see a held control.
  const Drag done = *drag_;
  drag_.reset();
  switch (done.kind) {
    case Drag::Kind::slider:
    // No text tells the listener that the slider movement is over.
    case Drag::Kind::level: sliderText(std::nullopt); break;
    case Drag::Kind::window:
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->endUserDrag();
      break;
    case Drag::Kind::button:
      if (done.inside) perform(done.control);
      break;
  }
  update();
}

void EqualizerView::perform(const Control& control) {
  // A copy: the cases that edit it must hand it back with setEqualizer(), or the change is lost.
  Equalizer eq = player_->equalizer();
  switch (control.kind) {
    case Kind::allBands:
      eq.setAllBands(control.gain);
      player_->setEqualizer(eq);
      break;
    case Kind::close:
      if (onClose) onClose();
      break;
    case Kind::shade:
      if (onShade) onShade();
      break;
    case Kind::on:
      eq.isEnabled = !eq.isEnabled;
      player_->setEqualizer(eq);
      break;
    case Kind::autoButton:
      eq.isAuto = !eq.isAuto;
      player_->setEqualizer(eq);
      break;
    case Kind::presets: {
      if (!presetsMenu) break;
      std::unique_ptr<QMenu> menu = presetsMenu();
      if (!menu) break;
      const double s = factor();
      // popup() returns while the menu is still open, so the unique_ptr must give it up here.
      // WA_DeleteOnClose then makes Qt delete it when it closes.
      QMenu* shown = menu.release();
      shown->setAttribute(Qt::WA_DeleteOnClose);
      // The menu opens 12 skin units below the top of the presets button, which is painted at
      // (217, 18). At factor 2 that is the widget's pixel (434, 60).
      shown->popup(mapToGlobal(QPointF(217 * s, 30 * s)).toPoint());
      break;
    }
    // These kinds do their work during the drag and are never recorded as button gestures.
    case Kind::slider:
    case Kind::volume:
    case Kind::balance: break;
  }
}

void EqualizerView::sliderText(std::optional<std::string> text) {
  if (onSliderText) onSliderText(std::move(text));
}

void EqualizerView::beginSlider(std::optional<int> band, Point p) {
  const Equalizer& eq = player_->equalizer();
  const double gain = band ? eq.bands.at(std::size_t(*band)) : eq.preamp;
  const double top = EQ::thumbOrigin(rect(Control::slider(band)), Equalizer::fraction(gain)).y;
  // A press on the thumb keeps its distance from the thumb's top: with the top at 40, a press at
  // 43 gives 3 and the thumb stays put. A press elsewhere on the track gives 5.5, which centres
  // the thumb on the pointer.
  const double grab = (top <= p.y && p.y <= top + kThumbSize) ? p.y - top : kThumbSize / 2;
  drag_ = Drag{Drag::Kind::slider, Control::slider(band), false, grab};
  setSlider(band, p.y - grab);
}

// Goes from thumb position to track fraction to gain, the reverse of what beginSlider() does to
// find the thumb. The status text shows the gain worked out here and isn't read back from the
// player.
void EqualizerView::setSlider(std::optional<int> band, double thumbTop) {
  const double gain = Equalizer::gain(EQ::fraction(rect(Control::slider(band)), thumbTop));
  Equalizer eq = player_->equalizer();
  if (band)
    eq.setBand(*band, gain);
  else
    eq.setPreamp(gain);
  player_->setEqualizer(eq);
  sliderText(EqualizerController::marqueeText(band, gain));
}

void EqualizerView::beginLevel(const Control& control, Point p) {
  // Balance runs from -1 to 1 and is mapped to the 0 to 1 that the thumb geometry takes: -0.5
  // becomes 0.25.
  const double value = control.kind == Kind::volume ? player_->volume() : (player_->balance() + 1) / 2;
  const double left = rect(control).minX() + sliderGeometry(control.kind).thumbX(value);
  // The same grab rule as in beginSlider(), but horizontal: a press off the thumb centres it with
  // an offset of 1.5.
  const double grab = (left <= p.x && p.x <= left + kLevelThumb) ? p.x - left : kLevelThumb / 2;
  drag_ = Drag{Drag::Kind::level, control, false, grab};
  setLevel(control, p.x - grab);
}

void EqualizerView::setLevel(const Control& control, double thumbLeft) {
  // The clamp pins the value at an end when the pointer is dragged beyond the track.
  const double f = std::clamp((thumbLeft - rect(control).minX()) / sliderGeometry(control.kind).travel(), 0.0, 1.0);
  if (control.kind == Kind::volume) {
    player_->setVolume(float(f));
    sliderText(MainDisplay::volumeText(player_->volume()));
  } else {
    // Maps the fraction back to -1 to 1: 0.7 gives 0.4, which is kept, while 0.6 gives 0.2 and is
    // set to 0. The text below reads the balance back from the player, so it reports the centred
    // value.
    const double b = 2 * f - 1;
    // A dead zone around the centre: anything closer than a quarter is centred.
    player_->setBalance(std::abs(b) < 0.25 ? 0.0f : float(b));
    sliderText(MainDisplay::balanceText(player_->balance()));
  }
}

void EqualizerView::paintEvent(QPaintEvent*) {
  QPainter context(this);
  clipToWindowShape(context, *this);
  // Without smoothing, enlarged skin pixels keep their hard edges.
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double s = factor();
  // From here on all coordinates are skin units, which lets the paint methods use fixed positions
  // at any size.
  context.scale(s, s);
  Painter painter(context, skin_);
  const bool active = window()->isActiveWindow();
  if (isShaded())
    paintShaded(painter, active);
  else
    paintFace(painter, active);
}

void EqualizerView::paintFace(Painter& painter, bool active) const {
  using S = Sprite::Equalizer;
  const Equalizer& eq = player_->equalizer();
  const auto pressed = [this](Kind kind) {
    // A button looks pressed only while the pointer is over it, which is also the condition for it
    // to act on release.
    return drag_ && drag_->kind == Drag::Kind::button && drag_->control.kind == kind && drag_->inside;
  };
  // Later sprites cover earlier ones, so the background comes first. Close and shade are drawn
  // only while pressed; otherwise the title bar sprite shows in their place.
  painter.sprite(S::background, {0, 0});
  painter.sprite(S::titleBar(active), {0, 0});
  if (pressed(Kind::close)) painter.sprite(S::closePressed, {264, 3});
  if (pressed(Kind::shade)) painter.sprite(Sprite::EqualizerShade::shadePressed, {254, 3});
  const auto toggle = [&](const ToggleSprites& set, bool on, bool down) {
    const ButtonSprites& b = on ? set.on : set.off;
    return down ? b.pressed : b.normal;
  };
  painter.sprite(toggle(S::on, eq.isEnabled, pressed(Kind::on)), {14, 18});
  painter.sprite(toggle(S::autoButton, eq.isAuto, pressed(Kind::autoButton)), {40, 18});
  painter.sprite(pressed(Kind::presets) ? S::presets.pressed : S::presets.normal, {217, 18});

  painter.sprite(S::graphBackground, {86, 17});
  painter.sprite(S::preampLine, {86, 17.0 + EqualizerGraph::preampRow(eq.preamp)});
  const std::vector<int> rows = EqualizerGraph::rows(eq.bands);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int cur = rows[k];
    // The first column has no left neighbour and uses its own row, which makes it one pixel high.
    const int prev = rows[k == 0 ? 0 : k - 1];
    painter.context.save();
    // Each column shows a one-pixel slice of the colour strip, from the previous row to this one,
    // so steep parts of the curve stay joined. Rows 5 then 9 clip to y 22 with height 5, covering
    // rows 5 to 9. The strip itself is always drawn from y 17, so a pixel's colour depends on its
    // row alone.
    painter.context.setClipRect(QRectF(88.0 + double(k), 17.0 + std::min(prev, cur), 1, std::abs(cur - prev) + 1),
                                Qt::IntersectClip);
    painter.sprite(S::graphLineColors, {88.0 + double(k), 17});
    // Drops this column's clip; clips intersect, so the next column would otherwise come out
    // empty.
    painter.context.restore();
  }

  const auto slider = [&](std::optional<int> band) {
    const Rect r = rect(Control::slider(band));
    const double f = Equalizer::fraction(band ? eq.bands.at(std::size_t(*band)) : eq.preamp);
    // The fraction picks one of the backgrounds 0 to 27: 0.5 gives 13.5, which rounds to 14.
    painter.sprite(S::sliderBackground(int(std::lround(27 * f))), r.origin());
    // Two empty bands compare equal, so this test covers the preamp as well.
    const bool held = drag_ && drag_->kind == Drag::Kind::slider && drag_->control.band == band;
    painter.sprite(held ? S::thumb.pressed : S::thumb.normal, EQ::thumbOrigin(r, f));
  };
  slider(std::nullopt);
  for (int band = 0; band < 10; ++band) slider(band);
}

void EqualizerView::paintShaded(Painter& painter, bool active) const {
  using S = Sprite::EqualizerShade;
  const auto pressed = [this](Kind kind) {
    return drag_ && drag_->kind == Drag::Kind::button && drag_->control.kind == kind && drag_->inside;
  };
  painter.sprite(S::background(active), {0, 0});
  if (pressed(Kind::shade)) painter.sprite(S::unshadePressed, {254, 3});
  if (pressed(Kind::close)) painter.sprite(S::closePressed, {264, 3});
  const double volume = player_->volume();
  // The same mapping as in beginLevel(). The left edges 61 and 164 below have to agree with the
  // rectangles used there, or a thumb would jump when it is grabbed.
  const double balance = (player_->balance() + 1) / 2;
  painter.sprite(S::volumeThumb(volume), {61.0 + SliderGeometry::shadeVolume.thumbX(volume), 4});
  painter.sprite(S::balanceThumb(balance), {164.0 + SliderGeometry::shadeBalance.thumbX(balance), 4});
}

}  // namespace ondrel
