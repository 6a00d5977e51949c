/*
 * Lays out, fades and paints the card. show() and hide() set shown_ and start a fade, whose timer
 * moves alpha_ and asks for repaints; paintEvent() draws content_ at that alpha. content_ outlives
 * shown_, so the card keeps its picture while it fades out. A change of content, measure or size
 * only raises needsLayout_, and geometry() lays out again when it is next asked.
 */
#include "OndrelApp/TrackCard/TrackCard.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Clock.h"

namespace ondrel {

namespace {

QColor white(double alpha) {
  QColor c(Qt::white);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

}  // namespace

TrackCard::TrackCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // With no background filled, whatever lies behind the card shows around and through the panel.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void TrackCard::setMeasure(std::optional<double> measure) {
  measure_ = measure;
  needsLayout_ = true;
  update();
}

void TrackCard::show(const Content& content) {
  if (!content_ || *content_ != content) fill(content);
  // Shown or still fading in: the fade goes on and only the content is swapped. During a fade-out
  // shown_ is already empty, so the card fades in again.
  if (shown_) {
    shown_ = content;
    return;
  }
  shown_ = content;
  fade(1, nullptr);
}

void TrackCard::hide(std::function<void()> faded) {
  if (!shown_) return;
  // Cleared before the fade, so clearance() gives the room back at once and a second hide() does
  // nothing.
  shown_.reset();
  QPointer<TrackCard> self(this);
  fade(0, [self, faded = std::move(faded)] {
    if (!self || self->shown_) return;
    if (faded) faded();
  });
}

void TrackCard::fill(const Content& content) {
  content_ = content;
  needsLayout_ = true;
  update();
}

void TrackCard::fade(double target, std::function<void()> completed) {
  // Starts from the present alpha, so a fade turned round midway does not jump. From 0.3 towards
  // 1, after 0.2 of the 0.4 seconds, alpha is 0.3 + 0.7 * 0.5 = 0.65.
  const double from = alpha_;
  const double start = Clock::monotonicSeconds();
  QPointer<TrackCard> self(this);
  auto step = [self, from, target, start, completed = std::move(completed)] {
    if (!self) return;
    // Progress comes from the clock and not from a count of ticks, so late ticks do not lengthen
    // the fade; the cap at 1 makes it end exactly on the target.
    const double progress = std::min(1.0, (Clock::monotonicSeconds() - start) / fadeSeconds);
    self->alpha_ = from + (target - from) * progress;
    self->update();
    if (progress < 1) return;
    self->fadeTimer_ = ScopedTimer();  // a new fade started in `completed` keeps its own timer
    if (completed) completed();
  };
  // Replacing the timer drops a fade under way: its completion never runs.
  fadeTimer_ = MainQueue::shared().repeat(1.0 / 60, step);
}

double TrackCard::clearance() {
  if (!shown_) return 0;
  return geometry().panel.bottom();  // the panel's top edge: y upwards, so QRectF's "bottom" is the top
}

const TrackCard::Geometry& TrackCard::geometry() {
  if (needsLayout_) layOut();
  return geometry_;
}

void TrackCard::resizeEvent(QResizeEvent* event) {
  needsLayout_ = true;
  QWidget::resizeEvent(event);
}

void TrackCard::layOut() {
  needsLayout_ = false;
  Geometry g;
  if (!content_) {
    geometry_ = g;
    return;
  }
  // Without a fixed measure the tighter side decides: a card of 1000 by 600 gets min(54, 60) = 54.
  const double u = measure_ ? *measure_ : std::min(0.09 * height(), 0.06 * width());
  g.unit = u;
  // Sizes are in pixels (points at scale 1); Qt's fonts take points at the logical DPI.
  const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
  auto font = [&](double pixels, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    // With a unit of 40 the title is 16.8 pixels, which is 12.6 points at 96 dpi. The lower bound
    // keeps the size positive while the card has no extent, as QFont refuses sizes of zero or
    // less.
    f.setPointSizeF(std::max(0.1, pixels * 72.0 / dpi));
    f.setWeight(weight);
    return f;
  };
  g.titleFont = font(0.42 * u, QFont::Bold);
  g.subtitleFont = font(0.32 * u, QFont::Medium);
  g.nextFont = font(0.26 * u, QFont::Bold);
  g.nextTitleFont = font(0.26 * u, QFont::Medium);

  // One line of text, listed from top to bottom; `gap` is the space above it, and `frame` points
  // into `g`, to be filled once the panel's size is known.
  struct Row {
    QRectF* frame;
    double width;
    double height;
    double gap;
  };
  // A label's fitting size: its text's advance and its font's line height (before rounding up).
  auto measure = [&](const QFont& f, const std::string& text) {
    QFontMetricsF metrics(f, this);
    return std::pair{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
  };
  std::vector<Row> rows;
  auto [titleWidth, titleHeight] = measure(g.titleFont, content_->title);
  rows.push_back({&g.title, std::ceil(titleWidth), std::ceil(titleHeight), 0});
  if (!content_->subtitle.empty()) {
    auto [w, h] = measure(g.subtitleFont, content_->subtitle);
    rows.push_back({&g.subtitle, std::ceil(w), std::ceil(h), 0.04 * u});
  }
  if (content_->next) {
    auto [prefixWidth, prefixHeight] = measure(g.nextFont, nextPrefix);
    auto [w, h] = measure(g.nextTitleFont, *content_->next);
    // Prefix and title share one row but have fonts of their own, so their widths add up and the
    // taller one sets the height.
    rows.push_back({&g.next, std::ceil(prefixWidth + w), std::ceil(std::max(prefixHeight, h)), 0.2 * u});
  }
  // The cap on the text's width: 9 units with a fixed measure (360 for 40), else 45% of the card's
  // width. Longer lines are cut when painted.
  const double largest = measure_ ? 9 * *measure_ : 0.45 * width();
  double widest = 0, textHeight = 0;
  for (const Row& row : rows) {
    widest = std::max(widest, row.width);
    textHeight += row.height + row.gap;
  }
  g.textWidth = std::min(largest, widest);
  const bool hasCover = !content_->cover.isNull();
  // The cover is a square as tall as all the rows together; without one, neither its side nor its
  // gap takes room.
  const double coverSide = hasCover ? textHeight : 0;
  const double coverGap = hasCover ? 0.25 * u : 0;
  const double p = 0.22 * u, m = 0.6 * u;
  g.panel = QRectF(m, m, 2 * p + coverSide + coverGap + g.textWidth, 2 * p + textHeight);
  if (hasCover) g.cover = QRectF(p, p, coverSide, coverSide);
  // Goes down from the top padding, and the last row ends on the bottom padding. With unit 40 and
  // rows of 20 and 16, the panel is 55.2 high, y starts at 46.4, the title lies at 26.4 and the
  // subtitle at 8.8, which is p.
  double y = g.panel.height() - p;
  for (const Row& row : rows) {
    y -= row.gap + row.height;
    *row.frame = QRectF(p + coverSide + coverGap, y, g.textWidth, row.height);
  }
  geometry_ = g;
}

QRectF TrackCard::toWidget(const QRectF& rect) const {
  // Mirrors the y axis: in a card 200 high, a rectangle at y 24 with height 50 starts at 200 - 24
  // - 50 = 126 from the top.
  return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

void TrackCard::paintEvent(QPaintEvent*) {
  if (!content_ || alpha_ <= 0) return;
  const Geometry& g = geometry();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(alpha_);
  const QRectF panel = toWidget(g.panel);
  QPainterPath panelPath;
  panelPath.addRoundedRect(panel, 0.12 * g.unit, 0.12 * g.unit);
  painter.fillPath(panelPath, QColor(0, 0, 0, 140));  // black at 0.55
  // Everything else lies inside the panel, placed from its lower-left corner.
  auto inPanel = [&](const QRectF& r) { return toWidget(r.translated(g.panel.topLeft())); };
  if (!g.cover.isEmpty()) {
    const QRectF frame = inPanel(g.cover);
    // Keeps the image's proportions: 300 by 150 in a square of 60 becomes 60 by 30, centred with
    // 15 free above and below.
    QSizeF fitted = QSizeF(content_->cover.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    QRectF target(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    QPainterPath clip;
    clip.addRoundedRect(frame, 0.05 * g.unit, 0.05 * g.unit);
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(target, content_->cover);
    painter.restore();
  }
  // Plain text, cut at the tail with "…".
  auto text = [&](const QRectF& frame, const QFont& font, const QColor& colour, const QString& line) {
    painter.setFont(font);
    painter.setPen(colour);
    const QString cut = QFontMetricsF(font, this).elidedText(line, Qt::ElideRight, frame.width());
    painter.drawText(frame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, cut);
  };
  text(inPanel(g.title), g.titleFont, white(0.95), QString::fromStdString(content_->title));
  if (!g.subtitle.isEmpty())
    text(inPanel(g.subtitle), g.subtitleFont, white(0.7), QString::fromStdString(content_->subtitle));
  if (!g.next.isEmpty() && content_->next) {
    const QRectF frame = inPanel(g.next);
    const QString prefix = nextPrefix;
    // The prefix takes its width first and the title gets the rest, which is never negative
    // because the prefix is limited to the frame.
    const double prefixWidth = std::min(frame.width(), QFontMetricsF(g.nextFont, this).horizontalAdvance(prefix));
    text(QRectF(frame.x(), frame.y(), prefixWidth, frame.height()), g.nextFont, white(0.5), prefix);
    text(QRectF(frame.x() + prefixWidth, frame.y(), frame.width() - prefixWidth, frame.height()), g.nextTitleFont,
         white(0.8), QString::fromStdString(*content_->next));
  }
}

}  // namespace ondrel
