/*
 * Computes and paints the small spectrum or oscilloscope picture, and offers the menu that sets it
 * up. A timer calls for frames; each one turns the player's samples into a grid of palette indexes
 * kept in pixels_, and painting later turns that grid into an image over the backdrop supplied by
 * the main window. The grid also decides whether the timer goes on, so bars can still fall after
 * the music stops. Changes of options or size go through one routine that brings analyser, grid
 * and timer back into line.
 */
#include "OndrelApp/MainWindow/VisualizerView.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelApp/Windows/SkinWindow.h"

namespace ondrel {
namespace {

constexpr std::int64_t kSampleCount = 1024;

// Stands in for the player's samples when no music plays; it is shared and never changed, so an
// idle frame allocates no samples.
const std::vector<float>& silence() {
  static const std::vector<float> samples(kSampleCount, 0.0f);
  return samples;
}

const char* falloffTitle(SpectrumAnalyzer::Falloff falloff) {
  switch (falloff) {
    case SpectrumAnalyzer::Falloff::slower: return "Slowest";
    case SpectrumAnalyzer::Falloff::slow: return "Slow";
    case SpectrumAnalyzer::Falloff::moderate: return "Moderate";
    case SpectrumAnalyzer::Falloff::fast: return "Fast";
    // The last case leaves the switch for the return below it, so that every path returns a title.
    case SpectrumAnalyzer::Falloff::faster: break;
  }
  return "Fastest";
}

}  // namespace

// Only a change of state can start or stop the need for frames, so other events are dropped before
// the view is even looked up. apply() comes last because it creates the timer, whose closures need
// self_.
VisualizerView::VisualizerView(std::shared_ptr<PlayerController> controller, Skin skin, QWidget* parent,
                               WindowVisibility* visibility)
    : QWidget(parent),
      controller_(std::move(controller)),
      skin_(std::move(skin)),
      visibility_(visibility),
      self_(std::make_shared<VisualizerView*>(this)) {
  std::weak_ptr<VisualizerView*> weak = self_;
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::stateChanged) return;
    if (auto self = weak.lock()) (*self)->timer().update();
  });
  apply();
}

VisualizerView::~VisualizerView() { self_.reset(); }

// Does not call onOptionsChange: that hook reports only changes made in the view itself, by a
// click or the menu.
void VisualizerView::setOptions(const VisualizerOptions& options) {
  options_ = options;
  apply();
}

void VisualizerView::setSize(VisualizerSize size) {
  // The window's layout calls this at each resize. Without the early return each of them would
  // throw away the analyser's falling bars and the picture.
  if (size == size_) return;
  size_ = size;
  // A fresh analyser has lost the band and falloff settings, which apply() puts back. The old grid
  // is dropped because its cells are laid out for the former width.
  analyzer_ = SpectrumAnalyzer(size);
  pixels_.reset();
  apply();
}

void VisualizerView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
}

bool VisualizerView::musicPlays() const { return controller_->source().state() == PlaybackState::playing; }

// Music alone is not the test: while a picture is still up, frames must go on until the bars have
// fallen and frame() clears it.
bool VisualizerView::isNeeded() const {
  return options_.mode != VisualizerOptions::Mode::off && (musicPlays() || pixels_.has_value());
}

ViewTimer& VisualizerView::timer() {
  if (!timer_) {
    std::weak_ptr<VisualizerView*> weak = self_;
    timer_ = std::make_unique<ViewTimer>(
        *this, 1.0 / 60,
        [weak] {
          auto self = weak.lock();
          return self && (*self)->isNeeded();
        },
        [weak] {
          if (auto self = weak.lock()) (*self)->frame();
        },
        visibility_);
  }
  return *timer_;
}

// Copies the options into the analyser and has the timer judge its need again. Turning the mode
// off drops the grid first, since isNeeded and the repaint both read it.
void VisualizerView::apply() {
  analyzer_.wideBands = options_.wideBands;
  analyzer_.barFalloff = options_.barFalloff;
  analyzer_.peakFalloff = options_.peakFalloff;
  if (options_.mode == VisualizerOptions::Mode::off) pixels_.reset();
  timer().update();
  update();
}

// A frame whose picture equals the one shown (the analyser at rest, a scope that stands still)
// repaints nothing.
void VisualizerView::frame() {
  const bool plays = musicPlays();
  std::vector<float> live;
  if (plays) live = controller_->playback().player().visualizerSamples(kSampleCount);
  // Silence lets the analyser's bars and peaks sink by its own falloff instead of vanishing at
  // once. The vector `live` is declared outside the branch because this reference may point to it.
  const std::vector<float>& samples = plays ? live : silence();
  std::optional<VisualizerRenderer::Grid> next;
  switch (options_.mode) {
    case VisualizerOptions::Mode::analyzer: {
      const auto columns = analyzer_.update(samples);
      const bool moving = std::any_of(columns.begin(), columns.end(),
                                      [](const auto& c) { return c.bar != 0 || c.peak.has_value(); });
      // Once the music has stopped and no bar or peak is left, `next` stays empty. That clears
      // pixels_, and the timer update below then finds no more need for frames.
      if (plays || moving) next = VisualizerRenderer::analyzer(columns, options_, size_);
      break;
    }
    case VisualizerOptions::Mode::oscilloscope:
      if (plays) next = VisualizerRenderer::oscilloscope(Oscilloscope::columns(samples, options_.scopeStyle, size_), size_);
      break;
    case VisualizerOptions::Mode::off: break;
  }
  // Compared before the move, which empties `next` of its content. The timer is asked after it,
  // because isNeeded reads the new pixels_.
  const bool changed = next != pixels_;
  pixels_ = std::move(next);
  timer().update();
  if (changed) update();
}

QImage VisualizerView::image(const VisualizerRenderer::Grid& pixels, VisualizerSize size,
                             const std::vector<PlaylistStyle::RGB>& palette) {
  const int w = ondrel::width(size);
  const int h = ondrel::height(size);
  QImage picture(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (picture.isNull()) return picture;
  picture.fill(Qt::transparent);
  for (int y = 0; y < h; ++y) {
    uchar* row = picture.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // The grid is stored row by row: with a width of 10, x 3 in row 2 is cell 23. Cells that are
      // missing, empty or outside the palette stay transparent.
      const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
      if (i >= pixels.size() || !pixels[i]) continue;
      const std::int64_t index = *pixels[i];
      if (index < 0 || index >= std::int64_t(palette.size())) continue;
      const auto& c = palette[std::size_t(index)];
      // This format stores its bytes as red, green, blue, alpha on every platform. With alpha 255
      // the premultiplied colour equals the plain one.
      row[4 * x] = c.red;
      row[4 * x + 1] = c.green;
      row[4 * x + 2] = c.blue;
      row[4 * x + 3] = 255;
    }
  }
  return picture;
}

void VisualizerView::setBackdrop(QImage backdrop) {
  // With a backdrop the view fills its whole area, so Qt need not paint the window beneath it for
  // each frame. Without one the promise would be false and is withdrawn.
  setAttribute(Qt::WA_OpaquePaintEvent, !backdrop.isNull());
  // Compares the images' content. The window may hand over an identical picture after many of its
  // paints, and each would otherwise cost a repaint here.
  if (backdrop == backdrop_) return;
  backdrop_ = std::move(backdrop);
  update();
}

void VisualizerView::paintEvent(QPaintEvent*) {
  ++paints_;
  const QImage picture = pixels_ ? image(*pixels_, size_, skin_.visColors()) : QImage();
  if (picture.isNull() && backdrop_.isNull()) return;
  QPainter painter(this);
  clipToWindowShape(painter, *this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Without a picture only the window's own artwork shows here.
  if (!backdrop_.isNull()) {
    // Source mode replaces the pixels, transparent ones included, so nothing of the previous frame
    // shines through; the picture is then blended over it as usual.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), backdrop_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  // Stretches the grid's picture to the widget without smoothing, so its cells stay sharp at a
  // larger window scale.
  if (!picture.isNull()) painter.drawImage(rect(), picture);
}

void VisualizerView::windowChanged() { timer().windowChanged(); }

bool VisualizerView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) timer().windowChanged();
  return QWidget::event(event);
}

// The way for changes made by the user: the edit is applied first, so the hook is given options
// that are already in force.
void VisualizerView::change(const std::function<void(VisualizerOptions&)>& edit) {
  edit(options_);
  apply();
  if (onOptionsChange) onOptionsChange(options_);
}

void VisualizerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  change([](VisualizerOptions& o) { o.mode = VisualizerOptions::next(o.mode); });
}

void VisualizerView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeMenu();
  // The menu has no parent and popup() returns at once, so the menu deletes itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// The caller owns the menu, while submenus and items belong to it through their parents. The check
// marks show the options at the time of building; an edit works on the options current when the
// item is chosen, and does nothing if the view is gone.
QMenu* VisualizerView::makeMenu() {
  auto* menu = new QMenu("Visualization");
  std::weak_ptr<VisualizerView*> weak = self_;
  auto leaf = [&](QMenu* sub, const char* title, bool checked, std::function<void(VisualizerOptions&)> edit) {
    auto* item = new ClosureMenuItem(title, [weak, edit = std::move(edit)] {
      if (auto self = weak.lock()) (*self)->change(edit);
    }, sub);
    item->setCheckable(true);
    item->setChecked(checked);
    sub->addAction(item);
  };
  auto submenu = [&](const char* title) {
    auto* sub = new QMenu(title, menu);
    menu->addMenu(sub);
    return sub;
  };
  using Mode = VisualizerOptions::Mode;
  using Coloring = VisualizerOptions::Coloring;
  using Style = Oscilloscope::Style;
  const VisualizerOptions& o = options_;

  QMenu* mode = submenu("Mode");
  leaf(mode, "Spectrum Analyzer", o.mode == Mode::analyzer, [](auto& v) { v.mode = Mode::analyzer; });
  leaf(mode, "Oscilloscope", o.mode == Mode::oscilloscope, [](auto& v) { v.mode = Mode::oscilloscope; });
  leaf(mode, "Off", o.mode == Mode::off, [](auto& v) { v.mode = Mode::off; });

  QMenu* analyzer = submenu("Analyzer Options");
  leaf(analyzer, "Normal Style", o.coloring == Coloring::normal, [](auto& v) { v.coloring = Coloring::normal; });
  leaf(analyzer, "Fire Style", o.coloring == Coloring::fire, [](auto& v) { v.coloring = Coloring::fire; });
  leaf(analyzer, "Line Style", o.coloring == Coloring::line, [](auto& v) { v.coloring = Coloring::line; });
  analyzer->addSeparator();
  leaf(analyzer, "Thick Bands", o.wideBands, [](auto& v) { v.wideBands = true; });
  leaf(analyzer, "Thin Bands", !o.wideBands, [](auto& v) { v.wideBands = false; });
  analyzer->addSeparator();
  // The one entry that flips its option; the others set a fixed value, so choosing one twice
  // changes nothing.
  leaf(analyzer, "Peaks", o.peaks, [](auto& v) { v.peaks = !v.peaks; });

  QMenu* bars = submenu("Analyzer Falloff");
  for (auto f : SpectrumAnalyzer::allFalloffs)
    leaf(bars, falloffTitle(f), o.barFalloff == f, [f](auto& v) { v.barFalloff = f; });
  QMenu* peaks = submenu("Peaks Falloff");
  for (auto f : SpectrumAnalyzer::allFalloffs)
    leaf(peaks, falloffTitle(f), o.peakFalloff == f, [f](auto& v) { v.peakFalloff = f; });

  QMenu* scope = submenu("Oscilloscope Options");
  leaf(scope, "Dot Scope", o.scopeStyle == Style::dots, [](auto& v) { v.scopeStyle = Style::dots; });
  leaf(scope, "Line Scope", o.scopeStyle == Style::lines, [](auto& v) { v.scopeStyle = Style::lines; });
  leaf(scope, "Solid Scope", o.scopeStyle == Style::solid, [](auto& v) { v.scopeStyle = Style::solid; });
  return menu;
}

}  // namespace ondrel
