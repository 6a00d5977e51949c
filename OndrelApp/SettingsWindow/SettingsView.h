// The settings form: the player's optional behaviours in one place, top to bottom "Track
// Changes", "Taskbar Icon", "Screen Saver", "Plugins", "Phone Remote" and "Updates". Each section
// is a bold header, a framed box of rows and a footer in a smaller, secondary text.
//
// The form keeps no setting of its own and writes no preference: every control shows a value of
// the component that owns it and changes it only through that component, which stores it. Owners
// report changes made elsewhere through their observers, and the form then moves its control
// without calling the owner back. A section whose owner is absent is left out, as are "Plugins"
// without plugins and "Updates" without an update feed; "Phone Remote" stays and says that the
// remote is unavailable.
//
// The form is 460 wide; its height is its content's own.
//
// Main thread only. Nothing throws but std::bad_alloc.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "OndrelApp/SettingsWindow/SwitchOwner.h"

namespace ondrel {

class ActiveSource;
class PhoneRemote;
class Updates;

// What the form shows; each part may be absent.
struct SettingsParts {
  std::shared_ptr<SwitchOwner> trackCard;  // the desktop track card
  std::shared_ptr<SwitchOwner> dockIcon;   // the animated taskbar icon
  std::shared_ptr<SwitchOwner> idleLumo;   // Lumora in place of the screen saver
  std::shared_ptr<Updates> updates;
  // The update feed's address; its host is named in the updates footer.
  std::string feed;
  // The plugins; the form takes its onObservedChange.
  std::shared_ptr<ActiveSource> source;
  // The phone remote; none when the control API did not start.
  std::shared_ptr<PhoneRemote> remote;
};

class SettingsView final : public QWidget {
 public:
  static constexpr int formWidth = 460;

  explicit SettingsView(SettingsParts parts, QWidget* parent = nullptr);
  ~SettingsView() override;
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

 private:
  SettingsParts parts_;
};

}  // namespace ondrel
