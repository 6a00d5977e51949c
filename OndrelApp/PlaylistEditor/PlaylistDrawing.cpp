// The playlist view's painting: the frame, the rows, the readouts, an open button menu and the
// shade bar; and the texts they show.
#include <QPaintEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/StyleColour.h"
#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/SkinText.h"

namespace ondrel {
namespace {

QRectF qrect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Draws `sprite` from `start` every `step` pixels while x (or y) stays below `end`, clipped to
// `clip`.
void tile(Painter& painter, const Sprite& sprite, const Rect& clip, double start, double end, bool across,
          double other) {
  const double step = across ? sprite.width : sprite.height;
  // A sprite without extent would never advance v, and the loop below would not end.
  if (step <= 0) return;
  QPainter& context = painter.context;
  context.save();
  // Intersecting keeps the clip already set, such as the window's shape. The first and last tiles
  // may reach past `clip` and are cut here.
  context.setClipRect(qrect(clip), Qt::IntersectClip);
  for (double v = start; v < end; v += step) painter.sprite(sprite, across ? Point{v, other} : Point{other, v});
  context.restore();
}

}  // namespace

// With 30 tracks and 10 visible rows, 20 are spare, and an offset of 5 puts the handle a quarter
// of the way down. The count is widened to a signed type first, so 3 tracks in 10 rows give -7,
// and the handle stays at the top.
double PlaylistView::thumbTop() const {
  const long long spare = static_cast<long long>(count()) - layout().visibleRows();
  const double f = spare >= 1 ? double(scrollOffset_) / double(spare) : 0;
  return layout().scrollHandleY(f);
}

// Paints back to front: frame, rows, scroll handle, bottom strip, readouts, pressed buttons and
// last the open menu, which must cover the rest. The shaded form replaces all of it.
void PlaylistView::paintEvent(QPaintEvent* event) {
  ++paints_;
  paintedRegion_ = event->region();
  QPainter context(this);
  clipToWindowShape(context, *this);
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double s = scaleFactor();
  // From here on, drawing uses skin coordinates, while the event's rectangle stays in widget
  // pixels.
  context.scale(s, s);
  Painter painter(context, skin_);
  if (isShadedPlaylist()) return drawShade(painter);
  drawFrame(painter);
  const PlaylistLayout l = layout();
  // The rows' texts are laid out only when the paint reaches the list (not for the clock alone).
  const QRectF list = qrect(l.list());
  // The list is scaled by s to compare it in widget pixels, with one pixel of margin for edges
  // that fall between pixels.
  if (event->rect().intersects(QRectF(list.topLeft() * s, list.size() * s).toAlignedRect().adjusted(-1, -1, 1, 1)))
    drawRows(context);
  const double W = l.size().width;
  painter.sprite(drag_ && drag_->kind == Drag::Kind::scroll ? Sprite::Playlist::scrollHandle.pressed
                                                            : Sprite::Playlist::scrollHandle.normal,
                 {W - 15, thumbTop()});
  const double H = l.size().height;
  const Sprite& bottom = Sprite::Playlist::bottomTile;
  // The strip between the two corner pieces starts at 125 and ends at W - 150: a width of 275
  // leaves no gap, and 300 leaves 25 pixels to fill.
  if (W - 150 > 125) tile(painter, bottom, {125, H - 38, (W - 150) - 125, double(bottom.height)}, 125, W - 150, true, H - 38);
  painter.sprite(Sprite::Playlist::bottomLeft, {0, H - 38});
  // Lies over the tiles just drawn, so it has to follow them.
  if (l.showsVisualizer()) painter.sprite(Sprite::Playlist::visualizerBackground, {W - 225, H - 38});
  painter.sprite(Sprite::Playlist::bottomRight, {W - 150, H - 38});
  drawReadouts(painter);
  if (drag_ && drag_->kind == Drag::Kind::button && drag_->inside) {
    if (drag_->button == Button::close) painter.sprite(Sprite::Playlist::closePressed, {W - 11, 3});
    if (drag_->button == Button::shade) painter.sprite(Sprite::Playlist::shadePressed, {W - 21, 3});
  }
  if (drag_ && drag_->kind == Drag::Kind::menu) drawMenu(painter);
}

void PlaylistView::drawFrame(Painter& painter) const {
  const PlaylistLayout l = layout();
  const double W = l.size().width, H = l.size().height;
  const bool key = isKeyWindow();
  const Sprite& top = Sprite::Playlist::topTile(key);
  const double tw = top.width, th = top.height;
  const double titleX = l.titleX();
  // The tiles are aligned to the title, and the cut one falls at the left corner. With titleX 90
  // and tiles 25 wide, the 65 pixels need three tiles, starting at 15; the clip at 25 hides the
  // first ten pixels.
  if (titleX > 25 && tw > 0)
    tile(painter, top, {25, 0, titleX - 25, th}, titleX - std::ceil((titleX - 25) / tw) * tw, titleX, true, 0);
  const double right = titleX + 100;
  // The same rule on the other side: the last tile ends exactly at the right corner piece, and the
  // cut one falls beside the title.
  if (W - 25 > right && tw > 0)
    tile(painter, top, {right, 0, (W - 25) - right, th}, (W - 25) - std::ceil(((W - 25) - right) / tw) * tw, W - 25,
         true, 0);
  painter.sprite(Sprite::Playlist::topLeft(key), {0, 0});
  painter.sprite(Sprite::Playlist::title(key), {titleX, 0});
  painter.sprite(Sprite::Playlist::topRight(key), {W - 25, 0});
  const Sprite& left = Sprite::Playlist::leftTile;
  // H - 58 is the distance from the top edge at 20 to the bottom strip at H - 38.
  tile(painter, left, {0, 20, double(left.width), H - 58}, 20, H - 38, false, 0);
  const Sprite& rightTile = Sprite::Playlist::rightTile;
  tile(painter, rightTile, {W - 20, 20, double(rightTile.width), H - 58}, 20, H - 38, false, W - 20);
  // Clears the list to its background; drawRows() then fills just the selected rows.
  painter.context.fillRect(qrect(l.list()), colour(skin_.playlistStyle().normalBackground));
}

// For a single row. drawRows() calls the overload below instead, so that the font metrics and the
// current index are fetched once for the whole list.
std::optional<PlaylistView::RowText> PlaylistView::rowText(int r) const {
  const QFontMetricsF metrics(skinListFont(skin_.playlistStyle().font));
  return rowText(r, metrics, playlist().currentIndex());
}

std::optional<PlaylistView::RowText> PlaylistView::rowText(int r, const QFontMetricsF& metrics,
                                                           std::optional<std::size_t> current) const {
  // `r` counts from the first visible row: with an offset of 5, row 2 is item 7. A row past the
  // last item gives none, which drawRows() takes as the end.
  const long long index = static_cast<long long>(scrollOffset_) + r;
  const auto& items = playlist().items();
  if (r < 0 || index >= static_cast<long long>(items.size())) return std::nullopt;
  const PlaylistItem& item = items[static_cast<std::size_t>(index)];
  RowText row;
  row.index = static_cast<std::size_t>(index);
  row.row = layout().rowRect(r);
  row.selected = selection_.count(item.id()) > 0;
  row.current = current == row.index;
  // The queue position goes before the duration, as in "[2] ", and counts towards the width the
  // title must leave free.
  if (auto q = playlist().queuePosition(item.id())) row.right = "[" + std::to_string(*q) + "] ";
  row.right += PlaylistDisplay::duration(item.duration);
  row.rightWidth = row.right.empty() ? 0 : metrics.horizontalAdvance(QString::fromStdString(row.right));
  // Centres the font's height in the 13-pixel row, then moves it up by one: an ascent of 8 and a
  // descent of 2 give 1.5 - 1, half a pixel below the row's top.
  row.textTop = row.row.minY() + (13 - metrics.ascent() - metrics.descent()) / 2 - 1;
  row.rightAt = {row.row.maxX() - 3 - row.rightWidth, row.textTop};
  row.left = PlaylistDisplay::number(index, static_cast<std::int64_t>(items.size())) + item.displayTitle();
  // The 8 is 1 pixel at the left edge, 3 at the right and a gap of 4. In a row 200 wide with a
  // right text of 40, the title's box runs from 1 to 153 and the right text starts at 157. The
  // maximum keeps a narrow row from giving a negative width.
  row.leftBox = {row.row.minX() + 1, row.textTop, std::max(0.0, row.row.width - row.rightWidth - 8), 13};
  row.leftShown = metrics.elidedText(QString::fromStdString(row.left), Qt::ElideRight, row.leftBox.width);
  return row;
}

void PlaylistView::drawRows(QPainter& context) const {
  const PlaylistStyle& style = skin_.playlistStyle();
  const QFont font = skinListFont(style.font);
  const QFontMetricsF metrics(font);
  const double ascent = metrics.ascent();
  context.save();
  context.setClipRect(qrect(layout().list()), Qt::IntersectClip);
  context.setFont(font);
  const auto current = playlist().currentIndex();
  const int rows = layout().visibleRows();
  // Goes one row past visibleRows(), so that a partly showing row is painted too; the clip cuts it
  // at the list's lower edge.
  for (int r = 0; r <= rows; ++r) {
    const auto row = rowText(r, metrics, current);
    if (!row) break;
    if (row->selected) context.fillRect(qrect(row->row), colour(style.selectedBackground));
    // Selection changes the background and being current changes the text colour, so a row can
    // show both.
    context.setPen(colour(row->current ? style.current : style.normal));
    if (!row->right.empty())
      context.drawText(QPointF(row->rightAt.x, row->rightAt.y + ascent), QString::fromStdString(row->right));
    // Qt places text by its baseline, hence the ascent added to the top.
    context.drawText(QPointF(row->leftBox.x, row->textTop + ascent), row->leftShown);
  }
  context.restore();
}

std::string PlaylistView::runningTimeText() const {
  const auto total = playlist().totalDuration();
  const double selected = selection_.empty() ? 0 : playlist().duration(selection_);
  return PlaylistDisplay::runningTime(selected, total.seconds, total.complete);
}

// None while playback is stopped or timeVisible() is false; the readout is then left blank.
std::optional<std::string> PlaylistView::miniTimeText() const {
  if (state() == PlaybackState::stopped || !timeVisible()) return std::nullopt;
  // Converting NaN or infinity to an integer is undefined, so those become 0; fractions are cut,
  // not rounded.
  auto whole = [](double seconds) -> std::int64_t {
    return std::isfinite(seconds) ? static_cast<std::int64_t>(std::trunc(seconds)) : 0;
  };
  std::string text;
  // At 75.5 of 200 seconds, 124.5 remain and 124 are shown after the minus sign. A time past the
  // track's length counts as 0.
  if (showsRemainingTime && showsRemainingTime())
    text = "-" + Clock::text(whole(std::max(0.0, trackDuration() - currentTime())), false);
  else
    text = Clock::text(whole(currentTime()), false);
  const std::size_t n = skintext::characterCount(text);
  // Pads on the left to six characters, so that shorter times stay aligned at the right. The test
  // also keeps the unsigned subtraction from wrapping.
  if (n < 6) text.insert(0, 6 - n, ' ');
  return text;
}

void PlaylistView::drawReadouts(Painter& painter) const {
  const PlaylistLayout l = layout();
  const Point at = l.runningTime();
  painter.context.save();
  // A long running time is cut at 90 pixels and does not spill over the neighbouring artwork.
  painter.context.setClipRect(QRectF(at.x, at.y, 90, 6), Qt::IntersectClip);
  painter.text(runningTimeText(), at);
  painter.context.restore();
  if (auto mini = miniTimeText()) painter.text(*mini, l.miniTime());
}

std::string PlaylistView::shadeTitleText() const {
  std::optional<std::string> title;
  if (auto item = playlist().current()) title = item->displayTitle();
  std::optional<std::int64_t> number;
  if (auto n = controller_->playback().currentNumber()) number = static_cast<std::int64_t>(*n);
  // The view passed here points into `title`, which therefore has to stay alive until the call
  // returns.
  return PlaylistDisplay::shadeTitle(title ? std::optional<std::string_view>(*title) : std::nullopt, number,
                                     layout().shadeTitleGlyphs());
}

std::string PlaylistView::shadeTimeText() const {
  auto item = playlist().current();
  return item ? PlaylistDisplay::duration(item->duration) : std::string();
}

void PlaylistView::drawShade(Painter& painter) const {
  const PlaylistLayout l = layout();
  const double W = l.size().width;
  const Sprite& shadeTile = Sprite::Playlist::shadeTile;
  // W - 75 is the span between the left piece, ending at 25, and the right piece, starting at W -
  // 50.
  if (W - 50 > 25) tile(painter, shadeTile, {25, 0, W - 75, double(shadeTile.height)}, 25, W - 50, true, 0);
  painter.sprite(Sprite::Playlist::shadeLeft, {0, 0});
  painter.sprite(Sprite::Playlist::shadeRight(isKeyWindow()), {W - 50, 0});
  painter.text(shadeTitleText(), l.shadeTitle());
  const std::string time = shadeTimeText();
  // Right-aligns the time at 5 pixels a character: a text of four starts 20 pixels left of
  // shadeTimeRight().
  painter.text(time, {l.shadeTimeRight() - 5.0 * double(skintext::characterCount(time)), 4});
  if (drag_ && drag_->kind == Drag::Kind::button && drag_->inside) {
    if (drag_->button == Button::close) painter.sprite(Sprite::Playlist::closePressed, {W - 11, 3});
    if (drag_->button == Button::shade) painter.sprite(Sprite::Playlist::unshadePressed, {W - 21, 3});
  }
}

// Needs a drag of the menu kind, which paintEvent() checks before calling; drag_ is read here
// without a test.
void PlaylistView::drawMenu(Painter& painter) const {
  const PlaylistLayout l = layout();
  const auto sprites = Sprite::Playlist::menu(drag_->menu);
  const Rect top = l.menuItem(drag_->menu, 0);
  painter.sprite(sprites.bar, {top.x - 3, top.y});
  for (std::size_t i = 0; i < sprites.items.size(); ++i) {
    const Rect r = l.menuItem(drag_->menu, static_cast<int>(i));
    // When highlighted matches no index, all items are drawn in their normal state.
    const bool lit = drag_->highlighted == static_cast<int>(i);
    painter.sprite(lit ? sprites.items[i].pressed : sprites.items[i].normal, {r.x, r.y});
  }
}

}  // namespace ondrel
