/*
 * Asks the desktop's screen saver for an inhibit and hands the granted cookie to the caller's
 * callback. Each pending reply holds a weak pointer to a shared cell with this object's address;
 * the destructor clears the cell, and a cookie that then finds no object is released again. A
 * service watcher reports owner changes, which a caller can match against the owner kept in each
 * cookie.
 */
#include "Platform/Desktop/DBus/ScreenSaver.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusServiceWatcher>

namespace ondrel {

namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";

QDBusMessage call(const char* method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  message.setArguments(arguments);
  return message;
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus)
    : bus_(std::move(bus)),
      watcher_(std::make_unique<QDBusServiceWatcher>(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange)),
      self_(std::make_shared<ScreenSaverInhibitor*>(this)) {
  // The watcher is also the context, so the connection ends with it and the captured pointer is
  // not used after this object.
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [this](const QString&, const QString& previous, const QString&) {
                     if (onOwnerChange) onOwnerChange(previous);
                   });
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() { *self_ = nullptr; }

void ScreenSaverInhibitor::inhibit(const QString& application, const QString& reason,
                                   std::function<void(std::optional<Cookie>)> done) {
  QDBusPendingCall pending = bus_.asyncCall(call("Inhibit", {application, reason}));
  // Not parented to this object: a cookie granted after it is gone must still be released.
  auto* watcher = new QDBusPendingCallWatcher(pending);
  std::weak_ptr<ScreenSaverInhibitor*> weak = self_;
  // Copied for the reply, which may have to release the cookie when bus_ no longer exists.
  QDBusConnection bus = bus_;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [weak, bus, done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
                     finished->deleteLater();
                     QDBusPendingReply<std::uint32_t> reply = *finished;
                     std::optional<Cookie> cookie;
                     // The sender of the reply is the process that granted the cookie.
                     if (!reply.isError()) cookie = Cookie{reply.value(), reply.reply().service()};
                     auto self = weak.lock();
                     // The cell may be gone or merely cleared; either means that the object is.
                     if (self && *self) {
                       if (done) done(std::move(cookie));
                     } else if (cookie) {
                       QDBusConnection(bus).call(call("UnInhibit", {cookie->value}), QDBus::NoBlock);
                     }
                   });
}

void ScreenSaverInhibitor::uninhibit(std::uint32_t cookie) { bus_.call(call("UnInhibit", {cookie}), QDBus::NoBlock); }

}  // namespace ondrel
