// The content of the album-art window: a black panel showing the current track's picture as large
// as it fits, centred, with black bars where the shapes differ. It takes no mouse input (the
// skinned frame behind it moves, resizes and closes the window and asks it for the context menu);
// key presses go to onKey, and a key that onKey does not take is ignored, so that it travels on
// to the frame and the window.
//
// Main thread only. Nothing here throws but std::bad_alloc.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

#include "OndrelApp/Windows/GenWindow.h"

class QMenu;

namespace ondrel {

class ArtworkView final : public QWidget, public ContextMenuSource {
 public:
  explicit ArtworkView(QWidget* parent = nullptr);

  const QImage& image() const noexcept { return image_; }
  // Replaces the picture (null: none) and redraws.
  void setImage(QImage image);

  // A key press; answers whether it was handled. None: no key is handled here.
  std::function<bool(const QKeyEvent&)> onKey;
  // The context menu, made anew for each request (the caller owns it); none: no menu.
  std::function<QMenu*()> menuProvider;

  std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent& event) override;

  // Where the picture goes in a panel of `bounds` (device pixels `scale` per point): fitted by
  // its aspect ratio, centred, every edge on the nearest device pixel. Empty without a picture.
  static QRectF pictureRect(const QRectF& bounds, QSize picture, double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QImage image_;
};

}  // namespace ondrel
