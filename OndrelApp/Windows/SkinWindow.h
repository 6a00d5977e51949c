// The player's skinned windows: top-level frameless windows sized by the classic skin geometry
// (275 skin pixels wide), shown at single or double size and rolled up into a 14-pixel strip
// (shaded), whose outline follows the skin's region data. The content view paints everything; the
// window sizes itself, keeps its outline, hands drags by its body to its docking group, takes the
// user's stacking and desktop choices, and reports one shared undo stack.
//
// Sizes are skin pixels; at double size a skin pixel is 2 x 2 screen pixels. Closing a window hides
// it. Every skinned window is listed, in creation order, by SkinWindow::all().
//
// Main thread only. Nothing here throws but std::bad_alloc.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/Windows/StackPlacement.h"
#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/PlaylistLayout.h"
#include "OndrelCore/Skin/WindowShape.h"

class QMouseEvent;
class QPainter;
class QUndoStack;

namespace ondrel {

class SkinWindow;

// What a docking group does with a drag of one of its windows by the body (implemented by the
// docking). Points are in the player's screen space (OndrelApp/Windows/ScreenSpace.h). Main thread.
class DockingDrag {
 public:
  virtual ~DockingDrag() = default;
  virtual void beginDrag(SkinWindow& window, Point mouse) = 0;
  virtual void drag(Point mouse) = 0;
  // Ends the drag session and regroups the windows.
  virtual void endDrag() = 0;
};

class SkinWindow : public QWidget {
 public:
  // The outlines for the normal and the shaded state, as the skin's region data give them.
  struct Shapes {
    std::optional<WindowShape> full;
    std::optional<WindowShape> shaded;
    friend bool operator==(const Shapes&, const Shapes&) = default;
  };

  // Takes ownership of `contentView`, which fills the window. The window is `size` skin pixels
  // large until the owner sets its flags and calls applySize(); title "Ondrel"; black background;
  // its native window exists from here on (visibility reports are asked for before it is mapped).
  SkinWindow(QWidget* contentView, Size size);
  ~SkinWindow() override;

  // Every skinned window alive, in creation order.
  static const std::vector<SkinWindow*>& all();

  QWidget* contentView() const noexcept { return contentView_; }

  // Held weakly; none by default. Drags by the body go to it; without one they move nothing.
  void setDocking(std::weak_ptr<DockingDrag> docking) { docking_ = std::move(docking); }
  std::shared_ptr<DockingDrag> docking() const { return docking_.lock(); }

  // Changing these changes nothing by itself: the owner calls applySize() afterwards.
  bool isDoubleSize() const noexcept { return doubleSize_; }
  void setDoubleSize(bool on) noexcept { doubleSize_ = on; }
  bool isShaded() const noexcept { return shaded_; }
  void setShaded(bool on) noexcept { shaded_ = on; }

  const Shapes& shapes() const noexcept { return shapes_; }
  // Stores the pair; when it differs from the stored one (compared by value), reshapes.
  void setShapes(Shapes shapes);
  // The outline in effect (skin pixels, origin at the window's top-left); none: rectangular.
  const std::optional<WindowShape>& shape() const noexcept { return shape_; }

  // The shared undo stack (held weakly); none by default.
  void setSharedUndoManager(QUndoStack* stack);
  QUndoStack* sharedUndoManager() const;
  // The shared stack when one is set, else the window's own.
  QUndoStack* undoStack();

  double scale() const noexcept { return doubleSize_ ? 2 : 1; }
  // The size in skin pixels when not shaded.
  virtual Size fullSize() const { return {275, 116}; }
  // fullSize(), 14 high while shaded.
  Size baseSize() const;

  // Resizes the window for the skin size, shade state and double size, keeping its top-left
  // corner where it is; then repaints and reshapes.
  void applySize();
  // The user's stacking and desktop choices: floating level when always on top, else normal; all
  // desktops as chosen; "every stage" stored. Repaints the content (it shows the choice).
  void apply(const StackPlacement& placement);

  // Drags of the window by its body, forwarded to the docking group when there is one.
  void beginUserDrag(const QMouseEvent& event);
  void continueUserDrag(const QMouseEvent& event);
  void endUserDrag();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Rebuilds shape() and the window mask for the current state; repaints when shown.
  void reshape();

  QWidget* contentView_;
  std::weak_ptr<DockingDrag> docking_;
  bool doubleSize_ = false;
  bool shaded_ = false;
  Shapes shapes_;
  std::optional<WindowShape> shape_;
  QPointer<QUndoStack> sharedUndo_;
  QUndoStack* ownUndo_;
};

class MainWindow : public SkinWindow {
 public:
  // 275 x 116; title "Ondrel".
  explicit MainWindow(QWidget* contentView);
};

class EqualizerWindow : public SkinWindow {
 public:
  // 275 x 116; title "Ondrel Equalizer".
  explicit EqualizerWindow(QWidget* contentView);
};

// A window that grows in whole steps (the playlist editor, the generic frames).
class SteppedWindow {
 public:
  struct Steps {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const Steps&, const Steps&) = default;
  };
  virtual ~SteppedWindow() = default;
  virtual Steps steps() const = 0;
  // Stores each count raised to at least 0, then applies the size.
  virtual void setSteps(Steps steps) = 0;
};

class PlaylistWindow : public SkinWindow, public SteppedWindow {
 public:
  // 0 width steps and 4 height steps: 275 x 232; title "Ondrel Playlist".
  explicit PlaylistWindow(QWidget* contentView);

  const PlaylistLayout& layout() const noexcept { return layout_; }
  Size fullSize() const override { return layout_.size(); }
  Steps steps() const override { return {layout_.widthSteps(), layout_.heightSteps()}; }
  void setSteps(Steps steps) override;

 private:
  PlaylistLayout layout_{0, 4};
};

// Clips the painter to the outline of the view's skinned window, moved to the view's own
// coordinates; does nothing when the view's window is not a SkinWindow or has no outline. Call it
// before scaling the painter to skin pixels.
void clipToWindowShape(QPainter& painter, const QWidget& view);

// The window's outline at its scale, in its own coordinates (empty when it has none).
QRegion outlineRegion(const SkinWindow& window);

}  // namespace ondrel
