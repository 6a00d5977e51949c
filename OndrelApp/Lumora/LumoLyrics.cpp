/*
 * Overlays the current lyric line on a widget, near its bottom edge, and cross-fades from one line
 * to the next. update() takes the playing time and picks the line; showLine() fades the old one
 * out, brings the new one in and reshapes the band behind it, while prepare() draws the coming
 * line in the background so that its turn costs no drawing. Animations change opacities and
 * heights and ask for a repaint, and paintEvent() composes finished images from that state.
 * Heights are measured upwards from the bottom edge: base_ is the point the text stands on, and
 * centreY is counted from there. reset() drops lines, images and running work whenever what they
 * were drawn for no longer holds.
 */
#include "OndrelApp/Lumora/LumoLyrics.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/ShownText.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace {

// Shared by a line's fade in, its fade out and the band, so that the three move in step.
constexpr double kLineSeconds = 0.45;
constexpr double kLiftSeconds = 0.35;
constexpr int kCachedLines = 3;
// Images and measuring devices at 72 dots per inch, so that a point is one pixel at scale 1.
constexpr int kDotsPerMeter = 2835;

// The curve starts fast and settles gently, since both inner control points already lie at 1. It
// is built once, on first use.
const QEasingCurve& easeOut() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.33, 1.0), QPointF(0.68, 1.0), QPointF(1.0, 1.0));
    return c;
  }();
  return curve;
}

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// The text without white space (spaces of category Zs, tabs) at either end.
QString trimmed(const std::string& text) {
  // Going by single UTF-16 units is enough here: the characters of category Zs all lie in the
  // basic plane, so no surrogate pair is split.
  const QString s = QString::fromStdString(text);
  qsizetype begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

// A size of 0 would give a null image, hence at least 1 by 1. An allocation that fails still gives
// one, so callers with large sizes must check.
QImage device72(int width, int height, QImage::Format format) {
  QImage image(std::max(1, width), std::max(1, height), format);
  image.setDotsPerMeterX(kDotsPerMeter);
  image.setDotsPerMeterY(kDotsPerMeter);
  return image;
}

// Lays `text` out centred in lines no wider than `width` (breaking between words, inside a word
// only when it alone is wider); the height of the lines together.
double layOut(QTextLayout& layout, double width) {
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  // draw() lays the same layout out again and again at different widths; what it paints later is
  // the result of the last call.
  layout.clearLayout();
  layout.beginLayout();
  double y = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The leading counts as part of the row height, as it does in the row height that draw()
    // compares with.
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// A Gaussian blur of an 8-bit alpha image with deviation `sigma` pixels, in two passes.
QImage blurred(const QImage& alpha, double sigma) {
  // Without a visible blur the image is returned as it is, which also keeps a sigma of 0 out of
  // the division below.
  if (sigma <= 0.05) return alpha;
  // Three deviations hold nearly the whole curve: sigma 3 gives radius 9 and 19 weights.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
  double total = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[static_cast<std::size_t>(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    total += kernel[static_cast<std::size_t>(i + radius)];
  }
  // The weights must add up to 1, or the blur would change the overall strength of the alpha.
  for (double& k : kernel) k /= total;
  const int w = alpha.width(), h = alpha.height();
  // The horizontal pass stays in floating point, so rounding to 8 bits happens once, after the
  // vertical pass.
  std::vector<double> across(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const uchar* row = alpha.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int xi = x + i;
        // Pixels beyond the edge count as transparent, so the blur thins out towards the border
        // instead of repeating the edge.
        if (xi >= 0 && xi < w) sum += kernel[static_cast<std::size_t>(i + radius)] * row[xi];
      }
      across[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = sum;
    }
  }
  QImage out(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y) {
    uchar* row = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int yi = y + i;
        if (yi >= 0 && yi < h)
          sum += kernel[static_cast<std::size_t>(i + radius)] *
                 across[static_cast<std::size_t>(yi) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
      }
      row[x] = static_cast<uchar>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  out.setDotsPerMeterX(kDotsPerMeter);
  out.setDotsPerMeterY(kDotsPerMeter);
  return out;
}

}  // namespace

// One line on screen, coming, standing or leaving. lines_ keeps it alive; the animations hold it
// weakly, so one that outlives its line does nothing.
struct LumoLyrics::Line {
  std::string text;
  std::shared_ptr<const Drawn> drawn;
  double opacity = 0;
  double centreY = 0;  // above the base point
  bool leaving = false;
  QVariantAnimation* animation = nullptr;
};

std::string_view LumoLyrics::rawValue(Style style) noexcept {
  switch (style) {
    case Style::off: return "off";
    case Style::halo: return "halo";
    case Style::band: return "band";
  }
  // Reached only by a value outside the enumeration.
  return "off";
}

// Searches through rawValue(), so the two directions cannot drift apart. Unknown text gives none,
// and the caller chooses the fallback.
std::optional<LumoLyrics::Style> LumoLyrics::styleFromRawValue(std::string_view text) noexcept {
  for (Style style : allStyles) {
    if (rawValue(style) == text) return style;
  }
  return std::nullopt;
}

LumoLyrics::LumoLyrics(QWidget* parent) : QWidget(parent), self_(std::make_shared<LumoLyrics*>(this)) {
  // Clicks and moves go through to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  base_ = liftTarget();
}

// Background drawing holds self_ weakly; once it is gone, results still to be delivered are
// dropped.
LumoLyrics::~LumoLyrics() { self_.reset(); }

// Everything draw() needs, copied so that it can run off the main thread. In a view of 1920 by
// 1080 the font is min(76.8, 59.4) = 59.4 and the width min(1425.6, 1612.8) = 1425.6.
LumoLyrics::Setting LumoLyrics::setting() const {
  Setting s;
  s.fontSize = std::min(0.04 * width(), 0.055 * height());
  s.width = std::min(24 * s.fontSize, 0.84 * width());
  s.style = style_;
  s.scale = devicePixelRatioF();
  s.maxHeight = height();
  s.family = QApplication::font().family();
  return s;
}

// How far a halo line travels upwards while it fades in, and again while it fades out; the other
// styles fade in place.
double LumoLyrics::rise() const { return style_ == Style::halo ? 0.35 * setting().fontSize : 0; }

// The base point as x and height above the bottom edge. At 1920 by 1080 it is 75.6 high; a
// clearance of 100 lifts it to 100 + 0.6 * 59.4 = 135.64.
QPointF LumoLyrics::liftTarget() const {
  const double f = setting().fontSize;
  double y = 0.07 * height();
  if (clearance_ > 0) y = std::max(y, clearance_ + 0.6 * f);
  return {width() / 2.0, y};
}

// Calls `apply` with eased progress from 0 to 1 and `done` after the natural end. Stopping the
// animation early runs neither the final apply(1.0) nor `done`, which the callers rely on when
// they replace one animation by another. The object deletes itself once stopped, so a stored
// pointer to it must be cleared on destroyed().
QVariantAnimation* LumoLyrics::animate(double seconds, double delay, std::function<void(double)> apply,
                                       std::function<void()> done) {
  auto* animation = new QVariantAnimation(this);
  const double total = seconds + delay;
  animation->setDuration(static_cast<int>(std::lround(total * 1000)));
  // The value is the elapsed time in seconds, running linearly; easing is applied after the delay
  // is taken off. With 0.35 s and a delay of 0.25 s, the value 0.425 is progress 0.5 before
  // easing.
  animation->setStartValue(0.0);
  animation->setEndValue(total);
  QObject::connect(animation, &QVariantAnimation::valueChanged, this,
                   [this, seconds, delay, apply](const QVariant& value) {
                     const double t = value.toDouble();
                     // Holds the start value through the delay.
                     apply(t <= delay ? 0.0 : easeOut().valueForProgress(std::min(1.0, (t - delay) / seconds)));
                     // Qualified because update(time, clearance) of this class hides the widget's
                     // repaint request.
                     QWidget::update();
                   });
  QObject::connect(animation, &QVariantAnimation::finished, this, [this, apply, done] {
    apply(1.0);
    if (done) done();
    QWidget::update();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

void LumoLyrics::setLyrics(std::shared_ptr<const Lyrics> lyrics) {
  if (lyrics == lyrics_ || (lyrics && lyrics_ && *lyrics == *lyrics_)) return;
  const auto sameTexts = [](const Lyrics& a, const Lyrics& b) {
    return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                      [](const Lyrics::Line& x, const Lyrics::Line& y) { return x.text == y.text; });
  };
  // When only the times differ, the line on screen and the drawn images stay valid and just the
  // timing is replaced. Other texts, or none, clear the view at once without a fade.
  const bool differs = !lyrics || !lyrics_ || !sameTexts(*lyrics, *lyrics_);
  lyrics_ = std::move(lyrics);
  if (differs) reset();
}

void LumoLyrics::update(std::optional<double> time, double clearance) {
  if (style_ == Style::off || !time || !lyrics_) {
    // Fades once: with current_ empty, later calls in this state do nothing.
    if (current_) {
      fadeOut(current_);
      current_.reset();
      setBand(std::nullopt, true);
    }
    return;
  }
  if (scale_ != devicePixelRatioF()) {
    // Another density: lines are drawn anew for it.
    if (scale_ != 0) reset();
    scale_ = devicePixelRatioF();
  }
  // No index means no line has begun; a blank line leaves `text` empty and so clears the view like
  // a pause.
  const std::optional<std::size_t> index = lyrics_->lineIndex(*time);
  std::optional<std::string> text;
  if (index) {
    const QString t = trimmed(lyrics_->lines[*index].text);
    if (!t.isEmpty()) text = t.toStdString();
  }
  if (clearance != clearance_ || placeBase_) {
    // When the clearance shrinks, the text waits 0.25 s before it sinks; it rises without delay.
    // With no current line, or right after reset(), the base jumps to its place, so a new line
    // does not slide in from an old position.
    const bool sinks = clearance < clearance_;
    clearance_ = clearance;
    placeBase_ = false;
    lift(current_ != nullptr, sinks ? 0.25 : 0);
  }
  // Compares texts, not indices: a line repeated word for word stays as it is instead of fading
  // into itself.
  if (current_ && !text) {
    showLine(std::nullopt);
  } else if ((current_ && *text != current_->text) || (!current_ && text)) {
    showLine(text);
  }
  // Looks for the next line with visible text and has it drawn ahead; before the first line the
  // search starts at 0.
  for (std::size_t i = index ? *index + 1 : 0; i < lyrics_->lines.size(); ++i) {
    // Runs every frame: an empty line (any number of them in a row) costs no text conversion.
    if (lyrics_->lines[i].text.empty()) continue;
    const QString next = trimmed(lyrics_->lines[i].text);
    if (!next.isEmpty()) {
      prepare(next.toStdString());
      break;
    }
  }
}

void LumoLyrics::showLine(const std::optional<std::string>& text) {
  if (!text && !current_) return;
  if (current_) {
    fadeOut(current_);
    current_.reset();
  }
  if (!text) {
    setBand(std::nullopt, true);
    return;
  }
  // Draws here and now, on the main thread, if prepare() has not delivered the image yet.
  std::shared_ptr<const Drawn> drawn = image(*text);
  // Nothing could be drawn, for instance in a view without size. current_ stays empty, so the next
  // update() tries again.
  if (!drawn) {
    setBand(std::nullopt, true);
    return;
  }
  auto line = std::make_shared<Line>();
  line->text = *text;
  line->drawn = drawn;
  // Half the block's height puts its lower edge on the base point. A block 120 high with a rise of
  // 20 climbs from 40 to 60, and on leaving goes on to 80.
  const double y = drawn->text.height() * 0.5;
  const double from = y - rise();
  line->centreY = from;
  lines_.push_back(line);
  std::weak_ptr<Line> weak = line;
  line->animation = animate(kLineSeconds, 0, [weak, from, y](double p) {
    if (auto l = weak.lock()) {
      l->opacity = p;
      l->centreY = from + (y - from) * p;
    }
  });
  forget(line, line->animation);
  current_ = line;
  setBand(drawn->text, true);
  QWidget::update();
}

// Clears the line's pointer when its animation is deleted, since fadeOut() and reset() would
// otherwise call stop() on a dead object. The comparison matters when a fade out replaces a fade
// in: the old animation's deletion must not clear the pointer to the new one.
void LumoLyrics::forget(const std::shared_ptr<Line>& line, QVariantAnimation* animation) {
  std::weak_ptr<Line> weak = line;
  // A stopped animation is deleted later, maybe after the line got its next one.
  QObject::connect(animation, &QObject::destroyed, this, [weak, animation] {
    if (auto l = weak.lock(); l && l->animation == animation) l->animation = nullptr;
  });
}

void LumoLyrics::fadeOut(const std::shared_ptr<Line>& line) {
  const double o0 = line->opacity;
  const double y0 = line->centreY;
  if (line->animation) line->animation->stop();
  line->leaving = true;
  const double up = rise();
  std::weak_ptr<Line> weak = line;
  line->animation = animate(
      kLineSeconds, 0,
      [weak, o0, y0, up](double p) {
        if (auto l = weak.lock()) {
          l->opacity = o0 - o0 * p;
          l->centreY = y0 + up * p;
        }
      },
      [this, weak] {
        if (auto l = weak.lock()) std::erase(lines_, l);
      });
  forget(line, line->animation);
}

// Fits the band to a text of `size`, or fades it out in its last shape when there is none. Does
// nothing in the other styles. It begins from the present values, so a change in mid-animation
// goes on smoothly.
void LumoLyrics::setBand(std::optional<QSizeF> size, bool animated) {
  if (style_ != Style::band) return;
  const double o0 = band_.opacity;
  const QSizeF b0 = band_.size;
  const double p0 = band_.centreY;
  if (band_.animation) band_.animation->stop();
  const double f = setting().fontSize;
  const double opacity = size ? 1 : 0;
  QSizeF bounds = b0;
  double centre = p0;
  if (size) {
    // The padding is in total, both sides together: at font size 60 the band is 54 wider and 26.4
    // higher than the text.
    bounds = QSizeF(size->width() + 0.9 * f, size->height() + 0.44 * f);
    centre = size->height() * 0.5;
  }
  if (!animated) {
    band_.opacity = opacity;
    band_.size = bounds;
    band_.centreY = centre;
    QWidget::update();
    return;
  }
  // A visible band reshapes; a hidden one takes its shape at once and only fades in.
  const bool reshapes = o0 > 0 && size;
  if (!reshapes) {
    band_.size = bounds;
    band_.centreY = centre;
  }
  band_.animation = animate(kLineSeconds, 0, [this, o0, opacity, reshapes, b0, bounds, p0, centre](double p) {
    band_.opacity = o0 + (opacity - o0) * p;
    if (reshapes) {
      band_.size = b0 + (bounds - b0) * p;
      band_.centreY = p0 + (centre - p0) * p;
    }
  });
  QVariantAnimation* made = band_.animation;
  // As with the lines: the pointer is cleared only if it still names this animation and not a
  // successor.
  QObject::connect(made, &QObject::destroyed, this, [this, made] {
    if (band_.animation == made) band_.animation = nullptr;
  });
}

// Moves the base to where liftTarget() now puts it, from wherever a running move has got to. Lines
// and band are placed relative to the base, so they move along with it.
void LumoLyrics::lift(bool animated, double delay) {
  const QPointF from = base_;
  const QPointF to = liftTarget();
  if (baseAnimation_) baseAnimation_->stop();
  base_ = to;
  if (!animated || from == to) return;
  base_ = from;
  baseAnimation_ = animate(kLiftSeconds, delay, [this, from, to](double p) { base_ = from + (to - from) * p; });
  QVariantAnimation* made = baseAnimation_;
  QObject::connect(made, &QObject::destroyed, this, [this, made] {
    if (baseAnimation_ == made) baseAnimation_ = nullptr;
  });
}

void LumoLyrics::reset() {
  // Stopping emits no finished(), so no `done` erases from lines_ while this loop walks it.
  for (const auto& line : lines_) {
    if (line->animation) line->animation->stop();
  }
  lines_.clear();
  if (band_.animation) band_.animation->stop();
  band_.opacity = 0;
  if (baseAnimation_) baseAnimation_->stop();
  base_ = liftTarget();
  current_.reset();
  // Together with placeBase_, this makes the next update() place the base afresh, even if the
  // clearance has not changed.
  clearance_ = 0;
  placeBase_ = true;
  images_.clear();
  // Drawings still under way carry the old number and are thrown away on arrival; they were made
  // for the old size, density or lyrics.
  ++generation_;
  preparing_.reset();
  QWidget::update();
}

// Images are found by text alone, so whatever changes how a text is drawn must empty the cache, as
// reset() does.
std::shared_ptr<const LumoLyrics::Drawn> LumoLyrics::image(const std::string& text) {
  for (const auto& [t, drawn] : images_) {
    if (t == text) return drawn;
  }
  auto drawn = draw(text, setting());
  if (!drawn) return nullptr;
  auto shared = std::make_shared<const Drawn>(std::move(*drawn));
  keep(text, shared);
  return shared;
}

void LumoLyrics::keep(const std::string& text, std::shared_ptr<const Drawn> drawn) {
  // The image kept longest goes first, however recently it was used. A line on screen shares
  // ownership of its image and so is unaffected.
  if (static_cast<int>(images_.size()) >= kCachedLines) images_.pop_front();
  images_.emplace_back(text, std::move(drawn));
}

// Called on each update(), so it returns early when the text is already being drawn or in the
// cache.
void LumoLyrics::prepare(const std::string& text) {
  if (preparing_ == text) return;
  for (const auto& entry : images_) {
    if (entry.first == text) return;
  }
  preparing_ = text;
  const Setting now = setting();
  const std::int64_t generation = generation_;
  std::weak_ptr<LumoLyrics*> weak = self_;
  MainQueue& queue = MainQueue::shared();
  // The background part works on copies and never touches the widget; the weak pointer is locked
  // only in the posted part, on the main queue.
  queue.background([weak, text, now, generation, &queue] {
    std::optional<Drawn> drawn = draw(text, now);
    queue.post([weak, text, generation, drawn = std::move(drawn)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      LumoLyrics& lyrics = **self;
      if (lyrics.generation_ != generation) return;
      // By now preparing_ may name a later text, whose mark must stay.
      if (lyrics.preparing_ == text) lyrics.preparing_.reset();
      if (!drawn) return;
      // image() may have drawn the same text in the meantime; a second entry would push out a
      // useful one.
      for (const auto& entry : lyrics.images_) {
        if (entry.first == text) return;
      }
      lyrics.keep(text, std::make_shared<const Drawn>(std::move(*drawn)));
    });
  });
}

// Renders a line to an image of white text over a blurred black shadow. It uses nothing but its
// arguments, as it runs on the main thread and in the background. None when there is no room or no
// image can be made.
std::optional<LumoLyrics::Drawn> LumoLyrics::draw(const std::string& source, const Setting& setting) {
  if (setting.width <= 0 || setting.fontSize <= 0 || setting.scale <= 0) return std::nullopt;
  const QString text = shownText(source);
  QFont font(setting.family);
  font.setBold(true);
  font.setPointSizeF(setting.fontSize);
  // Ties the layout's measurements to 72 dots per inch; otherwise the screen's density would
  // decide how many pixels a point has.
  const QImage measuring = device72(1, 1, QImage::Format_ARGB32_Premultiplied);
  QTextLayout layout(text, font, &measuring);
  const auto heightAt = [&](double width) { return layOut(layout, width); };
  // Smaller in steps of 8% until the line fits in two rows, or the font is 12 points.
  while (font.pointSizeF() > 12) {
    const QFontMetricsF metrics(font, &measuring);
    const double row = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    if (std::ceil(heightAt(setting.width)) <= 2 * row + 1) break;
    // The last step may end a little below 12, as 12.5 goes to 11.5; a font that starts at 12 or
    // less is not shrunk.
    font.setPointSizeF(font.pointSizeF() * 0.92);
    layout.setFont(font);
  }
  // The narrowest width that keeps the height: rows of nearly equal length.
  const double h0 = std::ceil(heightAt(setting.width));
  double width = setting.width;
  if (setting.width > 1) {
    // Bisection: `hi` always keeps the height and `lo` does not. With width 1000 and two rows of
    // text 1200 long in all, 500 needs a third row and becomes `lo`, 750 is enough and becomes
    // `hi`, and so on until they are at most 1 apart, a little over 600.
    double lo = 0, hi = setting.width;
    while (hi - lo > 1) {
      const double mid = (lo + hi) / 2;
      if (std::ceil(heightAt(mid)) > h0) lo = mid;
      else hi = mid;
    }
    width = hi;
  }
  // Needed again even though the height is known: the last width tried may have been too narrow,
  // and layout.draw() paints the layout as last broken.
  const double textHeight = heightAt(width);
  // Room for the shadow around the text. For the halo at 40 points and scale 1 the margin is 12,
  // and the blur with sigma 3 reaches 9.
  const double margin = std::ceil(0.3 * font.pointSizeF());
  double blockHeight = std::ceil(textHeight);
  // Never taller than the view.
  if (setting.maxHeight > 0) blockHeight = std::min(blockHeight, std::max(0.0, setting.maxHeight - 2 * margin));
  const int pixelWidth = static_cast<int>(std::ceil((width + 2 * margin) * setting.scale));
  const int pixelHeight = static_cast<int>(std::ceil((2 * margin + blockHeight) * setting.scale));
  if (pixelWidth <= 0 || pixelHeight <= 0) return std::nullopt;

  QImage textImage = device72(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
  if (textImage.isNull()) return std::nullopt;
  textImage.fill(Qt::transparent);
  {
    // The scope ends the painter before the image is read below.
    QPainter painter(&textImage);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The layout is in points and the image in device pixels; scaling the painter draws the glyphs
    // at full density.
    painter.scale(setting.scale, setting.scale);
    painter.setClipRect(QRectF(0, 0, width + 2 * margin, blockHeight + 2 * margin));
    painter.setPen(Qt::white);
    layout.draw(&painter, QPointF(margin, margin));
  }
  // The shadow: the text's alpha blurred, in black, under the white text; twice for the halo.
  const bool band = setting.style == Style::band;
  const double radius = font.pointSizeF() * (band ? 0.075 : 0.15) * setting.scale;
  const QImage glow = blurred(textImage.convertToFormat(QImage::Format_Alpha8), radius / 2);
  QImage image = device72(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QImage shadow = device72(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::black);
    {
      QPainter mask(&shadow);
      // Keeps the black only as far as the glow is opaque, which turns the alpha mask into a black
      // shadow.
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      mask.drawImage(0, 0, glow);
    }
    QPainter painter(&image);
    // The second pass deepens the halo: where the shadow's alpha is 0.5, one pass gives 0.475 and
    // two give about 0.72. The text is drawn again in each pass because the shadow has just
    // darkened it.
    const int passes = setting.style == Style::halo ? 2 : 1;
    for (int i = 0; i < passes; ++i) {
      painter.setOpacity(band ? 0.6 : 0.95);
      painter.drawImage(0, 0, shadow);
      painter.setOpacity(1);
      painter.drawImage(0, 0, textImage);
    }
  }
  // Set last, since the painters above work in raw pixels. From here on the image measures itself
  // in points, while the size returned beside it leaves out the margins.
  image.setDevicePixelRatio(setting.scale);
  return Drawn{std::move(image), QSizeF(width, blockHeight)};
}

void LumoLyrics::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double bottom = height();
  if (style_ == Style::band && band_.opacity > 0) {
    const double f = setting().fontSize;
    // Turns heights above the bottom edge into widget coordinates: in a view 1080 high, base 75.6
    // and centreY 60 give y = 944.4. The band is painted first so that it lies under the text.
    const QPointF centre(base_.x(), bottom - (base_.y() + band_.centreY));
    const QRectF rect(centre.x() - band_.size.width() / 2, centre.y() - band_.size.height() / 2, band_.size.width(),
                      band_.size.height());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(255 * 0.5 * band_.opacity))));
    painter.drawRoundedRect(rect, 0.2 * f, 0.2 * f);
  }
  // Older lines come first, so during a cross-fade the new line is painted over the leaving one.
  for (const auto& line : lines_) {
    if (line->opacity <= 0) continue;
    const QImage& image = line->drawn->image;
    const QSizeF size = image.deviceIndependentSize();
    const QPointF centre(base_.x(), bottom - (base_.y() + line->centreY));
    painter.setOpacity(line->opacity);
    painter.drawImage(QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2), image);
  }
}

void LumoLyrics::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Font size, line breaks and base all follow from the view's size, so nothing drawn before fits
  // any more. The next update() brings the line back with a fade.
  if (event->oldSize() != event->size()) reset();
}

// Gives centres by the same formula as paintEvent(), and includes leaving lines and those still at
// opacity 0.
std::vector<LumoLyrics::Shown> LumoLyrics::shown() const {
  std::vector<Shown> out;
  for (const auto& line : lines_) {
    const QSizeF size = line->drawn->image.deviceIndependentSize();
    out.push_back({line->text, line->opacity, QPointF(base_.x(), height() - (base_.y() + line->centreY)), size,
                   line->leaving});
  }
  return out;
}

// A line that is fading out no longer counts, though shown() still lists it.
std::optional<std::string> LumoLyrics::currentText() const {
  if (!current_) return std::nullopt;
  return current_->text;
}

// In the order they were added, so the first is the next to be dropped.
std::vector<std::string> LumoLyrics::cachedTexts() const {
  std::vector<std::string> out;
  for (const auto& entry : images_) out.push_back(entry.first);
  return out;
}

}  // namespace ondrel
