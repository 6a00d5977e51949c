// The one adapter between Qt's global coordinates (y grows downwards from the top-left of the
// virtual desktop) and the player's screen space (points, y grows upwards from the bottom-left
// corner of the primary screen), in which every placement rule and stored point is written.
// Main thread; needs a QGuiApplication with a primary screen (without one, the primary screen
// counts as 0 points high at the origin).
#pragma once

#include "OndrelCore/Skin/Geometry.h"

class QPointF;
class QRect;

namespace ondrel::screenspace {

Point fromQt(const QPointF& global);
QPointF toQt(Point point);
// A window frame: Qt's rectangle (top-left origin) as a rectangle whose origin is its bottom-left.
Rect fromQt(const QRect& frame);
// The top-left corner in Qt coordinates of a frame given in screen space.
QPointF topLeftToQt(const Rect& frame);

}  // namespace ondrel::screenspace
