// Desktop notifications over org.freedesktop.Notifications (object /org/freedesktop/Notifications)
// on a given bus, normally the session bus. post() sends one asynchronous Notify call from the
// application "Ondrel" with no icon, no actions, no hints and the server's default timeout. A
// notification posted under an identifier replaces the last one shown under it: the id the server
// answered for that identifier travels as replaces_id (0 at first).
//
// No notification server, or an error reply: one log line, nothing shown, nothing else.
//
// Lives on the thread that makes it, which must run a Qt event loop; replies are handled there.
// Never throws but std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ondrel {

inline constexpr const char* notificationsService = "org.freedesktop.Notifications";
inline constexpr const char* notificationsPath = "/org/freedesktop/Notifications";

class DesktopNotifications {
 public:
  explicit DesktopNotifications(QDBusConnection bus);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void post(const std::string& identifier, const std::string& summary, const std::string& body);

  // The server's id of the last notification shown under the identifier; 0 before one.
  std::uint32_t shownID(const std::string& identifier) const;

 private:
  QDBusConnection bus_;
  // Shared with the pending replies, which outlive nothing they do not hold.
  std::shared_ptr<std::map<std::string, std::uint32_t>> ids_;
};

}  // namespace ondrel
