// The lyrics view in time: the 1/60 s tick (notice expiry, the current line, the karaoke slide, the
// page following the line, the progress strip), full screen with its display-awake hold and idle
// pointer, and the blurred cover behind the full-screen display.
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"

namespace ondrel {

void LyricsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ParentChange) return;
  // The timer is made at the first parent change and kept; later changes only tell it that the
  // window may be another one.
  if (!timer_) {
    std::weak_ptr<LyricsView*> weak = self_;
    timer_ = std::make_unique<ViewTimer>(
        *this, 1.0 / 60, nullptr,
        [weak] {
          if (auto self = weak.lock(); self && *self) (*self)->tick();
        },
        visibility_);
  }
  timer_->windowChanged();
}

void LyricsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The karaoke cache needs no reset here, since karaokeLine compares the size itself.
  textLayout_.reset();
}

void LyricsView::tick() {
  const double at = now();
  const double dt = at - lastTick_;
  // Stored before any of the early returns, so that dt spans one tick even after a stretch in
  // which the page was not following.
  lastTick_ = at;
  if (notice_ && notice_->until < at) {
    notice_.reset();
    update();
  }
  // Without timings there is no current line to follow, so such lyrics only need the notice expiry
  // above.
  if (!state_.isSynced()) return;
  const bool fullScreen = isInFullScreenMode();
  if (fullScreen) updateProgress();
  std::optional<int> line;
  if (source_.state() != PlaybackState::stopped)
    if (auto index = state_.lyrics().lineIndex(source_.currentTime())) line = static_cast<int>(*index);
  if (line != currentLine_) {
    // The snapshot must be taken before currentLine_ changes, because karaokeSlots reads both it
    // and any slide under way. A line change in mid-slide thus starts from the places now on
    // screen instead of jumping.
    if (fullScreen)
      transition_ = Transition{karaokeSlots(state_.lyrics(), at), at};
    else
      transition_.reset();
    currentLine_ = line;
    update();
  }
  if (transition_) {
    // The repaint is requested before the slide is dropped, so the last frame shows the lines at
    // their resting slots.
    update();
    if (at - transition_->start > 0.45) transition_.reset();
  }
  if (lastUserScroll_) {
    // After the user scrolls, the page stays where it was put for 4 seconds before it follows the
    // line again.
    if (at - *lastUserScroll_ < 4) return;
    lastUserScroll_.reset();
  }
  const double target = followTarget();
  const double d = target - scrollOffset_;
  if (std::abs(d) > 0.25) {
    // Each tick covers a share of the remaining way: at 1/60 s that is 8/60, so 30 units off moves
    // by 4. The cap of 1 stops a tick later than 0.125 s from overshooting. Within 0.25 the offset
    // snaps to the target, which ends the repaints.
    scrollOffset_ += std::min(8 * dt, 1.0) * d;
    update();
  } else if (scrollOffset_ != target) {
    scrollOffset_ = target;
    update();
  }
}

// Elapsed time is held between 0 and the duration, so the fraction does not pass 1; a duration of
// 0 gives 0 for both without dividing.
std::pair<double, double> LyricsView::progress() const {
  const double duration = source_.duration();
  if (source_.state() == PlaybackState::stopped) return {0, 0};
  const double elapsed = std::min(duration, std::max(0.0, source_.currentTime()));
  return {elapsed, duration > 0 ? elapsed / duration : 0};
}

// Sizes follow the same unit as the karaoke text, and the room for the time label is reserved
// under the bar. At 1920 by 1080 u is 97.2, giving a bar 3 high that starts at 58.32 and is
// 1803.36 wide.
QRectF LyricsView::progressBar() const {
  const double W = width(), H = height();
  const double u = std::min(0.06 * W, 0.09 * H);
  QFontMetricsF metrics(systemFont(0.28 * u, QFont::Medium), this);
  const double label = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
  const double bar = std::max(2.0, std::round(0.035 * u));
  return {0.6 * u, H - 0.6 * u - label - bar - 0.12 * u, W - 1.2 * u, bar};
}

void LyricsView::updateProgress() {
  const auto [elapsed, fraction] = progress();
  const QRectF bar = progressBar();
  // The key is in whole seconds and whole pixels, so ticks at 61.2 and 61.9 seconds repaint only
  // if the bar has grown by a pixel. This spares the full-screen display a repaint on each tick.
  const std::pair<std::int64_t, std::int64_t> key{static_cast<std::int64_t>(elapsed),
                                                  static_cast<std::int64_t>(fraction * bar.width())};
  if (key == drawnProgress_) return;
  drawnProgress_ = key;
  // The repainted strip starts three bar heights above the bar and reaches the bottom edge, so it
  // takes in the label too.
  const int top = static_cast<int>(std::floor(bar.top() - 3 * bar.height()));
  update(QRect(0, top, width(), height() - top));
}

void LyricsView::setFullScreen(bool on) {
  if (on != isInFullScreenMode()) {
    fullScreenChange_ = now();
    if (on) {
      QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        host_.enter(*this, *screen, QStringLiteral("Lyrics"));
        idleCursor_.watch(*this);
      }
    } else {
      host_.leave();
      idleCursor_.stop();
    }
    if (window()) setFocus(Qt::OtherFocusReason);
  }
  // Both calls ask isInFullScreenMode(), so they must come after the host has entered or left.
  updateDisplayAwake();
  makeBlurredCoverIfNeeded();
  // A slide's starting slots were computed for the old widget size and would be wrong in the new
  // one.
  transition_.reset();
  update();
}

// Runs on every player state change and every full-screen switch. Both holds last only while the
// view is full screen and music plays; an existing suspension is kept, not built again.
void LyricsView::updateDisplayAwake() {
  const bool wanted = isInFullScreenMode() && source_.state() == PlaybackState::playing;
  displayAwake_.hold(wanted);
  if (!wanted)
    saverSuspension_.reset();
  else if (!saverSuspension_)
    saverSuspension_.emplace();
}

void LyricsView::setArtwork(QImage image) {
  // Copies of a QImage that share their pixels have the same cacheKey, so setting the same cover
  // again does not throw away its blur.
  if (image.cacheKey() == artwork_.cacheKey() || (image.isNull() && artwork_.isNull())) return;
  artwork_ = std::move(image);
  blurredCover_ = QImage();
  makeBlurredCoverIfNeeded();
  update();
}

void LyricsView::makeBlurredCoverIfNeeded() {
  if (!isInFullScreenMode() || !blurredCover_.isNull() || artwork_.isNull()) return;
  const std::int64_t key = artwork_.cacheKey();
  // blurring_ names the cover whose blur is under way, so repeated calls do not start a second
  // one. Another cover has another key and starts its own.
  if (blurring_ == key) return;
  blurring_ = key;
  ++blursStarted_;
  std::weak_ptr<LyricsView*> weak = self_;
  MainQueue::shared().background([weak, cover = artwork_, key] {
    QImage result = blurred(cover);
    MainQueue::shared().post([weak, key, result = std::move(result)]() mutable {
      auto self = weak.lock();
      if (!self || !*self) return;
      LyricsView& view = **self;
      // The cover may have changed during the blur. A late result is dropped and blurring_ left
      // alone, as it may now belong to the newer cover.
      if (view.artwork_.cacheKey() != key) return;
      view.blurring_.reset();
      view.blurredCover_ = std::move(result);
      view.update();
    });
  });
}

QImage LyricsView::blurred(const QImage& image) {
  if (image.isNull()) return {};
  // The longer side becomes 256 and the other follows: 1000 by 500 becomes 256 by 128. This bounds
  // the cost of the blur whatever the cover's size.
  const double s = 256.0 / std::max(1, std::max(image.width(), image.height()));
  const int w = std::max(1, static_cast<int>(std::lround(image.width() * s)));
  const int h = std::max(1, static_cast<int>(std::lround(image.height() * s)));
  QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                      .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull()) return {};
  // A separable Gaussian of sigma 3 over the premultiplied channels, edges clamped.
  constexpr double sigma = 3;
  // The radius is three sigma, beyond which the weights hardly count. Two passes of 19 samples
  // replace the 361 a square kernel would need for each pixel.
  constexpr int radius = 9;
  double kernel[2 * radius + 1];
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
  // Weights that add up to 1 keep a flat area at its own colour.
  for (double& k : kernel) k /= sum;
  // The first pass is kept in doubles, so rounding to bytes happens once, after the second.
  std::vector<double> pass(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        const QRgb p = row[std::clamp(x + i, 0, w - 1)];
        const double k = kernel[i + radius];
        acc[0] += k * qRed(p);
        acc[1] += k * qGreen(p);
        acc[2] += k * qBlue(p);
        acc[3] += k * qAlpha(p);
      }
      std::copy(acc, acc + 4, &pass[(static_cast<std::size_t>(y) * w + x) * 4]);
    }
  }
  QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
  auto level = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        const double* p = &pass[(static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x) * 4];
        const double k = kernel[i + radius];
        for (int c = 0; c < 4; ++c) acc[c] += k * p[c];
      }
      const int alpha = level(acc[3]);
      // Premultiplied colours must not exceed their alpha. The cap keeps that true whatever the
      // separate rounding of each channel does.
      out[x] = qRgba(std::min(level(acc[0]), alpha), std::min(level(acc[1]), alpha), std::min(level(acc[2]), alpha),
                     alpha);
    }
  }
  return result;
}

}  // namespace ondrel
