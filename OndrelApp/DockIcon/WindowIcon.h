// The application's window icon, carried by every player window (_NET_WM_ICON): the standard icon
// (the icon art at 16, 32, 64, 128 and 256 pixels) or one animated frame alone. Set through
// QGuiApplication::setWindowIcon, which reaches every window that has no icon of its own.
//
// Main thread only; needs a QGuiApplication. Nothing throws but std::bad_alloc.
#pragma once

#include <QIcon>

#include "OndrelApp/DockIcon/DockIcon.h"

namespace ondrel {

class WindowIcon final : public IconSink {
 public:
  static constexpr int standardSizes[] = {16, 32, 64, 128, 256};
  // Starts drawing the standard icon's pictures on a thread of their own, so that the drawing
  // overlaps the rest of the launch; standard() then waits for them instead of drawing. After the
  // application object is made (painting reads its font); at most once, before standard().
  static void prepare();
  // The standard icon, drawn once per process.
  static const QIcon& standard();
  // Sets the standard icon (program entry, before any window is shown).
  static void install();

  void setFrame(const QImage& frame) override;
  void restoreStandard() override;
};

}  // namespace ondrel
