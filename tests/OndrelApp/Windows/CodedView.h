// A content view for window tests: paints the main sheet of a skin as the main window view would,
// in window coordinates (a subview paints the part under it), clipped to the window's outline and
// scaled to the window's size factor. Counts its paint passes. Drags by its body go to the window.
#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinWindow.h"

namespace ondrel::testing {

class CodedView final : public QWidget {
 public:
  explicit CodedView(Skin skin, QWidget* parent = nullptr) : QWidget(parent), skin_(std::move(skin)) {}

  int paints = 0;
  // A rectangle (skin pixels, window coordinates) left unpainted; empty: none.
  QRect hole;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter painter(this);
    clipToWindowShape(painter, *this);
    auto* window = dynamic_cast<SkinWindow*>(this->window());
    const double scale = window ? window->scale() : 1;
    const QPoint offset = window ? mapTo(window->contentView(), QPoint(0, 0)) : QPoint();
    painter.translate(-offset);
    painter.scale(scale, scale);
    if (!hole.isEmpty()) {
      QRegion outside(QRect(0, 0, 1000, 1000));
      painter.setClipRegion(outside.subtracted(QRegion(hole)), Qt::IntersectClip);
    }
    Painter(painter, skin_).sprite(Sprite::Main::background, {0, 0});
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->beginUserDrag(*event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->continueUserDrag(*event);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->endUserDrag();
  }

 private:
  Skin skin_;
};

}  // namespace ondrel::testing
