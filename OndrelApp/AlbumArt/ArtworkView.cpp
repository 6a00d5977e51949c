/*
 * Paints a picture on black and passes key presses and menu requests to callbacks. setImage() only
 * stores the picture and asks for a repaint; paintEvent() works out its place afresh through
 * pictureRect().
 */
#include "OndrelApp/AlbumArt/ArtworkView.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ondrel {

ArtworkView::ArtworkView(QWidget* parent) : QWidget(parent) {
  // Every mouse event goes to the frame behind the view.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Tells Qt that paintEvent() covers every pixel, so the black fill there is needed even without
  // a picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

void ArtworkView::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

std::unique_ptr<QMenu> ArtworkView::contextMenu(const QContextMenuEvent&) {
  return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
}

QRectF ArtworkView::pictureRect(const QRectF& bounds, QSize picture, double scale) {
  if (picture.isEmpty() || bounds.isEmpty() || scale <= 0) return {};
  const double factor = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  const double width = picture.width() * factor, height = picture.height() * factor;
  const double x = bounds.center().x() - width / 2, y = bounds.center().y() - height / 2;
  // Edges are rounded, not the size. A 3 by 1 picture in 101 by 50 points at scale 2 has its top
  // at 8.17 and bottom at 41.83; they become 8 and 42, a height of 34.
  const auto device = [scale](double points) { return std::round(points * scale) / scale; };
  const double left = device(x), top = device(y);
  return {left, top, device(x + width) - left, device(y + height) - top};
}

void ArtworkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(pictureRect(QRectF(rect()), image_.size(), devicePixelRatioF()), image_);
}

void ArtworkView::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(*event)) {
    event->accept();
    return;
  }
  event->ignore();
}

}  // namespace ondrel
