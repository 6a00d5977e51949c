// The settings window: a titled window with only a close button, holding the settings form
// (OndrelApp/SettingsWindow/SettingsView.h). Its width is the form's 460 and its height follows
// the form's content, so it cannot be resized. Made once and kept: closing only hides it, and the
// next showing brings back the same window with the same state. It is centred on the screen once,
// when it is made.
//
// Main thread only. Nothing throws but std::bad_alloc. Qt Widgets stay out of this header.
#pragma once

#include <memory>

#include "OndrelApp/SettingsWindow/SwitchOwner.h"

class QWidget;

namespace ondrel {

struct SettingsParts;

class SettingsWindow {
 public:
  static constexpr const char* title = "Ondrel Settings";

  // Makes the window, hidden.
  explicit SettingsWindow(SettingsParts parts);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  QWidget& window() const noexcept { return *window_; }
  // Takes the player's placement and desktop, then comes to the front, active.
  void show();

 private:
  std::unique_ptr<QWidget> window_;
};

}  // namespace ondrel
