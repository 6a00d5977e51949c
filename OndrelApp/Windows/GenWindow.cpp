/*
 * Paints and drives a stepped skinned frame around one content widget. The window holds the
 * layout; the view reads the full size from it and derives the scale from its own width, so
 * painting, hit tests and content placement share the same skin pixels. A left press stores a drag
 * kind in drag_, moves act on it and the release clears it. Moving the window goes through
 * SkinWindow's drag calls, while resizing snaps to whole steps through setSteps.
 */
#include "OndrelApp/Windows/GenWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "OndrelApp/Windows/Painter.h"
#include "OndrelCore/Skin/Sprite.h"
#include "Platform/Foundation/SkinText.h"

namespace ondrel {

// The base is built before layout_, so the starting size comes from a temporary with the same
// steps: 275 + 4 × 25 by 116 + 6 × 29, which is 375 x 290.
GenWindow::GenWindow(QWidget* frameView, const QString& title) : SkinWindow(frameView, GenLayout(4, 6).size()) {
  setWindowTitle(title);
}

void GenWindow::setSteps(Steps steps) {
  // layout_ has to change first: applySize reads the new size back through fullSize().
  layout_ = GenLayout(steps.width, steps.height);
  applySize();
}

GenWindowView::GenWindowView(Skin skin, std::string title, QWidget* parent)
    : QWidget(parent), skin_(std::move(skin)), title_(std::move(title)) {
  resize(375, 290);
  setFocusPolicy(Qt::ClickFocus);
}

void GenWindowView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  update();
}

Size GenWindowView::frameSize() const {
  // While the SkinWindow constructor adopts this view, the window is not yet a GenWindow and the
  // cast gives null; the fallback equals GenWindow's starting size.
  if (const auto* window = dynamic_cast<const GenWindow*>(this->window())) return window->fullSize();
  return {375, 290};
}

double GenWindowView::factor() const {
  const double w = frameSize().width;
  // A view 750 pixels wide with a 375 frame gives 2. The fallback of 1 keeps skinPoint from
  // dividing by zero.
  return width() > 0 && w > 0 ? width() / w : 1;
}

Point GenWindowView::skinPoint(const QMouseEvent& event) const {
  const double s = factor();
  return {event.position().x() / s, event.position().y() / s};
}

void GenWindowView::setContent(QWidget* content) {
  // Without this test, setting the current content again would delete the very widget that is then
  // placed.
  if (content_ == content) return;
  delete content_;
  content_ = content;
  if (content_) {
    content_->setParent(this);
    content_->show();
    placeContent();
  }
}

void GenWindowView::placeContent() {
  if (!content_ || content_->parentWidget() != this) return;
  const Size size = frameSize();
  const double s = factor();
  content_->setGeometry(QRectF(11 * s, 20 * s, (size.width - 19) * s, (size.height - 34) * s).toRect());
}

void GenWindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContent();
}

void GenWindowView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ParentChange) placeContent();
  QWidget::changeEvent(event);
}

void GenWindowView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  (content_ ? content_ : static_cast<QWidget*>(this))->setFocus(Qt::MouseFocusReason);
  const Point p = skinPoint(*event);
  const GenLayout layout = [&] {
    const Size size = frameSize();
    return GenLayout::fitting(size);
  }();
  if (layout.closeButton().contains(p)) {
    drag_ = Drag{Drag::Kind::close, true, {}, {}};
  } else if (layout.resizeHandle().contains(p)) {
    // Resizing measures from this fixed start, so movement short of a full step adds up instead of
    // being lost between events.
    drag_ = Drag{Drag::Kind::resize, false, event->globalPosition(), frameSize()};
  } else {
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->beginUserDrag(*event);
    drag_ = Drag{Drag::Kind::window, false, {}, {}};
  }
  update();
}

void GenWindowView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) return;
  switch (drag_->kind) {
    case Drag::Kind::window:
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->continueUserDrag(*event);
      break;
    case Drag::Kind::close:
      drag_->inside = GenLayout::fitting(frameSize()).closeButton().contains(skinPoint(*event));
      update();
      break;
    case Drag::Kind::resize: {
      auto* window = dynamic_cast<GenWindow*>(this->window());
      if (!window) break;
      const double s = factor();
      const QPointF now = event->globalPosition();
      // Qt's y grows downwards: moving down makes the window taller.
      const Size wanted{drag_->startSize.width + (now.x() - drag_->start.x()) / s,
                        drag_->startSize.height + (now.y() - drag_->start.y()) / s};
      const GenLayout fit = GenLayout::fitting(wanted);
      if (fit != window->layout()) window->setSteps({fit.widthSteps, fit.heightSteps});
      break;
    }
  }
}

void GenWindowView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !drag_) return;
  // Copied and cleared first, so that onClose runs with no press pending.
  const Drag done = *drag_;
  drag_.reset();
  if (done.kind == Drag::Kind::close) {
    if (done.inside && onClose) onClose();
  } else if (auto* window = dynamic_cast<SkinWindow*>(this->window())) {
    window->endUserDrag();
  }
  update();
}

// When forwardingKey_ is set, this is the same key coming back up from the content. It then takes
// the default path, as forwarding it again would send it round without end.
void GenWindowView::keyPressEvent(QKeyEvent* event) {
  if (content_ && !forwardingKey_) {
    // A key the content ignores travels from it up through this frame to the window once, inside
    // this send; the frame then takes it so that it does not travel up a second time.
    forwardingKey_ = true;
    QApplication::sendEvent(content_, event);
    forwardingKey_ = false;
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void GenWindowView::contextMenuEvent(QContextMenuEvent* event) {
  auto* source = dynamic_cast<ContextMenuSource*>(content_);
  std::unique_ptr<QMenu> menu = source ? source->contextMenu(*event) : nullptr;
  if (!menu) return QWidget::contextMenuEvent(event);
  // popup() returns at once, so the menu must outlive this call; ownership passes to the menu
  // itself, which is deleted when it closes.
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(event->globalPos());
}

void GenWindowView::paintEvent(QPaintEvent*) {
  using G = Sprite::Gen;
  QPainter context(this);
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double s = factor();
  context.scale(s, s);
  const Painter painter(context, skin_);
  const Size size = frameSize();
  const double W = size.width, H = size.height;
  const bool focused = window() && window()->isActiveWindow();

  // Copies side by side from `from`, each the sprite's width (or height) on, while short of `to`,
  // cut at `to`.
  const auto tile = [&](const Sprite& sprite, double from, double to, double fixed, bool across) {
    context.save();
    const double step = across ? sprite.width : sprite.height;
    if (across)
      context.setClipRect(QRectF(from, fixed, to - from, sprite.height), Qt::IntersectClip);
    else
      context.setClipRect(QRectF(fixed, from, sprite.width, to - from), Qt::IntersectClip);
    // The step test stops a sprite of zero width or height from looping forever.
    for (double at = from; at < to && step > 0; at += step)
      painter.sprite(sprite, across ? Point{at, fixed} : Point{fixed, at});
    context.restore();
  };

  const GenFont& font = skin_.genFont();
  const int tw = font.width(title_, focused);
  // The title is centred between margins of 50, floored to a whole pixel. With W = 375 and tw =
  // 60, T is 157 and E is 217; the end pieces start at 132 and 217, and fills cover 25 to 132 and
  // 242 to 350.
  const double T = std::floor((W - 100 - tw) / 2) + 50;
  const double E = T + tw;
  if (T - 25 > 25) tile(G::topFill(focused), 25, T - 25, 0, true);
  if (W - 25 > E + 25) tile(G::topFill(focused), E + 25, W - 25, 0, true);
  painter.sprite(G::topLeft(focused), {0, 0});
  painter.sprite(G::topLeftEnd(focused), {T - 25, 0});
  if (E > T) tile(G::topCenterFill(focused), T, E, 0, true);
  painter.sprite(G::topRightEnd(focused), {E, 0});
  painter.sprite(G::topRight(focused), {W - 25, 0});
  double x = T;
  for (std::string_view character : skintext::characters(title_)) {
    if (const std::optional<Sprite> letter = font.sprite(character, focused)) painter.sprite(*letter, {x, 4});
    x += font.advance(character, focused);
  }
  if (drag_ && drag_->kind == Drag::Kind::close && drag_->inside) painter.sprite(G::closePressed, {W - 11, 3});

  // The lower side pieces start 38 above the bottom edge and the bottom row 14 above it: with H =
  // 290, at 252 and 276. The side fills run from 20 down to B.
  const double B = H - 38;
  if (B > 20) tile(G::middleLeft, 20, B, 0, false);
  painter.sprite(G::middleLeftBottom, {0, B});
  if (B > 20) tile(G::middleRight, 20, B, W - 8, false);
  painter.sprite(G::middleRightBottom, {W - 8, B});
  painter.sprite(G::bottomLeft, {0, H - 14});
  if (W - 125 > 125) tile(G::bottomFill, 125, W - 125, H - 14, true);
  painter.sprite(G::bottomRight, {W - 125, H - 14});
  // The same area placeContent gives the content, so it stays black where the content is absent or
  // paints nothing.
  context.fillRect(QRectF(11, 20, W - 19, H - 34), Qt::black);
}

}  // namespace ondrel
