#include "OndrelApp/Windows/ShownText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace ondrel {

QString shownText(std::string_view bytes, int clusters, qsizetype units) {
  // A UTF-16 unit takes at most three bytes of UTF-8 (a pair four), and an ill-formed byte decodes
  // to one unit: the first 3 × units bytes and a sequence's tail decode to more than `units` units,
  // and the cut below falls before whatever the cut of the bytes broke.
  const std::size_t decoded = std::min(bytes.size(), static_cast<std::size_t>(3 * units + 3));
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(decoded));
  if (text.size() > units) {
    qsizetype end = units;
    if (text[end - 1].isHighSurrogate()) --end;
    text.truncate(end);
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  qsizetype at = 0;
  while (count < clusters) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    at = next;
    ++count;
  }
  return text.left(at);
}

}  // namespace ondrel
