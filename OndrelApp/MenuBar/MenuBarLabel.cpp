/*
 * Reduces the player's state to a small comparable value and paints that value as the tray
 * picture. make() decides what is shown, and image() measures the texts first, because the
 * picture's width depends on them, then paints from left to right: glyph, text, moon, minutes.
 * Whatever is drawn must come from the value's fields or the palette, since the caller redraws
 * only when the fields differ.
 */
#include "OndrelApp/MenuBar/MenuBarLabel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <vector>

#include "OndrelApp/Player/PlayerController.h"

namespace ondrel {

namespace {

// A double, so that halving height - moonSide keeps the fraction: (22 - 9) / 2 is 6.5, not 6.
constexpr double moonSide = 9;

double logicalDpi() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96;
}

// The system font at a size in pixels (0: the font's own size).
QFont systemFont(double pixels, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  // Points are 1/72 inch, so 10 pixels at 96 dpi become 7.5 points.
  if (pixels > 0) font.setPointSizeF(pixels * 72.0 / logicalDpi());
  font.setWeight(weight);
  return font;
}

struct Line {
  QFont font;
  double alpha;
  QString text;
};

double roundHalfAway(double v) { return std::round(v); }  // std::round rounds halves away from zero
// Rounds to steps of a half: 9.3 gives 19 / 2 = 9.5.
double nearestHalf(double v) { return std::round(2 * v) / 2; }

}  // namespace

MenuBarLabel MenuBarLabel::make(const PlayerController& controller, std::optional<double> sleepRemaining,
                                bool showsTrack) {
  MenuBarLabel label;
  const PlaybackState state = controller.source().state();
  const std::optional<TrackInfo>& track = controller.source().track();
  label.glyph = state == PlaybackState::paused ? Glyph::paused : Glyph::bars;
  // A stopped player shows no title even if a track is still loaded.
  if (showsTrack && state != PlaybackState::stopped && track) {
    label.title = track->title();
    label.subtitle = track->artist();
    label.dimmed = state == PlaybackState::paused;
  }
  if (sleepRemaining) {
    const auto seconds = static_cast<std::int64_t>(std::max(0.0, *sleepRemaining));
    // Minutes round up, so 61 seconds show 2 and 60 show 1. With the track setting off the value
    // stays 0 for the whole countdown, so labels compare equal and the icon is not redrawn.
    label.sleepMinutes = showsTrack ? (seconds + 59) / 60 : 0;
  }
  return label;
}

std::string MenuBarLabel::sleepText(std::int64_t minutes) {
  return minutes < 1 ? std::string() : std::to_string(minutes) + "m";
}

QImage MenuBarLabel::moon(const QColor& colour) {
  QImage image(static_cast<int>(moonSide), static_cast<int>(moonSide), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath disc, bite;
  disc.addEllipse(QRectF(0.5, 0.5, moonSide - 1, moonSide - 1));
  bite.addEllipse(QRectF(3.2, -1.2, moonSide - 1, moonSide - 1));
  // The crescent is what remains of a disc 8 pixels across after the same disc, moved 2.7 right
  // and 1.7 up, is cut out.
  painter.fillPath(disc.subtracted(bite), colour);
  return image;
}

QImage MenuBarLabel::image(int height) const {
  const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
  auto inked = [&](double alpha) {
    QColor c = ink;
    // Multiplied by the ink's own alpha, so a translucent palette colour stays translucent.
    c.setAlphaF(static_cast<float>(alpha * ink.alphaF()));
    return c;
  };

  std::vector<Line> lines;
  if (title) {
    const double titleAlpha = dimmed ? 0.55 : 1;
    // An empty artist counts as none; the title then gets the single-line layout at the font's own
    // size.
    if (subtitle && !subtitle->empty()) {
      lines.push_back({systemFont(10, QFont::Medium), titleAlpha, QString::fromStdString(*title)});
      lines.push_back({systemFont(9, QFont::Normal), 0.55, QString::fromStdString(*subtitle)});
    } else {
      lines.push_back({systemFont(0, QFont::Normal), titleAlpha, QString::fromStdString(*title)});
    }
  }
  const QFont minutesFont = systemFont(9, QFont::Normal);
  const QString minutes = sleepMinutes ? QString::fromStdString(sleepText(*sleepMinutes)) : QString();
  const double minutesWidth = QFontMetricsF(minutesFont).horizontalAdvance(minutes);

  double sleepWidth = 0;
  // 5 is the gap before the moon and 2 the gap before the minutes: minutes 20 wide make 9 + 5 + 22
  // = 36.
  if (sleepMinutes) sleepWidth = moonSide + 5 + (minutes.isEmpty() ? 0 : minutesWidth + 2);
  double widest = 0;
  for (const Line& line : lines) widest = std::max(widest, QFontMetricsF(line.font).horizontalAdvance(line.text));
  // The text gives way to the sleep timer: glyph 16, gap 5, text and sleep part together stay
  // within 16 + 5 + 129 = 150. With the moon alone, 14 wide, the text gets at most 115.
  const double textWidth = lines.empty() ? 0 : std::min(129 - sleepWidth, std::ceil(widest));
  const int width = static_cast<int>(std::ceil(sleepWidth + 16 + (lines.empty() ? 0 : 5 + textWidth)));

  // A QImage of height 0 is null and cannot be painted on, hence at least 1.
  QImage image(width, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // Centres the 16-pixel glyph: a height of 22 gives 3.
  const double top = roundHalfAway((height - 16) / 2.0);
  const QColor solid = inked(1);
  if (glyph == Glyph::bars) {
    struct Bar {
      double x, top;
      double mark;
    };
    for (const Bar& bar : {Bar{1, 9, 5}, Bar{5, 4, 1}, Bar{9, 7, 3}, Bar{13, 11, 7}}) {
      // Each column runs from its own top down to row 15, so all four share a foot; the 1-pixel
      // mark floats above it.
      painter.fillRect(QRectF(bar.x, top + bar.top, 3, 15 - bar.top), solid);
      painter.fillRect(QRectF(bar.x, top + bar.mark, 3, 1), solid);
    }
  } else {
    painter.fillRect(QRectF(4, top + 2, 3, 12), solid);
    painter.fillRect(QRectF(10, top + 2, 3, 12), solid);
  }

  auto draw = [&](const QFont& font, const QColor& colour, const QString& text, double x, double baseline, double room) {
    QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(x, baseline), metrics.elidedText(text, Qt::ElideRight, room));
  };
  if (lines.size() == 1) {
    // Centres the capitals, not the whole line box: cap height 9 in a height of 22 gives 15.5,
    // rounded to 16.
    const double baseline = roundHalfAway((QFontMetricsF(lines[0].font).capHeight() + height) / 2);
    draw(lines[0].font, inked(lines[0].alpha), lines[0].text, 21, baseline, textWidth);
  } else if (lines.size() == 2) {
    // The two baselines lie 10 pixels apart around the middle: at height 22 they are 9.5 and 19.5.
    draw(lines[0].font, inked(lines[0].alpha), lines[0].text, 21, nearestHalf(height / 2.0 - 1.5), textWidth);
    draw(lines[1].font, inked(lines[1].alpha), lines[1].text, 21, nearestHalf(height / 2.0 + 8.5), textWidth);
  }
  if (sleepMinutes) {
    // Without text the moon follows the glyph directly. These offsets have to add up to the width
    // computed above, or the minutes would be cut off at the right edge.
    const double x = lines.empty() ? 16 + 5 : 21 + textWidth + 5;
    painter.drawImage(QPointF(x, roundHalfAway((height - moonSide) / 2)), moon(inked(1)));
    if (!minutes.isEmpty()) {
      const double baseline = roundHalfAway((height + QFontMetricsF(minutesFont).capHeight()) / 2);
      // One pixel more than measured, so that rounding does not make elidedText() shorten the
      // minutes.
      draw(minutesFont, inked(0.55), minutes, x + moonSide + 2, baseline, minutesWidth + 1);
    }
  }
  return image;
}

}  // namespace ondrel
