// The playlist window's face until the playlist editor's own view takes its place: the skinned
// frame of the "pledit" sheet (title bar, side edges, bottom bar) around an empty list in the
// skin's list colour. The close button hides the window, a double click on the title bar shades
// it, the body drags the window, and files dropped on it are opened.
//
// Skin pixels, y downwards; at double size the painter is scaled by width() / W. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class PlaylistFrame final : public QWidget {
 public:
  explicit PlaylistFrame(Skin skin, QWidget* parent = nullptr);

  void setSkin(Skin skin);
  const Skin& skin() const noexcept { return skin_; }

  std::function<void()> onClose;
  std::function<void()> onShade;
  std::function<void(std::vector<URL>)> onOpen;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  double factor() const;
  Skin skin_;
  bool dragging_ = false;
};

}  // namespace ondrel
