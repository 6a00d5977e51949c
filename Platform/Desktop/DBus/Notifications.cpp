/*
 * Sends each notification as an asynchronous call and remembers, per identifier, the id the server
 * answered, which the next post under that identifier passes along to replace it. Replies hold the
 * id map only weakly, so one that arrives after the object is gone stores nothing.
 */
#include "Platform/Desktop/DBus/Notifications.h"

#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "Platform/Foundation/Log.h"

namespace ondrel {

DesktopNotifications::DesktopNotifications(QDBusConnection bus)
    : bus_(std::move(bus)), ids_(std::make_shared<std::map<std::string, std::uint32_t>>()) {}

DesktopNotifications::~DesktopNotifications() = default;

std::uint32_t DesktopNotifications::shownID(const std::string& identifier) const {
  // Looked up without inserting; 0 tells the server that there is nothing to replace.
  const auto at = ids_->find(identifier);
  return at == ids_->end() ? 0 : at->second;
}

void DesktopNotifications::post(const std::string& identifier, const std::string& summary, const std::string& body) {
  if (!bus_.isConnected()) {
    logInfo("Notification \"{}\" not shown: no session bus", summary);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(notificationsService),
                                                     QString::fromLatin1(notificationsPath),
                                                     QString::fromLatin1(notificationsService), QStringLiteral("Notify"));
  // The order and the exact integer types make up Notify's signature, hence the explicit uint and
  // int.
  call.setArguments({QStringLiteral("Ondrel"), QVariant::fromValue<uint>(shownID(identifier)), QString(),
                     QString::fromStdString(summary), QString::fromStdString(body), QStringList(), QVariantMap(),
                     QVariant::fromValue<int>(-1)});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  std::weak_ptr<std::map<std::string, std::uint32_t>> ids = ids_;
  // The watcher has no parent and is its own context, so it outlives this object, can still log an
  // error, and deletes itself at the end.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [ids, identifier, summary](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<uint> reply = *w;
                     if (reply.isError()) {
                       logInfo("Notification \"{}\" not shown: {}", summary, reply.error().message().toStdString());
                     } else if (auto held = ids.lock()) {
                       (*held)[identifier] = reply.value();
                     }
                     w->deleteLater();
                   });
}

}  // namespace ondrel
