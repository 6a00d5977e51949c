// The main window's small visualizer: a spectrum analyser or an oscilloscope drawn pixel by pixel
// in the skin's visualizer palette (76 x 16, or 38 x 5 in the shaded window), or nothing. While
// music plays a 60 Hz timer analyses the 1024 most recent output samples; after a pause the bars
// fall on silence until they rest, then the picture goes and the timer stops. A click cycles the
// mode; makeMenu() builds the "Visualization" menu that sets the mode and styles.
//
// Main thread only. Nothing here throws but std::bad_alloc.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelCore/Skin/PlaylistStyle.h"
#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"
#include "OndrelCore/Visualizer/VisualizerOptions.h"
#include "OndrelCore/Visualizer/VisualizerRenderer.h"
#include "OndrelCore/Visualizer/VisualizerSize.h"

class QMenu;

namespace ondrel {

class PlayerController;
class WindowVisibility;

class VisualizerView final : public QWidget {
 public:
  VisualizerView(std::shared_ptr<PlayerController> controller, Skin skin, QWidget* parent,
                 WindowVisibility* visibility = nullptr);
  ~VisualizerView() override;

  const VisualizerOptions& options() const noexcept { return options_; }
  // Applies the options: the analyser's bands and falloffs, "off" clears the picture, the timer
  // follows, repaint.
  void setOptions(const VisualizerOptions& options);
  VisualizerSize size() const noexcept { return size_; }
  // A new size gets a fresh analyser and an empty picture.
  void setSize(VisualizerSize size);
  void setSkin(Skin skin);
  // Told after every change the user makes.
  std::function<void(const VisualizerOptions&)> onOptionsChange;

  // What lies under the view (the host's drawing of its own area, at the view's size): once set,
  // the view paints it under its picture and paints opaquely, so a frame repaints the view's own
  // area and nothing of the window under it. Repaints when it differs from the one shown.
  bool hasBackdrop() const noexcept { return !backdrop_.isNull(); }
  void setBackdrop(QImage backdrop);
  // Paint passes so far (tests count repaints).
  int paintCount() const noexcept { return paints_; }

  // Tells the frame timer that the view's window may have changed (the host calls it when it
  // moves into a window itself; the view's own reparenting is caught here).
  void windowChanged();

  // A new "Visualization" menu from the current options; the caller owns it.
  QMenu* makeMenu();

  // The picture now shown; none: nothing drawn.
  const std::optional<VisualizerRenderer::Grid>& pixels() const noexcept { return pixels_; }
  bool isTimerRunning() const noexcept { return timer_ && timer_->isRunning(); }
  const SpectrumAnalyzer& analyzer() const noexcept { return analyzer_; }

  // The picture as an image of the size's pixels: palette colours, opaque; indexes that are
  // absent, negative or beyond the palette stay transparent.
  static QImage image(const VisualizerRenderer::Grid& pixels, VisualizerSize size,
                      const std::vector<PlaylistStyle::RGB>& palette);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool musicPlays() const;
  bool isNeeded() const;
  ViewTimer& timer();
  void apply();
  void frame();
  // The user's change: apply, then tell onOptionsChange.
  void change(const std::function<void(VisualizerOptions&)>& edit);

  std::shared_ptr<PlayerController> controller_;
  Skin skin_;
  WindowVisibility* visibility_;
  VisualizerOptions options_;
  VisualizerSize size_ = VisualizerSize::full;
  SpectrumAnalyzer analyzer_{VisualizerSize::full};
  std::optional<VisualizerRenderer::Grid> pixels_;
  std::unique_ptr<ViewTimer> timer_;
  QImage backdrop_;
  int paints_ = 0;
  std::shared_ptr<VisualizerView*> self_;
};

}  // namespace ondrel
