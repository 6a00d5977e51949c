// The lyrics view's painting: in the window the skinned text page with its control bar; in full
// screen the blurred cover and over it the karaoke display with the track header and the progress
// bar (synced lyrics) or the text page in white. Notices last.
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelApp/Windows/ShownText.h"
#include "OndrelApp/Windows/StyleColour.h"
#include "OndrelCore/Skin/ClockText.h"

namespace ondrel {

namespace {

// Paints one frame from the view's current state, with paintEvent() choosing the layers and their
// order. Karaoke, header and progress bar are placed in view pixels, so they are drawn before the
// painter is scaled to skin units for the page, bar and notice. Karaoke lines run in a loop over
// several frames: drawKaraoke() requests a picture, background work draws it, the main queue
// stores it in karaokeLines_ and asks for a repaint, and later frames only place it. The scaled
// cover is kept the same way in coverFrame_, and buttonRect() also serves the hit test for clicks.
QColor white(double alpha) {
  QColor c(Qt::white);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

}  // namespace

QString LyricsView::syncText(double shift) {
  const double v = std::round(shift * 100) / 100;
  if (v == 0) return QStringLiteral("sync 0.00s");
  return QString::asprintf("sync %+.2fs", v);
}

// Rounds as syncText() does, so the notice and the bar's label agree on when a shift counts as
// zero; -0.25 reads "Lyrics -0.25 s".
QString LyricsView::noticeText(double shift) {
  const double v = std::round(shift * 100) / 100;
  if (v == 0) return QStringLiteral("Lyrics in sync");
  return QString::asprintf("Lyrics %+.2f s", v);
}

// Three buttons hang on the left edge and two on the right. At a width of 275, `earlier` spans 183
// to 199 and `later` 257 to 273, which leaves a fixed gap of 58 units for the sync label. Drawing
// and hit testing both call this, so a button moved here moves in both.
QRectF LyricsView::buttonRect(Button button, double skinWidth, double skinHeight) {
  const double y0 = skinHeight - 14;
  double x = 2;
  switch (button) {
    case Button::previousLine: x = 2; break;
    case Button::nextLine: x = 18; break;
    case Button::fullScreen: x = 38; break;
    case Button::earlier: x = skinWidth - 92; break;
    case Button::later: x = skinWidth - 18; break;
  }
  // The first unit of the 14-unit bar stays free for the rule that drawBar() paints along its top.
  return {x, y0 + 1, 16, 13};
}

// Builds the symbol around the centre of `rect`, with fixed offsets in skin units; the rectangle's
// size has no influence on the symbol's size.
QPainterPath LyricsView::icon(Button button, const QRectF& rect) {
  const double cx = rect.center().x(), cy = rect.center().y();
  QPainterPath path;
  switch (button) {
    case Button::previousLine:
      path.moveTo(cx, cy - 3);
      path.lineTo(cx - 4, cy + 2);
      path.lineTo(cx + 4, cy + 2);
      path.closeSubpath();
      break;
    case Button::nextLine:
      path.moveTo(cx, cy + 3);
      path.lineTo(cx - 4, cy - 2);
      path.lineTo(cx + 4, cy - 2);
      path.closeSubpath();
      break;
    case Button::fullScreen:
      for (const QRectF& r : {QRectF(cx - 4, cy - 3.5, 3, 1.25), QRectF(cx - 4, cy - 3.5, 1.25, 3),
                              QRectF(cx + 1, cy - 3.5, 3, 1.25), QRectF(cx + 2.75, cy - 3.5, 1.25, 3),
                              QRectF(cx - 4, cy + 2.25, 3, 1.25), QRectF(cx - 4, cy + 0.5, 1.25, 3),
                              QRectF(cx + 1, cy + 2.25, 3, 1.25), QRectF(cx + 2.75, cy + 0.5, 1.25, 3)})
        path.addRect(r);
      break;
    case Button::earlier:
      path.addRect(cx - 3.5, cy - 0.5, 7, 1.5);
      break;
    case Button::later:
      path.addRect(cx - 3.5, cy - 0.5, 7, 1.5);
      path.addRect(cx - 0.75, cy - 3.5, 1.5, 7);
      // The two strokes of the plus overlap in the middle. Under the default odd-even rule that
      // overlap would be left unfilled.
      path.setFillRule(Qt::WindingFill);
      break;
  }
  return path;
}

void LyricsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const double scale = skinScale();
  QColor normal, current;
  if (isInFullScreenMode()) {
    drawBlurredCover(painter);
    if (state_.isSynced()) {
      drawProgressShade(painter);
      drawKaraoke(painter, state_.lyrics());
      drawTrackHeader(painter);
      drawProgress(painter);
      // From here coordinates are skin units. Scaling any earlier would enlarge the karaoke
      // layers, which already work in view pixels.
      painter.scale(scale, scale);
      if (notice_) drawNotice(painter, Qt::white);
      return;
    }
    // Over the darkened cover the skin's text colours are not used: ordinary lines are white at 80
    // %, the current one is full white.
    normal = white(0.8);
    current = Qt::white;
  } else {
    const PlaylistStyle& style = skin_.playlistStyle();
    painter.fillRect(rect(), colour(style.normalBackground));
    normal = colour(style.normal);
    current = colour(style.current);
  }
  painter.scale(scale, scale);
  switch (state_.kind) {
    case TrackLyrics::State::Kind::idle:
    case TrackLyrics::State::Kind::loading:
      // Returning here also skips the notice, so none is painted while lyrics are idle or loading.
      return;
    case TrackLyrics::State::Kind::missing: {
      const QFont font = pageFont(12);
      QFontMetricsF metrics(font, this);
      const QString text = QStringLiteral("No lyrics");
      const QSizeF size = skinSize();
      const double w = metrics.horizontalAdvance(text), h = metrics.height();
      painter.setFont(font);
      painter.setPen(normal);
      // Drawing at a point sets the baseline, not the top edge, so the ascent is added to the
      // centred top.
      painter.drawText(QPointF((size.width() - w) / 2, (size.height() - h) / 2 + metrics.ascent()), text);
      break;
    }
    case TrackLyrics::State::Kind::loaded:
      drawPage(painter, state_.lyrics(), normal, current);
      break;
  }
  if (notice_) drawNotice(painter, current);
}

void LyricsView::drawPage(QPainter& painter, const Lyrics& lyrics, const QColor& normal, const QColor& current) {
  const TextLayout* page = layout();
  if (!page) return;
  const QSizeF size = skinSize();
  const bool synced = lyrics.isSynced();
  const double bar = !isInFullScreenMode() && synced ? 14 : 0;
  // The offset is limited for this frame only and scrollOffset_ keeps its value. With a page of
  // 500 units, a view of 200 and the bar, the furthest scroll is 500 - 186 = 314; a page shorter
  // than the view stays at 0.
  const double scroll = std::clamp(scrollOffset_, 0.0, std::max(0.0, page->height - (size.height() - bar)));
  // Asked anew on each paint, because scrolling can bring another line under a pointer that has
  // not moved.
  const std::optional<int> hovered = isInFullScreenMode() ? std::nullopt : hoveredLineNow();
  painter.setFont(page->font);
  // Only the lines in view are visited: the frames are in page order.
  for (std::size_t i = page->firstBelow(scroll); i < page->frames.size() && i < lyrics.lines.size(); ++i) {
    const auto [y, h] = page->frames[i];
    const double top = y - scroll;
    // Frames run down the page, so once one starts below the visible area all later ones do too.
    if (top >= size.height() - bar) break;
    // An empty line keeps its frame, and with it its space on the page, but has nothing to draw or
    // highlight.
    if (lyrics.lines[i].text.empty()) continue;
    if (hovered == static_cast<int>(i))
      painter.fillRect(QRectF(2, top - 1, size.width() - 4, h + 2), colour(skin_.playlistStyle().selectedBackground));
    painter.setPen(currentLine_ == static_cast<int>(i) ? current : normal);
    painter.drawText(QRectF((size.width() - page->width) / 2, top, page->width, h), Qt::AlignHCenter | Qt::TextWordWrap,
                     shownText(lyrics.lines[i].text));
  }
  // Drawn after the text, because the last visible line may reach into the bar's area and the
  // bar's background has to cover it.
  if (bar > 0) drawBar(painter, lyrics, normal, current);
}

void LyricsView::drawBar(QPainter& painter, const Lyrics& lyrics, const QColor& normal, const QColor& current) {
  const QSizeF size = skinSize();
  const double y0 = size.height() - 14;
  painter.fillRect(QRectF(0, y0, size.width(), 14), colour(skin_.playlistStyle().normalBackground));
  QColor rule = normal;
  rule.setAlphaF(0.35f);
  painter.fillRect(QRectF(0, y0, size.width(), 1), rule);
  for (Button b : {Button::previousLine, Button::nextLine, Button::fullScreen, Button::earlier, Button::later})
    painter.fillPath(icon(b, buttonRect(b, size.width(), size.height())), pressedButton_ == b ? current : normal);
  const QFont small = pageFont(9);
  QFontMetricsF metrics(small, this);
  const QString text = syncText(lyrics.shift);
  const double left = buttonRect(Button::earlier, size.width(), size.height()).right();
  const double right = buttonRect(Button::later, size.width(), size.height()).left();
  // Centres the label between the inner edges of the two timing buttons; a text 40 units wide
  // starts 9 units right of `earlier`.
  const double x = left + (right - left - metrics.horizontalAdvance(text)) / 2;
  // The extra half unit centres the text in the 13 units below the rule instead of in the whole
  // 14.
  const double y = y0 + (14 - metrics.height()) / 2 + 0.5;
  painter.setFont(small);
  painter.setPen(normal);
  painter.drawText(QPointF(x, y + metrics.ascent()), text);
}

// Needs notice_ to be set and the painter to be scaled to skin units already; paintEvent() sees to
// both.
void LyricsView::drawNotice(QPainter& painter, const QColor& color) {
  const QSizeF size = skinSize();
  const bool fullScreen = isInFullScreenMode();
  const QFont font = fullScreen ? systemFont(11, QFont::DemiBold) : pageFont(9);
  QFontMetricsF metrics(font, this);
  const QString text = QString::fromStdString(notice_->text);
  const double w = metrics.horizontalAdvance(text), h = metrics.height();
  // progressBar() answers in view pixels and is divided down to skin units. In the window the text
  // ends 4 units above the bottom edge or the control bar: a synced view 200 high gives 182, and
  // the band ends at 184, two units above the bar.
  const double bottom = fullScreen ? progressBar().top() / skinScale() - 14
                                   : size.height() - 4 - (state_.isSynced() ? 14 : 0);
  QColor band = colour(skin_.playlistStyle().normalBackground);
  band.setAlphaF(fullScreen ? 0.6f : 1.0f);
  const QRectF box((size.width() - w) / 2 - 4, bottom - h - 2, w + 8, h + 4);
  painter.fillRect(box, band);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QPointF(box.x() + 4, box.y() + 2 + metrics.ascent()), text);
}

void LyricsView::drawBlurredCover(QPainter& painter) {
  if (blurredCover_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // Scaling the cover to the screen is the costly step of a frame: it is done once per cover and
  // size, with the black shade at alpha 0.4 over it.
  if (coverFrame_.size() != size() || coverFrame_.text(QStringLiteral("cover")) != QString::number(blurredCover_.cacheKey())) {
    coverFrame_ = QImage(size(), QImage::Format_RGB32);
    coverFrame_.fill(Qt::black);
    // The larger ratio makes the cover fill the view and lets the excess run over the edges. A 256
    // x 256 cover in a 1920 x 1080 view is scaled by 7.5 to 1920 x 1920 and starts at y = -420.
    const double scale = std::max(width() / static_cast<double>(blurredCover_.width()),
                                  height() / static_cast<double>(blurredCover_.height()));
    const QSizeF fitted(blurredCover_.width() * scale, blurredCover_.height() * scale);
    const QRectF target(QPointF(width() / 2.0 - fitted.width() / 2, height() / 2.0 - fitted.height() / 2), fitted);
    QPainter cover(&coverFrame_);
    cover.setRenderHint(QPainter::SmoothPixmapTransform);
    cover.drawImage(target, blurredCover_);
    cover.fillRect(coverFrame_.rect(), QColor(0, 0, 0, 102));
    cover.end();
    // The key is kept as a text entry of the image itself, so the frame and the record of which
    // cover it shows are replaced together.
    coverFrame_.setText(QStringLiteral("cover"), QString::number(blurredCover_.cacheKey()));
  }
  painter.drawImage(QPointF(0, 0), coverFrame_);
}

// Darkens the strip from one header unit `u` above the progress bar down to the view's bottom
// edge, going from clear to about half black, so that the bar and its times stand out from the
// cover. Without a track there is no bar and so no shade.
void LyricsView::drawProgressShade(QPainter& painter) {
  if (!source_.track()) return;
  const double u = std::min(0.06 * width(), 0.09 * height());
  const double top = progressBar().top() - u;
  QLinearGradient gradient(0, top, 0, height());
  gradient.setColorAt(0, QColor(0, 0, 0, 0));
  gradient.setColorAt(1, QColor(0, 0, 0, 128));
  painter.fillRect(QRectF(0, top, width(), height() - top), gradient);
}

// Draws the text five times, the coloured copy last so that it lies over its shadow.
void LyricsView::drawShadowedText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                                  const QFont& font, const QColor& color, double blur) {
  painter.setFont(font);
  // A soft shadow around the glyphs: four faint copies offset by a fraction of the blur radius.
  const double d = std::clamp(blur / 4, 0.5, 3.0);
  QColor shadow(0, 0, 0);
  // The shadow's strength follows the text's opacity, so faint text gets a faint shadow: at 0.65
  // each copy has an alpha of about 0.18.
  shadow.setAlphaF(static_cast<float>(std::clamp(0.85 * color.alphaF() / 3, 0.0, 1.0)));
  painter.setPen(shadow);
  for (const QPointF offset : {QPointF(d, d), QPointF(-d, d), QPointF(d, -d), QPointF(-d, -d)})
    painter.drawText(rect.translated(offset), flags, text);
  painter.setPen(color);
  painter.drawText(rect, flags, text);
}

// Room for the shadow's offset plus one spare pixel. A font size of 40 gives 2.5, rounded up to 3,
// so a margin of 4; the limits keep the result between 2 and 4. linePicture() takes the offset
// back out of this value and drawKaraoke() places the picture by it, so all three must agree.
double LyricsView::pictureMargin(const KaraokeLine& line) {
  return std::ceil(std::clamp(0.25 * line.size / 4, 0.5, 3.0)) + 1;
}

// Works on its arguments alone, which is what lets it run away from the main thread.
QImage LyricsView::linePicture(const QString& text, const QFont& font, QSizeF box, double margin, double ratio) {
  // The size is in device pixels and includes the margin on both sides: a 300 x 40 box with margin
  // 4 at ratio 2 needs 616 x 96.
  const QSize pixels(static_cast<int>(std::ceil((box.width() + 2 * margin) * ratio)),
                     static_cast<int>(std::ceil((box.height() + 2 * margin) * ratio)));
  // The glyphs are drawn once; the shadow is their copy in black, placed four times around them.
  QImage glyphs(pixels, QImage::Format_ARGB32_Premultiplied);
  glyphs.setDevicePixelRatio(ratio);
  glyphs.fill(Qt::transparent);
  QPainter pen(&glyphs);
  pen.setRenderHint(QPainter::TextAntialiasing);
  pen.setFont(font);
  pen.setPen(Qt::white);
  pen.drawText(QRectF(QPointF(margin, margin), box), Qt::AlignHCenter | Qt::TextWordWrap, text);
  pen.end();
  // This copy shares its pixels until the painter below first writes to it, and then gets its own;
  // `glyphs` stays white.
  QImage shadow = glyphs;
  QPainter tint(&shadow);
  // SourceIn keeps the glyphs' coverage and replaces their colour, so the fill turns only the
  // letters black and leaves the space around them transparent.
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(QRectF(QPointF(0, 0), QSizeF(pixels) / ratio), QColor(0, 0, 0, 72));
  tint.end();
  QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  const double d = margin - 1;
  for (const QPointF offset : {QPointF(d, d), QPointF(-d, d), QPointF(d, -d), QPointF(-d, -d)})
    painter.drawImage(offset, shadow);
  painter.drawImage(QPointF(0, 0), glyphs);
  painter.end();
  return picture;
}

void LyricsView::requestPicture(KaraokeLine& line) {
  if (!line.picture.isNull() || line.rendering) return;
  // Large glyphs are not cached by the text renderer, so each line is drawn once, off the main
  // thread, into a picture that every frame then places, scales and fades.
  line.rendering = true;
  // The work can outlast the view, so it holds a weak handle rather than `this`.
  std::weak_ptr<LyricsView*> weak = self_;
  // Everything the drawing needs is copied here on the main thread, including the view size it is
  // meant for, as the line itself may be gone when the work runs.
  MainQueue::shared().background([weak, text = line.text, font = line.font, box = QSizeF(line.width, line.height),
                                  margin = pictureMargin(line), ratio = devicePixelRatioF(), forSize = karaokeSize_] {
    QImage picture = linePicture(text, font, box, margin, ratio);
    // Widget state is touched only back on the main queue.
    MainQueue::shared().post([weak, text, forSize, picture = std::move(picture)]() mutable {
      auto self = weak.lock();
      if (!self || !*self) return;
      LyricsView& view = **self;
      // A picture made for an earlier view size has the wrong font size and box, so it is dropped.
      if (view.karaokeSize_ != forSize) return;
      // The line is looked up again by its text, because its entry may have been removed while the
      // picture was being drawn.
      auto found = view.karaokeLines_.find(text);
      if (found == view.karaokeLines_.end()) return;
      found->second.picture = std::move(picture);
      found->second.rendering = false;
      view.update();
    });
  });
}

void LyricsView::drawKaraoke(QPainter& painter, const Lyrics& lyrics) {
  const Slots placed = karaokeSlots(lyrics, now());
  for (const auto& [index, slot] : placed) {
    // Lines waiting invisible get their pictures now, so that they are ready when they slide in.
    karaokeLine(lyrics, index);
    // karaokeLine() returns a read-only reference, so the entry it has just ensured is fetched
    // again for writing. The call has to come first, as at() throws for a text without an entry.
    KaraokeLine& line = karaokeLines_.at(karaokeText(lyrics, index));
    requestPicture(line);
    if (slot.alpha <= 0) continue;
    const double margin = pictureMargin(line);
    painter.save();
    // With the origin at the line's centre, scaling shrinks or grows it around its own middle
    // instead of moving it.
    painter.translate(width() / 2.0, slot.midY);
    painter.scale(slot.scale, slot.scale);
    painter.setOpacity(slot.alpha);
    if (line.picture.isNull()) {
      // Not drawn yet (a jump to a line that was not waiting): the text alone for now.
      painter.setFont(line.font);
      painter.setPen(Qt::white);
      painter.drawText(QRectF(-line.width / 2, -line.height / 2, line.width, line.height),
                       Qt::AlignHCenter | Qt::TextWordWrap, line.text);
    } else {
      // Smoothing is needed only while the picture is scaled; at scale 1 it is skipped.
      painter.setRenderHint(QPainter::SmoothPixmapTransform, slot.scale != 1);
      // Widened by the margin on each side, so the glyphs land where the plain text above was
      // drawn and do not jump when the picture arrives.
      painter.drawImage(QRectF(-line.width / 2 - margin, -line.height / 2 - margin, line.width + 2 * margin,
                               line.height + 2 * margin),
                        line.picture);
    }
    painter.restore();
  }
}

void LyricsView::drawTrackHeader(QPainter& painter) {
  const std::optional<TrackInfo>& track = source_.track();
  if (!track) return;
  // One header unit, bound by the tighter side of the view: 1920 x 1080 gives min(115.2, 97.2) =
  // 97.2, hence a title of about 41 pixels and a subtitle of about 31.
  const double u = std::min(0.06 * width(), 0.09 * height());
  const double widest = 0.45 * width();
  std::string subtitle;
  for (const auto& part : {track->artist(), track->album()}) {
    if (!part || part->empty()) continue;
    // The dash is added only between two present parts, so an artist or album alone stands without
    // it.
    if (!subtitle.empty()) subtitle += " \u2014 ";
    subtitle += *part;
  }
  struct Row {
    QString text;
    QFont font;
    double size;
    QColor color;
  };
  const Row rows[] = {{QString::fromStdString(track->title()), systemFont(0.42 * u, QFont::Bold), 0.42 * u, white(0.9)},
                      {QString::fromStdString(subtitle), systemFont(0.32 * u, QFont::Medium), 0.32 * u, white(0.65)}};
  double top = 0.6 * u;
  for (const Row& row : rows) {
    // A missing row takes no space, so the next one moves up.
    if (row.text.isEmpty()) continue;
    QFontMetricsF metrics(row.font, this);
    const double h = std::ceil(metrics.height());
    const QString shown = metrics.elidedText(row.text, Qt::ElideRight, widest);
    drawShadowedText(painter, QRectF(0.6 * u, top, widest, h), Qt::AlignLeft | Qt::TextSingleLine, shown, row.font,
                     row.color, 0.25 * row.size);
    top += 0.15 * row.size + h;
  }
}

void LyricsView::drawProgress(QPainter& painter) {
  const std::optional<TrackInfo>& track = source_.track();
  if (!track) return;
  const auto [elapsed, fraction] = progress();
  const QRectF bar = progressBar();
  const double r = bar.height() / 2;
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 60));
  // A dark rim one pixel wide keeps the pale bar visible over a bright cover.
  painter.drawRoundedRect(bar.adjusted(-1, -1, 1, 1), r + 1, r + 1);
  painter.setBrush(white(0.25));
  painter.drawRoundedRect(bar, r, r);
  painter.setBrush(white(0.75));
  painter.drawRoundedRect(QRectF(bar.x(), bar.y(), bar.width() * fraction, bar.height()), r, r);
  painter.restore();
  const double u = std::min(0.06 * width(), 0.09 * height());
  const QFont font = systemFont(0.28 * u, QFont::Medium);
  QFontMetricsF metrics(font, this);
  const double top = bar.bottom() + 0.12 * u;
  const double h = std::ceil(metrics.height());
  // Cut to whole seconds once and used for both labels, so they change together and add up to the
  // track's length: 61.9 s of 200 gives 61 and 139.
  const auto whole = static_cast<std::int64_t>(elapsed);
  const QString left = QString::fromStdString(Clock::text(whole, true));
  const QString right =
      QStringLiteral("\u2212") + QString::fromStdString(Clock::text(Clock::length(track->duration()) - whole, true));
  // Rounded up with a pixel to spare, so the right-aligned label fits its rectangle.
  const double rightWidth = std::ceil(metrics.horizontalAdvance(right)) + 1;
  drawShadowedText(painter, QRectF(bar.left(), top, bar.width() / 2, h), Qt::AlignLeft | Qt::TextSingleLine, left,
                   font, white(0.65), 0.07 * u);
  drawShadowedText(painter, QRectF(bar.right() - rightWidth, top, rightWidth, h), Qt::AlignRight | Qt::TextSingleLine,
                   right, font, white(0.65), 0.07 * u);
}

}  // namespace ondrel
