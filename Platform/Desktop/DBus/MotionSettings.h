// Whether the desktop asks for reduced motion: the settings portal's (org.freedesktop.portal.Settings
// on the given bus, normally the session bus) "org.gnome.desktop.interface" "enable-animations"
// being false, read once and then followed through SettingChanged. Only signals from the portal's
// owner are taken. Without a portal, or without that setting, motion is allowed.
//
// Lives on the thread that makes it, which runs a Qt event loop (the application's main thread);
// `changed` is called there with the new value, only when it changes. The calls are asynchronous:
// nothing blocks. Never throws except std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>

class QObject;

namespace ondrel {

class MotionSettings {
 public:
  MotionSettings(QDBusConnection bus, std::function<void(bool reduce)> changed);
  ~MotionSettings();
  MotionSettings(const MotionSettings&) = delete;
  MotionSettings& operator=(const MotionSettings&) = delete;

  bool reducesMotion() const noexcept;

 private:
  std::unique_ptr<QObject> receiver_;
};

}  // namespace ondrel
