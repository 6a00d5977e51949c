// The main window's content: the classic player face (title bar, clutter bar, play state, time,
// scrolling title, kbps and kHz, mono and stereo, volume, balance and position sliders, equalizer
// and playlist toggles, transport, shuffle and repeat) or, shaded, its one-line strip; it hosts the
// mini visualizer. The face shows what the active source plays; volume, balance, shuffle and repeat
// come from local playback.
//
// Drawing (MainWindowView.cpp) is in skin pixels, scaled by s = width / 275 without smoothing and
// clipped to the window's outline. A 20 Hz timer repaints only when the state, the whole second,
// the position thumb's pixel, the pause blink or the title's scroll step changed; it rests while
// nothing on the face can change by itself (stopped, no plugin, a title that stands still). Input
// (MainWindowInput.cpp): buttons act on release over them, sliders drag, the body drags the window,
// a right click asks for a context menu, Up/Down change the volume, other keys go to the transport
// keys, dropped files go to onOpen. Actions without a receiver go through the CommandRouter.
//
// Main thread only. Nothing here throws but std::bad_alloc (player errors reach the controller's
// alert).
#pragma once

#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelCore/Playback/PlayerEvent.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/URL.h"

class QMenu;

namespace ondrel {

class PlayerController;
class VisualizerView;
class WindowVisibility;

class MainWindowView final : public QWidget {
 public:
  enum class Control {
    options, minimize, shade, close, clutterO, clutterA, clutterI, clutterD, clutterV, previous, play, pause,
    stop, next, eject, shuffle, repeatToggle, equalizer, playlist, volume, balance, position, time, about
  };

  // `visibility`: the system's unless a test gives its own (it must outlive the view).
  MainWindowView(std::shared_ptr<PlayerController> controller, Skin skin, WindowVisibility* visibility = nullptr);
  ~MainWindowView() override;

  const Skin& skin() const noexcept { return skin_; }
  // Repaints, gives the visualizer the skin and updates the window's outline.
  void setSkin(Skin skin);
  VisualizerView& visualizer() const noexcept { return *visualizer_; }

  bool showsRemainingTime = false;
  // Supplies the options menu (a new menu each time; the caller of the provider owns it).
  std::function<QMenu*()> menuProvider;
  std::function<void(std::vector<URL>)> onOpen;
  std::function<bool()> isPlaylistVisible = [] { return false; };
  std::function<void()> onTogglePlaylist;
  std::function<bool()> isEqualizerVisible = [] { return false; };
  std::function<bool()> isAlwaysOnTop = [] { return false; };
  std::function<void()> onToggleEqualizer;

  // Shows the text in place of the title for 1.5 s; a new one replaces it and lasts its own 1.5 s.
  void flash(const std::string& text);
  // Shows the text in place of the title until it is replaced or cleared (none), ending a flash.
  void setOverlayText(std::optional<std::string> text);
  // Sets the playlist's repeat mode and flashes "REPEAT: OFF", "REPEAT: ALL" or "REPEAT: TRACK".
  void setRepeatMode(Playlist::RepeatMode mode);

  // The control under a point in skin pixels; none over the body.
  std::optional<Control> controlAt(Point point) const;
  // The menu a right click at the point (skin pixels) would show, without showing it; null when
  // there is none. The caller owns it.
  QMenu* menuAt(Point point) const;

  // The title text now on display (drag text, flash, track, plugin text or the idle text).
  std::string marqueeText() const;
  // "Ondrel 0.1.0".
  static const std::string& idleText();
  // Paint passes so far (tests count repaints).
  int paintCount() const noexcept { return paints_; }
  // What the last paint pass drew (tests check that a tick redraws only what changed).
  const QRegion& lastPaintRegion() const noexcept { return paintedRegion_; }

  struct Signature {
    PlaybackState state = PlaybackState::stopped;
    long long second = 0;
    int thumb = 0;
    bool blink = false;
    long long marqueeStep = 0;
    friend bool operator==(const Signature&, const Signature&) = default;
  };

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Drag {
    enum class Kind { button, slider, window } kind = Kind::button;
    Control control = Control::options;
    bool inside = false;  // button: the pointer is over it
    double grab = 0;      // slider: the pointer's distance from the thumb's left edge
  };

  // --- What plays (MainWindowView.cpp)
  PlaybackState state() const;
  const std::optional<TrackInfo>& track() const;
  double currentTime() const;
  double duration() const;
  bool isShadedMain() const;
  bool isDoubleSizeMain() const;
  double scaleFactor() const;
  double shownTime() const;
  bool timeVisible() const;
  bool positionEnabled() const;
  double positionFraction() const;
  long long marqueeStep(const std::string& text) const;
  bool pressed(Control control) const;
  void updateOutline();
  void layoutVisualizer();
  ViewTimer& timer();
  // Whether anything on the face can change without an event: playing or paused, a plugin, a
  // scrolling title.
  bool ticksNeeded() const;
  // What the clock compares: the state, the whole second, the thumb's pixel, the blink, the scroll step.
  Signature signature() const;
  void tick();
  void handle(const PlayerEvent& event);

  // --- Drawing (MainWindowView.cpp)
  void drawWindow(QPainter& context) const;
  void drawFace(class Painter& painter) const;
  void drawShade(class Painter& painter) const;
  void drawTime(class Painter& painter) const;
  void drawInfo(class Painter& painter) const;
  void drawSliders(class Painter& painter) const;
  // Draws the window's face under the mini visualizer into an image of the visualizer's area and
  // hands it to the visualizer, which paints it under its picture (it paints opaquely, so its
  // frames never repaint the window under it).
  void renderVisualizerBackdrop();

  // --- Input (MainWindowInput.cpp)
  Point skinPoint(const QPointF& position) const;
  std::vector<std::pair<Control, Rect>> hitAreas() const;
  std::optional<Rect> rectFor(Control control) const;
  void press(QMouseEvent& event, int clickCount);
  void beginSlider(Control control, Point point);
  void moveSlider(Control control, double thumbLeft);
  void perform(Control control);

  std::shared_ptr<PlayerController> controller_;
  Skin skin_;
  VisualizerView* visualizer_;
  WindowVisibility* visibility_;
  std::optional<Drag> drag_;
  std::optional<std::string> dragText_;
  std::optional<std::string> overlayText_;
  ScopedTimer overlayClear_;
  std::optional<double> positionPreview_;
  struct Marquee {
    std::string text;
    double start = 0;
  };
  mutable Marquee marquee_;
  double pausedAt_;
  std::unique_ptr<ViewTimer> timer_;
  std::optional<Signature> lastSignature_;
  int paints_ = 0;
  QRegion paintedRegion_;
  // Observers hold the view through this; it empties when the view goes.
  std::shared_ptr<MainWindowView*> self_;
};

}  // namespace ondrel
