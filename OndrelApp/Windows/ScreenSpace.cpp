/*
 * Converts points and frames between the two spaces by flipping y about the primary screen's
 * bottom edge, which is looked up on each call.
 */
#include "OndrelApp/Windows/ScreenSpace.h"

#include <QGuiApplication>
#include <QPointF>
#include <QRect>
#include <QScreen>

namespace ondrel::screenspace {

namespace {
// Qt's y of the primary screen's bottom edge, and its x of the left edge.
QPointF primaryBottomLeft() {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return {0, 0};
  const QRect g = primary->geometry();
  // y plus height is used because QRect::bottom() lies one less. On a 1080 high primary screen at
  // the origin, Qt's y of 100 becomes 980 and toQt(980) gives 100 back.
  return {double(g.x()), double(g.y()) + double(g.height())};
}
}  // namespace

Point fromQt(const QPointF& global) {
  const QPointF origin = primaryBottomLeft();
  return {global.x() - origin.x(), origin.y() - global.y()};
}

QPointF toQt(Point point) {
  const QPointF origin = primaryBottomLeft();
  return {point.x + origin.x(), origin.y() - point.y};
}

Rect fromQt(const QRect& frame) {
  const Point bottomLeft = fromQt(QPointF(frame.x(), double(frame.y()) + frame.height()));
  return {bottomLeft.x, bottomLeft.y, double(frame.width()), double(frame.height())};
}

QPointF topLeftToQt(const Rect& frame) { return toQt({frame.x, frame.y + frame.height}); }

}  // namespace ondrel::screenspace
