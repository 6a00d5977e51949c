// The application's window icon, carried by every player window (_NET_WM_ICON): the standard icon
// (the icon art at 16, 32, 64 and 128 pixels), written into each top-level window as it is first
// shown (install()); and the animated frames, written straight into
// one window's property: the first skinned window that shows (the main window before the others).
// The other windows keep the standard icon, and the window that had the frames gets the standard
// icon back when another takes them or the animation ends.
//
// Frames are seen only where a task bar or panel shows window icons and some skinned window shows
// (not all minimised or hidden); the frames are drawn at the window manager's largest icon size
// (WM_ICON_SIZE) when it names one, else at 64 pixels, the size of the standard icon that a task
// bar or a window switcher picks.
//
// Main thread only; needs a QGuiApplication. Nothing throws but std::bad_alloc.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "OndrelApp/DockIcon/DockIcon.h"

namespace ondrel {

class WindowIcon final : public QObject, public IconSink {
 public:
  // The standard icon's sizes: a task bar takes 16 to 64 pixels, a window switcher up to 128.
  // Every shown window carries them all, and the window manager reads them as each maps.
  static constexpr int standardSizes[] = {16, 32, 64, 128};
  // The frames' side when the window manager names no icon size.
  static constexpr int defaultFramePixels = 64;
  // Starts reading the standard icon's pictures that the build rendered into share/ondrel (drawing
  // them when they are missing) on a thread of their own, so that the work overlaps the rest of the
  // launch; standard() then waits for them instead. After the application object is made
  // (painting reads its font); at most once, before standard().
  static void prepare();
  // The pictures in `folder`, "WindowIcon-<size>.png" for each standard size, in the window icon's
  // own format (straight ARGB); none unless every file is there at its size.
  static std::vector<QImage> readStandard(const std::filesystem::path& folder);
  // The standard icon, drawn once per process.
  static const QIcon& standard();
  // From now on every top-level widget gets the standard icon when it is shown, unless its native
  // window already has it (program entry, before any window is shown). The application's own window
  // icon stays unset, so that Qt writes no icon into windows that are made but not shown.
  static void install();

  WindowIcon();
  ~WindowIcon() override;

  void setFrame(const QImage& frame) override;
  void restoreStandard() override;
  int framePixels() const override;
  bool isSeen() override;
  void observeSeen(std::function<void()> changed) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window that takes the frames: the first skinned top-level window that shows; null: none.
  static QWindow* target();
  void checkSeen();

  QPointer<QWindow> framed_;              // the window that carries the last frame
  std::vector<std::uint32_t> frameData_;  // the property's words, kept between frames
  std::function<void()> seenChanged_;
  std::optional<bool> taskBar_;  // known until the window manager's list of windows changes
  std::shared_ptr<void> clients_;
  bool checkPosted_ = false;
  bool lastSeen_ = false;
};

}  // namespace ondrel
