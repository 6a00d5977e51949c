// The library view's painting: the background, the label, the search frame, the three buttons and
// the status line (or the notice that covers it), all in skin units on a scaled painter.
#include <QFontMetricsF>
#include <QPainter>

#include "OndrelApp/Library/LibraryPanes.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/StyleColour.h"

namespace ondrel {

void LibraryView::paintEvent(QPaintEvent*) {
  const PlaylistStyle& style = skin_.playlistStyle();
  QPainter painter(this);
  const double s = scale();
  // From here on one unit is one skin unit: at scale 2 the label's 13 units cover 26 view pixels.
  painter.scale(s, s);
  const QSizeF sz = skinSize();
  const double W = sz.width(), H = sz.height();
  painter.fillRect(QRectF(0, 0, W, H), colour(style.normalBackground));

  QFont font = skinListFont(style.font);
  const QFontMetricsF metrics(font);
  const auto text = [&](const std::string& shown, QRectF box, const QColor& pen, Qt::Alignment align, bool underline) {
    QFont f = font;
    f.setUnderline(underline);
    painter.setFont(f);
    painter.setPen(pen);
    // Centres the line by its ascent plus descent, then lifts it by one unit. A 9-unit line in a
    // 13-unit box starts at 2 - 1 = 1 below the top.
    const double y = box.y() + (box.height() - (metrics.ascent() + metrics.descent())) / 2 - 1;
    const QRectF place(box.x(), y, box.width(), box.height());
    const QString elided = metrics.elidedText(QString::fromStdString(shown), Qt::ElideRight, box.width());
    painter.drawText(place, align | Qt::AlignTop | Qt::TextSingleLine, elided);
  };

  const double lw = labelWidth();
  // labelWidth() is normally the text's width plus 6, so a 60-unit text gets a 65-unit box and
  // fits; when the width is capped, the text is elided.
  text(label(), QRectF(2, 0, lw - 1, 13), colour(style.current), Qt::AlignLeft, false);

  painter.setPen(QPen(colour(style.normal, 0.4), 1));
  painter.setBrush(Qt::NoBrush);
  // A one-unit pen straddles its path, so the half-unit inset keeps the whole line inside the
  // frame.
  painter.drawRect(searchFrame().adjusted(0.5, 0.5, -0.5, -0.5));

  // Indexed by the enum's value, so the order must match Button.
  static const char* const titles[] = {"Play", "Add", "Play All"};
  for (Button button : {Button::play, Button::add, Button::playAll}) {
    const QRectF rect = buttonRect(button);
    // An empty pressed_ equals no button, so nothing is highlighted until one is held down.
    painter.fillRect(rect, colour(pressed_ == button ? style.selectedBackground : style.normalBackground));
    painter.setPen(QPen(colour(style.normal), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    text(titles[int(button)], rect, colour(style.normal), Qt::AlignHCenter, false);
  }

  if (notice_) {
    text(*notice_, statusArea(), colour(style.current), Qt::AlignRight, false);
  } else {
    // Asks the shown mode, since status_ belongs to the library alone. The underline marks a
    // clickable text, and a notice hides the link while claims() refuses its clicks.
    const Status shown = panes_->status();
    const bool linked = shown.link != Status::Link::none;
    text(shown.text, statusArea(), colour(linked ? style.current : style.normal), Qt::AlignRight, linked);
  }
}

}  // namespace ondrel
