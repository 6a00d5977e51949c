/*
 * Turns mouse, wheel and key events into changes of a selection held by identifier, a cursor held
 * by row index and a fractional scroll offset, and paints the list from these. Widget coordinates
 * are divided by factor() on the way in and the painter is scaled by it on the way out, so the
 * code between works in skin pixels. Presses reach click() through press() and arrow or page keys
 * reach move(); both replace or extend the selection from the anchor and then call onSelect.
 * setSource() and select() run keepChosen() instead, which drops identifiers the source does not
 * have.
 */
#include "OndrelApp/Windows/SkinnedListView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/StyleColour.h"

namespace ondrel {

SkinnedListView::SkinnedListView(Skin skin, std::vector<Column> columns, QWidget* parent)
    : QWidget(parent), skin_(std::move(skin)), columns_(std::move(columns)) {
  setFocusPolicy(Qt::ClickFocus);
}

void SkinnedListView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
}

void SkinnedListView::setColumns(std::vector<Column> columns) {
  columns_ = std::move(columns);
  update();
}

double SkinnedListView::factor() const {
  const auto* window = dynamic_cast<const SkinWindow*>(this->window());
  return window && window->isDoubleSize() ? 2 : 1;
}

// Counts whole rows only, and at least 1 however small the view is. A height of 116 gives (116 -
// 13) / 13 = 7.9, so 7.
int SkinnedListView::visibleRows() const {
  const double height = this->height() / factor();
  return std::max(1, int((height - headerHeight) / rowHeight));
}

double SkinnedListView::largestOffset() const { return std::max(0, source_.count - visibleRows()); }

bool SkinnedListView::scrolls() const { return source_.count > visibleRows(); }

std::optional<int> SkinnedListView::row(double y) const {
  if (y < headerHeight) return std::nullopt;
  const int r = int((y - headerHeight) / rowHeight + scrollOffset_);
  if (r >= source_.count) return std::nullopt;
  return r;
}

// The thumb's share of the track is the visible share of the rows, but never under 8 pixels so
// that it can still be grabbed. With 7 of 20 rows visible on a 103-pixel track it is 36.05 high;
// at offset 6.5 of 13 it starts halfway along the remaining 66.95, at 46.475. The division by
// count - visible happens only when scrolls() holds, so it is never by zero.
QRectF SkinnedListView::scrollerThumb() const {
  const double w = width() / factor(), length = height() / factor() - headerHeight;
  const int visible = visibleRows();
  const double h = std::max(8.0, visible * length / std::max(1, source_.count));
  const double f = scrolls() ? scrollOffset_ / (source_.count - visible) : 0;
  return {w - 5, headerHeight + (length - h) * f, 5, h};
}

// Every column but the last is rounded to whole pixels and the last takes what is left, so the
// widths add up to the available width. For 269 pixels and shares of 0.5, 0.3 and 0.2 they are
// 135, 81 and 53.
std::vector<double> SkinnedListView::columnWidths() const {
  const double w = width() / factor() - (scrolls() ? 6 : 0);
  std::vector<double> widths;
  double used = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const double c = i + 1 < columns_.size() ? std::round(columns_[i].share * w) : w - used;
    widths.push_back(c);
    used += c;
  }
  return widths;
}

void SkinnedListView::scroll(double target) {
  scrollOffset_ = std::min(largestOffset(), std::max(0.0, target));
  update();
}

void SkinnedListView::setSource(Source source) {
  source_ = std::move(source);
  // Walks the new rows, so it has to follow the assignment. The anchor is left alone, because
  // range() copes with one whose row has gone.
  keepChosen();
  scrollOffset_ = std::min(scrollOffset_, largestOffset());
  update();
}

// Rebuilds the selection from the rows that exist and puts the cursor on the first match. The walk
// stops once every selected identifier is found, so only a selection with missing rows costs a
// pass over the whole source.
void SkinnedListView::keepChosen() {
  cursor_.reset();
  if (selection_.empty()) return;
  std::set<RowID> kept;
  for (int r = 0; r < source_.count && kept.size() < selection_.size(); ++r) {
    RowID id = source_.id(r);
    if (!selection_.count(id)) continue;
    if (!cursor_) cursor_ = r;
    kept.insert(std::move(id));
  }
  selection_ = std::move(kept);
}

void SkinnedListView::select(std::set<RowID> ids) {
  selection_ = std::move(ids);
  keepChosen();
  // Kept as an identifier, not an index, so that a later Shift selection still starts from the
  // same row after the source is reordered.
  anchor_ = cursor_ ? std::optional<RowID>(source_.id(*cursor_)) : std::nullopt;
  if (cursor_) reveal(*cursor_);
  update();
}

// Walks the rows instead of copying the set, so the result is in display order and not in the
// set's string order.
std::vector<SkinnedListView::RowID> SkinnedListView::chosenIDs() const {
  std::vector<RowID> out;
  if (selection_.empty()) return out;
  for (int r = 0; r < source_.count; ++r)
    if (RowID id = source_.id(r); selection_.count(id)) out.push_back(std::move(id));
  return out;
}

std::vector<SkinnedListView::RowID> SkinnedListView::allIDs() const {
  std::vector<RowID> out;
  for (int r = 0; r < source_.count; ++r) out.push_back(source_.id(r));
  return out;
}

// The cursor and the anchor stay where they were, so the next arrow key goes on from the old row.
void SkinnedListView::selectAll() {
  if (!allowsMultiple) return;
  const std::vector<RowID> all = allIDs();
  selection_ = std::set<RowID>(all.begin(), all.end());
  update();
  if (onSelect) onSelect();
}

bool SkinnedListView::handlesStandardAction(std::string_view action) const { return action == "selectAll:"; }

bool SkinnedListView::canPerformStandardAction(std::string_view action) const {
  return action == "selectAll:" && allowsMultiple;
}

void SkinnedListView::performStandardAction(std::string_view action) {
  if (action == "selectAll:") selectAll();
}

// Scrolls by the least that shows the whole row. With 7 rows visible from offset 0, row 10 gives
// offset 4, which shows rows 4 to 10; with offset 3.5, row 3 is partly hidden and gives offset 3.
void SkinnedListView::reveal(int r) {
  if (scrollOffset_ > r) scroll(r);
  if (r >= scrollOffset_ + visibleRows()) scroll(r - visibleRows() + 1);
}

// Looks for the anchor's present index and collects the rows between it and `to`, both included,
// in either direction. None when there is no anchor or its row has gone; callers then fall back to
// a plain selection. `to` must be a valid row.
std::optional<std::set<SkinnedListView::RowID>> SkinnedListView::range(int to) const {
  if (!anchor_) return std::nullopt;
  for (int a = 0; a < source_.count; ++a) {
    if (source_.id(a) != *anchor_) continue;
    std::set<RowID> ids;
    for (int r = std::min(a, to); r <= std::max(a, to); ++r) ids.insert(source_.id(r));
    return ids;
  }
  return std::nullopt;
}

// Control toggles the row and moves the anchor to it. Shift replaces the selection with the range
// and leaves the anchor, so with the anchor on row 3, Shift clicks on 6 and then 1 select 3 to 6
// and then 1 to 3. A Shift click without a usable anchor ends in the last branch, like a plain
// click.
void SkinnedListView::click(int r, Qt::KeyboardModifiers modifiers) {
  RowID id = source_.id(r);
  std::optional<std::set<RowID>> extended;
  if (allowsMultiple && (modifiers & Qt::ControlModifier)) {
    if (!selection_.erase(id)) selection_.insert(id);
    anchor_ = std::move(id);
  } else if (allowsMultiple && (modifiers & Qt::ShiftModifier) && (extended = range(r))) {
    selection_ = std::move(*extended);
  } else {
    // Copies the identifier; the next line moves it away, so the two cannot change places.
    selection_ = {id};
    anchor_ = std::move(id);
  }
  cursor_ = r;
  update();
  if (onSelect) onSelect();
}

QPointF SkinnedListView::point(const QPointF& at) const { return at / factor(); }

void SkinnedListView::mousePressEvent(QMouseEvent* event) { press(*event, 1); }
void SkinnedListView::mouseDoubleClickEvent(QMouseEvent* event) { press(*event, 2); }

void SkinnedListView::press(QMouseEvent& event, int clickCount) {
  if (event.button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  const QPointF p = point(event.position());
  if (scrolls() && p.x() >= width() / factor() - 5) {
    const QRectF thumb = scrollerThumb();
    if (!(p.y() >= thumb.top() && p.y() < thumb.bottom()))
      scroll(p.y() < thumb.top() ? scrollOffset_ - visibleRows() : scrollOffset_ + visibleRows());
    // Reads the offset after the paging above, so that dragging on from a press on the track
    // continues from the new position.
    drag_ = Drag{true, {}, p.y(), scrollOffset_};
    return;
  }
  const std::optional<int> r = row(p.y());
  if (!r) return;
  click(*r, event.modifiers());
  if (clickCount == 2 && onActivate) onActivate(false);
  drag_ = Drag{false, p, 0, 0};
}

void SkinnedListView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) return;
  const QPointF p = point(event->position());
  if (drag_->scroller) {
    // The thumb's free travel stands for the whole scroll range: with 66.95 pixels of travel for
    // 13 rows, a move of 33.475 scrolls 6.5 rows. The offset is worked out from the press, not
    // from the last move, so errors do not add up.
    const double travel = (height() / factor() - headerHeight) - scrollerThumb().height();
    if (travel <= 0) return;
    scroll(drag_->startOffset + (p.y() - drag_->startY) / travel * std::max(0, source_.count - visibleRows()));
    return;
  }
  const QPointF d = p - drag_->start;
  // Movement of up to 3 skin pixels still counts as a click, so a slightly unsteady press does not
  // drag files out.
  if (std::hypot(d.x(), d.y()) <= 3 || !dragURLs) return;
  const std::vector<URL> urls = dragURLs();
  // Nothing, or too many: the next move asks again.
  if (urls.empty() || urls.size() > maxDragURLs) return;
  // Cleared before startDrag(), which returns only when the drag is over; one press starts at most
  // one drag.
  drag_.reset();
  auto mime = std::make_unique<QMimeData>();
  QList<QUrl> list;
  for (const URL& url : urls) list.push_back(QUrl::fromLocalFile(QString::fromStdString(url.path())));
  mime->setUrls(list);
  startDrag(std::move(mime));
}

void SkinnedListView::startDrag(std::unique_ptr<QMimeData> mime) {
  // Not deleted here: Qt disposes of the drag object after the drag, and the mime data belongs to
  // it from setMimeData() on.
  auto* drag = new QDrag(this);
  drag->setMimeData(mime.release());
  drag->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32));
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void SkinnedListView::mouseReleaseEvent(QMouseEvent*) { drag_.reset(); }

// Both kinds of delta become rows. Pixel deltas are in widget pixels, so at double size 26 of them
// make one row; otherwise one wheel notch of 120 units is one row.
void SkinnedListView::wheelEvent(QWheelEvent* event) {
  double delta;
  if (!event->pixelDelta().isNull())
    delta = event->pixelDelta().y() / (rowHeight * factor());
  else
    delta = event->angleDelta().y() / 120.0;
  scroll(scrollOffset_ - delta);
  event->accept();
}

// A click on an unselected row selects it first, so that the menu applies to the row under the
// pointer; on a selected row the whole selection stays.
std::unique_ptr<QMenu> SkinnedListView::contextMenu(const QContextMenuEvent& event) {
  if (const std::optional<int> r = row(point(event.pos()).y()); r && !selection_.count(source_.id(*r)))
    click(*r, Qt::NoModifier);
  return menuProvider ? menuProvider() : nullptr;
}

void SkinnedListView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = contextMenu(*event);
  if (!menu) return;
  // popup() returns at once, so the unique_ptr would destroy the menu while it is open. Ownership
  // goes to the close attribute instead.
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(event->globalPos());
}

// Clamps the target, so paging past an end stops on the last or first row: from row 17 of 20,
// seven rows down is 24 and becomes 19. An empty list returns first, as it has no row to clamp to.
void SkinnedListView::move(int target, bool extend) {
  if (source_.count <= 0) return;
  const int r = std::min(source_.count - 1, std::max(0, target));
  std::optional<std::set<RowID>> extended;
  if (extend && (extended = range(r))) {
    selection_ = std::move(*extended);
  } else {
    RowID id = source_.id(r);
    selection_ = {id};
    anchor_ = std::move(id);
  }
  cursor_ = r;
  reveal(r);
  update();
  if (onSelect) onSelect();
}

void SkinnedListView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool extend = allowsMultiple && shift;
  // Without a cursor the keys start just above the first row: Down gives row 0, and Up is clamped
  // to 0 as well.
  const int c = cursor_.value_or(-1);
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!selection_.empty() && onActivate) onActivate(shift);
      return;
    case Qt::Key_Home: return move(0, extend);
    case Qt::Key_PageUp: return move(c - visibleRows(), extend);
    case Qt::Key_End: return move(source_.count - 1, extend);
    case Qt::Key_PageDown: return move(c + visibleRows(), extend);
    case Qt::Key_Down: return move(c + 1, extend);
    case Qt::Key_Up: return move(c - 1, extend);
    default: break;
  }
  if (onKey && onKey(*event)) return;
  QWidget::keyPressEvent(event);
}

void SkinnedListView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void SkinnedListView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void SkinnedListView::paintEvent(QPaintEvent*) {
  const PlaylistStyle& style = skin_.playlistStyle();
  QPainter painter(this);
  const double s = factor();
  painter.scale(s, s);
  const double w = width() / s, h = height() / s;
  painter.fillRect(QRectF(0, 0, w, h), colour(style.normalBackground));
  const QFont font = skinListFont(style.font);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const bool scrolling = scrolls();
  const double available = w - (scrolling ? 6 : 0);
  const std::vector<double> widths = columnWidths();

  // Draws one cell with 2 pixels of space on each side and cuts long text with an ellipsis; a
  // 50-pixel column leaves 46 for text.
  const auto cell = [&](const std::string& text, double x, double width, double top, bool right) {
    const double y = top + (13 - metrics.ascent() - metrics.descent()) / 2 - 1;
    const QRectF box(x + 2, y, std::max(0.0, width - 4), 13);
    const QString shown = metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, box.width());
    painter.drawText(box, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine, shown);
  };

  painter.setPen(colour(style.current));
  double x = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    cell(columns_[i].title, x, widths[i], 0, columns_[i].alignRight);
    x += widths[i];
  }
  // The rule takes the last of the header's 13 pixel rows.
  painter.fillRect(QRectF(0, 12, w, 1), colour(darkened(style.normal, 1)));

  painter.save();
  // With a fractional offset the first row starts above the header's lower edge; the clip keeps it
  // off the titles.
  painter.setClipRect(QRectF(0, headerHeight, w, h - headerHeight), Qt::IntersectClip);
  painter.setPen(colour(style.normal));
  const int first = int(scrollOffset_);
  const double fraction = (scrollOffset_ - first) * rowHeight;
  // Goes one row beyond the whole ones, since a fractional offset shows only part of the first. At
  // offset 2.5, row 2 is drawn 6.5 pixels higher than it would be at offset 2.
  for (int k = 0; k <= visibleRows(); ++k) {
    const int r = first + k;
    if (r >= source_.count) break;
    const double top = headerHeight + k * rowHeight - fraction;
    if (selection_.count(source_.id(r)))
      painter.fillRect(QRectF(0, top, available, rowHeight), colour(style.selectedBackground));
    const std::vector<std::string> cells = source_.cells(r);
    x = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // A row may supply fewer cells than there are columns; the rest are drawn empty.
      cell(i < cells.size() ? cells[i] : std::string(), x, widths[i], top, columns_[i].alignRight);
      x += widths[i];
    }
  }
  painter.restore();

  if (hasFocus()) {
    QColor frame = colour(style.normal);
    frame.setAlphaF(0.4);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel line on the outermost pixels, so that none of it
    // falls outside the view.
    painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
  }
  if (scrolling) {
    painter.fillRect(QRectF(w - 5, headerHeight, 5, h - headerHeight), colour(darkened(style.normal, 2)));
    painter.fillRect(scrollerThumb(), colour(darkened(style.normal, 1)));
  }
}

}  // namespace ondrel
