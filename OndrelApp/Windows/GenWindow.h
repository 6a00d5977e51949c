// The side windows' skinned frame: GenWindow, a skinned window that grows in steps of 25 x 29 skin
// pixels above 275 x 116, and GenWindowView, its content view, which paints the frame from the
// skin's "gen" sheet (title bar with the title in the skin's general font, edges, bottom), handles
// the close box, the resize grip and moves by the frame, and places a content view inside.
//
// Skin pixels of the frame, y downwards; at double size painting is scaled and mouse locations
// divided by s = width() / W. Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Skin/GenLayout.h"
#include "OndrelCore/Skin/Skin.h"

class QMenu;
class QContextMenuEvent;

namespace ondrel {

class GenWindow final : public SkinWindow, public SteppedWindow {
 public:
  // 4 width steps and 6 height steps (375 x 290) around the frame view; `title` is the window's.
  GenWindow(QWidget* frameView, const QString& title);

  const GenLayout& layout() const noexcept { return layout_; }
  Size fullSize() const override { return layout_.size(); }
  Steps steps() const override { return {layout_.widthSteps, layout_.heightSteps}; }
  void setSteps(Steps steps) override;

 private:
  GenLayout layout_{4, 6};
};

// What a content view offers when the frame around it is right-clicked.
class ContextMenuSource {
 public:
  virtual ~ContextMenuSource() = default;
  // A new menu for the click, or none.
  virtual std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent& event) = 0;
};

class GenWindowView final : public QWidget {
 public:
  GenWindowView(Skin skin, std::string title, QWidget* parent = nullptr);

  void setSkin(Skin skin);
  const Skin& skin() const noexcept { return skin_; }
  // The close box; none: it does nothing.
  std::function<void()> onClose;

  // Replaces the content view (the previous one is deleted), places it in the inner area.
  void setContent(QWidget* content);
  QWidget* content() const noexcept { return content_; }

  // The frame's full size in skin pixels: the GenWindow's, else 375 x 290.
  Size frameSize() const;
  // Puts the content at (11, 20, W - 19, H - 34) times s.
  void placeContent();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Drag {
    enum class Kind { close, resize, window };
    Kind kind = Kind::window;
    bool inside = false;  // close: the pointer is over the box now
    QPointF start;        // resize: the pointer on screen at the start
    Size startSize;       // resize: the full size at the start
  };

  double factor() const;
  Point skinPoint(const QMouseEvent& event) const;

  Skin skin_;
  std::string title_;
  QWidget* content_ = nullptr;
  std::optional<Drag> drag_;
  bool forwardingKey_ = false;
};

}  // namespace ondrel
