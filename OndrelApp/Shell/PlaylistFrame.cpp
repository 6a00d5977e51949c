/*
 * Draws the skinned playlist frame and turns mouse and drop input into callbacks or window moves.
 * Geometry is read afresh from the enclosing window through layoutOf(), and factor() ties skin
 * pixels to widget pixels: painting multiplies by it, hit tests divide by it. A left press that
 * misses both buttons starts a window drag, which dragging_ carries through move and release. The
 * callbacks may be unset, so each is tested before use.
 */
#include "OndrelApp/Shell/PlaylistFrame.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Skin/PlaylistLayout.h"
#include "OndrelCore/Skin/Sprite.h"

namespace ondrel {

namespace {

PlaylistLayout layoutOf(const QWidget& view) {
  if (auto* window = dynamic_cast<const PlaylistWindow*>(view.window())) return window->layout();
  return PlaylistLayout(0, 4);
}

bool isShaded(const QWidget& view) {
  auto* window = dynamic_cast<const SkinWindow*>(view.window());
  return window && window->isShaded();
}

}  // namespace

PlaylistFrame::PlaylistFrame(Skin skin, QWidget* parent) : QWidget(parent), skin_(std::move(skin)) {
  setAcceptDrops(true);
}

void PlaylistFrame::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
}

// A layout 300 wide in a widget 600 wide gives 2. If either width is zero the result is 1, so
// callers can divide by it.
double PlaylistFrame::factor() const {
  const double w = layoutOf(*this).size().width;
  return w > 0 && width() > 0 ? width() / w : 1;
}

void PlaylistFrame::paintEvent(QPaintEvent*) {
  using P = Sprite::Playlist;
  QPainter context(this);
  // The clip is set before the scale, while the painter still works in widget pixels.
  clipToWindowShape(context, *this);
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double s = factor();
  context.scale(s, s);
  const Painter painter(context, skin_);
  const PlaylistLayout layout = layoutOf(*this);
  const double W = layout.size().width, H = layout.size().height;
  const bool focused = window() && window()->isActiveWindow();

  // Repeats a sprite between two positions and clips the last one: a sprite 25 wide from 25 to 270
  // is drawn at 25, 50 and so on up to 250, and cut off at 270. A step of zero draws nothing,
  // where the loop would otherwise not end.
  const auto tile = [&](const Sprite& sprite, double from, double to, double fixed, bool across) {
    context.save();
    const double step = across ? sprite.width : sprite.height;
    if (across)
      context.setClipRect(QRectF(from, fixed, to - from, sprite.height), Qt::IntersectClip);
    else
      context.setClipRect(QRectF(fixed, from, sprite.width, to - from), Qt::IntersectClip);
    for (double at = from; at < to && step > 0; at += step) painter.sprite(sprite, across ? Point{at, fixed} : Point{fixed, at});
    context.restore();
  };

  if (isShaded(*this)) {
    painter.sprite(P::shadeLeft, {0, 0});
    tile(P::shadeTile, 25, W - 50, 0, true);
    painter.sprite(P::shadeRight(focused), {W - 50, 0});
    return;
  }
  const auto& bg = skin_.playlistStyle().normalBackground;
  // With W 300 and H 200 the fill spans x 12 to 281 and y 20 to 162. The right edge tile starts at
  // x 280 and is painted later, so it covers the overlap.
  context.fillRect(QRectF(12, 20, W - 31, H - 58), QColor(bg.red, bg.green, bg.blue));
  painter.sprite(P::topLeft(focused), {0, 0});
  tile(P::topTile(focused), 25, W - 25, 0, true);
  painter.sprite(P::title(focused), {layout.titleX(), 0});
  painter.sprite(P::topRight(focused), {W - 25, 0});
  tile(P::leftTile, 20, H - 38, 0, false);
  tile(P::rightTile, 20, H - 38, W - 20, false);
  painter.sprite(P::bottomLeft, {0, H - 38});
  tile(P::bottomTile, 125, W - 150, H - 38, true);
  painter.sprite(P::bottomRight, {W - 150, H - 38});
}

void PlaylistFrame::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const PlaylistLayout layout = layoutOf(*this);
  const double s = factor();
  const Point p{event->position().x() / s, event->position().y() / s};
  if (layout.closeButton().contains(p)) {
    if (onClose) onClose();
    return;
  }
  if (layout.shadeButton().contains(p)) {
    if (onShade) onShade();
    return;
  }
  if (auto* w = dynamic_cast<SkinWindow*>(window())) {
    dragging_ = true;
    w->beginUserDrag(*event);
  }
}

// Qt delivers the second press here and not to mousePressEvent, so it starts no drag. At factor 2
// the 20-pixel title bar reaches down to 40 widget pixels.
void PlaylistFrame::mouseDoubleClickEvent(QMouseEvent* event) {
  const double s = factor();
  if (event->position().y() / s < 20 && onShade) onShade();
}

void PlaylistFrame::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  if (auto* w = dynamic_cast<SkinWindow*>(window())) w->continueUserDrag(*event);
}

void PlaylistFrame::mouseReleaseEvent(QMouseEvent*) {
  if (!dragging_) return;
  dragging_ = false;
  if (auto* w = dynamic_cast<SkinWindow*>(window())) w->endUserDrag();
}

void PlaylistFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PlaylistFrame::dropEvent(QDropEvent* event) {
  std::vector<URL> urls;
  for (const QUrl& url : event->mimeData()->urls()) {
    // dragEnterEvent admits every kind of URL, so those that are not local files are sorted out
    // here; if none remain, onOpen is not called.
    if (url.isLocalFile()) urls.push_back(URL::fileURL(url.toLocalFile().toStdString()));
  }
  if (!urls.empty() && onOpen) onOpen(std::move(urls));
  event->acceptProposedAction();
}

}  // namespace ondrel
