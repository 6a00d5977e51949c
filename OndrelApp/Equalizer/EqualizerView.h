// The equalizer window's face: the classic ten-band equalizer painted from the skin's "eqmain" and
// "eq_ex" sheets, and the clicks and drags that change the audio player's equalizer, volume and
// balance. Rolled up (shaded), it paints the 14-pixel strip with its small volume and balance
// sliders. It keeps no equalizer state: every value is read from the player when painting and
// written straight back to it.
//
// Coordinates are skin pixels of the 275 x 116 layout, y downwards; at double size the painter is
// scaled and mouse locations divided by width() / 275. Buttons act on release over themselves.
//
// Main thread only. Nothing here throws but std::bad_alloc.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/Skin.h"

class QMenu;

namespace ondrel {

class AudioPlayer;
class Painter;

class EqualizerView final : public QWidget {
 public:
  struct Control {
    enum class Kind { close, shade, on, autoButton, presets, allBands, slider, volume, balance };
    Kind kind = Kind::close;
    double gain = 0;          // allBands: the gain every band takes
    std::optional<int> band;  // slider: the band, none for the preamp

    static Control of(Kind k) { return {k, 0, std::nullopt}; }
    static Control allBands(double g) { return {Kind::allBands, g, std::nullopt}; }
    static Control slider(std::optional<int> b) { return {Kind::slider, 0, b}; }
    friend bool operator==(const Control&, const Control&) = default;
  };

  // Registers a volume observer with the player that holds the view weakly.
  EqualizerView(std::shared_ptr<AudioPlayer> player, Skin skin, QWidget* parent = nullptr);
  ~EqualizerView() override;

  // Replaces the skin; the owner then calls shapeWindow() and update().
  void setSkin(Skin skin) { skin_ = std::move(skin); }
  const Skin& skin() const noexcept { return skin_; }

  // The close button; none: it does nothing.
  std::function<void()> onClose;
  // The shade button and a double click on the title bar.
  std::function<void()> onShade;
  // A status text while a slider is dragged; none when the drag ends.
  std::function<void(std::optional<std::string>)> onSliderText;
  // The presets button pops up what this returns (the view owns it from then on).
  std::function<std::unique_ptr<QMenu>()> presetsMenu;

  // Gives the window the skin's equalizer outlines (normal and shaded); nothing when the view is
  // not in a SkinWindow.
  void shapeWindow();

  // The control under a point in skin pixels: the shaded strip's four, else bands before buttons
  // and the preamp last.
  std::optional<Control> control(Point p) const;
  static Rect rect(const Control& control);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The second press of a double click: a press with click count 2.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Drag {
    enum class Kind { button, slider, level, window };
    Kind kind = Kind::window;
    Control control;
    bool inside = false;  // button: the pointer is over it now
    double grab = 0;      // slider, level: the pointer's distance from the thumb's top or left edge
  };

  double factor() const;
  bool isShaded() const;
  Point location(const QMouseEvent& event) const;
  void press(QMouseEvent& event, int clickCount);
  void perform(const Control& control);
  void beginSlider(std::optional<int> band, Point p);
  void setSlider(std::optional<int> band, double thumbTop);
  void beginLevel(const Control& control, Point p);
  void setLevel(const Control& control, double thumbLeft);
  void sliderText(std::optional<std::string> text);
  void paintShaded(Painter& painter, bool active) const;
  void paintFace(Painter& painter, bool active) const;

  Skin skin_;
  std::shared_ptr<AudioPlayer> player_;
  std::optional<Drag> drag_;
};

}  // namespace ondrel
