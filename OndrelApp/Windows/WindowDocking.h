// The classic window group: windows that touch the main window edge to edge are docked to it and
// travel with it, a dragged window snaps to the other shown windows and to the screen edges, and
// docked windows keep their places when the main window doubles its size or a window is shaded.
//
// Everything works in the player's screen space (points, y upwards; OndrelApp/Windows/ScreenSpace.h)
// over a window set (DockingWindows): position 0 is the main window, then the side windows in the
// player's order ("playlist", "equalizer", "lumo", "art", "lyrics", "library"). The edge tests and
// the snapping arithmetic are OndrelCore/Skin/Snapping.h.
//
// X11 has no child windows, so the docking keeps its own record of the windows attached to the
// main window (only regroup() changes it). Attached windows keep their offset from the main window
// whenever it moves: during a drag in the same step, otherwise when the set reports the move
// (mainWindowMoved()); and they are restacked directly above it whenever it is activated.
//
// Main thread only. Nothing here fails; nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/StackPlacement.h"
#include "OndrelCore/Skin/Geometry.h"

class QScreen;

namespace ondrel {

// The windows that the docking and the placement act on, by position (0: the main window). Frames,
// points and screens are in the player's screen space.
class DockingWindows {
 public:
  virtual ~DockingWindows() = default;
  virtual std::size_t count() const = 0;
  virtual Rect frame(std::size_t index) const = 0;
  // On screen (mapped).
  virtual bool isVisible(std::size_t index) const = 0;
  // Takes part in docking and snapping: the main window always, a side window while its own shown
  // flag is on (even when it is not on screen yet).
  virtual bool isShown(std::size_t index) const = 0;
  virtual void setTopLeft(std::size_t index, Point topLeft) = 0;
  // Puts the window directly above the main window in the stacking order, called right after
  // raiseMain().
  virtual void raiseAboveMain(std::size_t index) = 0;
  // Puts the main window on top of its level.
  virtual void raiseMain() = 0;
  virtual void apply(std::size_t index, const StackPlacement& placement) = 0;
  // Marks the main window's view for redraw.
  virtual void redrawMain() = 0;
  // The screens' visible frames (without panels), and their whole frames, in the system's order.
  virtual std::vector<Rect> visibleScreenFrames() const = 0;
  virtual std::vector<Rect> screenFrames() const = 0;
  // The primary screen's visible frame; none without screens.
  virtual std::optional<Rect> primaryVisibleFrame() const = 0;
  // The position of a skinned window in the set; none when it is not in it.
  virtual std::optional<std::size_t> indexOf(const SkinWindow& window) const = 0;
};

inline Point topLeft(const Rect& frame) { return {frame.minX(), frame.maxY()}; }

class WindowDocking : public DockingDrag {
 public:
  explicit WindowDocking(DockingWindows& windows);

  // The shown windows docked to `index`, directly or through others, in window order, without
  // `index` itself; nothing when `index` is not shown or not in the set.
  std::vector<std::size_t> dockedWindows(std::size_t index) const;

  // Attaches the visible windows docked to the visible main window and detaches every other;
  // changes nothing while the main window is not visible.
  void regroup();
  bool isAttached(std::size_t index) const;

  // A drag session: the main window takes its docked group along, a side window moves alone.
  void beginDrag(std::size_t index, Point mouse);
  void drag(Point mouse) override;
  void endDrag() override;
  void beginDrag(SkinWindow& window, Point mouse) override;
  bool isDragging() const noexcept { return session_.has_value(); }

  // Runs `change` (which resizes `index`, keeping its top-left corner) and then gives the windows
  // docked to it their former offsets from its top-left corner, times `factor`.
  void keepingDocked(std::size_t index, double factor, const std::function<void()>& change);
  // Runs `change` (which changes the height of `index`, keeping its top-left corner) and then moves
  // the windows hanging below it by the change of its bottom edge.
  void keepingStacked(std::size_t index, const std::function<void()>& change);

  // The main window was moved by something other than a drag here: attached windows follow.
  void mainWindowMoved();
  // The main window was activated or raised: attached windows go directly above it.
  void mainWindowActivated();

 private:
  struct Moving {
    std::size_t index;
    Point start;  // frame origin at the start of the drag
  };
  struct Session {
    std::size_t primary;
    Rect primaryStart;
    std::vector<Moving> moving;
    Point mouseStart;
  };
  std::vector<std::size_t> shownWindows() const;

  DockingWindows& windows_;
  std::optional<Session> session_;
  // Per position: none when not attached to the main window, else the offset of its top-left corner
  // from the main window's, as the last regroup found it (a drag moves the group as one and keeps
  // them). A move report sets each attached window at the main window's corner plus its offset, so
  // late or repeated reports never add up.
  std::vector<std::optional<Point>> attached_;
};

// The set of the player's real windows: the main window first, then the side windows as added or
// put at their positions (a position without a window is an empty slot: never shown or visible).
// Watches the main window for moves and activation (Qt's and the window manager's) and reports them
// to the docking; answers the dialogs' attached-window test from the docking's record.
class SkinWindowSet : public DockingWindows {
 public:
  explicit SkinWindowSet(std::function<bool(const SkinWindow&)> isShown);
  ~SkinWindowSet() override;

  void add(SkinWindow& window);
  // Puts the window at `index`, with empty slots before it where the set is shorter.
  void put(std::size_t index, SkinWindow& window);
  SkinWindow* window(std::size_t index) const;
  // The docking told of the main window's moves and activation, and asked by the dialogs (held weakly).
  void setDocking(std::weak_ptr<WindowDocking> docking);

  std::size_t count() const override;
  Rect frame(std::size_t index) const override;
  bool isVisible(std::size_t index) const override;
  bool isShown(std::size_t index) const override;
  void setTopLeft(std::size_t index, Point topLeft) override;
  void raiseAboveMain(std::size_t index) override;
  void raiseMain() override;
  void apply(std::size_t index, const StackPlacement& placement) override;
  void redrawMain() override;
  std::vector<Rect> visibleScreenFrames() const override;
  std::vector<Rect> screenFrames() const override;
  std::optional<Rect> primaryVisibleFrame() const override;
  std::optional<std::size_t> indexOf(const SkinWindow& window) const override;

 private:
  class Watcher;
  std::function<bool(const SkinWindow&)> isShown_;
  std::vector<QPointer<SkinWindow>> windows_;
  std::weak_ptr<WindowDocking> docking_;
  std::unique_ptr<Watcher> watcher_;
  // The window manager's changes of the active window (Platform/Desktop/X11Desktop.h): the main
  // window activated there is raised with its group even when Qt keeps it as its active window.
  std::shared_ptr<void> activeWindowObservation_;
};

}  // namespace ondrel
