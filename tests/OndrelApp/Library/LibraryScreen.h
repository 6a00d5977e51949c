// What the library window shows, read off a screenshot: which rows of its tracks pane hold text.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <vector>

#include "tests/support/XSession.h"

namespace ondrel::testing {

// Whether `area` of `shot` shows more than one colour: a row with text in it, where an empty row
// is all background.
inline bool showsInk(const QImage& shot, const QRect& area) {
  const QRgb first = shot.pixel(area.topLeft());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.pixel(x, y) != first) return true;
  return false;
}

// Which of the first three rows of the tracks pane (13 pixels each, under its column titles at
// `tracksTop` of the content whose top left corner is at `content` on the screen) hold text: the
// left 200 pixels of each row, clear of its top and bottom edges.
inline std::vector<bool> listedTrackRows(const XSession& x, QPoint content, int tracksTop) {
  const QImage screen = x.screenshot();
  std::vector<bool> rows;
  for (int row = 1; row <= 3; ++row)
    rows.push_back(showsInk(screen, QRect(content.x() + 4, content.y() + tracksTop + 13 * row + 2, 196, 9)));
  return rows;
}

}  // namespace ondrel::testing
