/*
 * The single-URI overloads wrap their argument and end in the list overload, which alone builds
 * the D-Bus call and watches for its reply. A failure reaches the caller through a zero-delay
 * timer or the watcher's signal, so the callback runs only after the function has returned.
 */
#include "Platform/Desktop/DBus/FileManager.h"

#include <QStringList>
#include <QTimer>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "Platform/Foundation/Log.h"

namespace ondrel {

void showInFileManager(const std::string& uri, std::function<void()> onFailure) {
  showInFileManager(QDBusConnection::sessionBus(), uri, std::move(onFailure));
}

void showInFileManager(QDBusConnection bus, const std::string& uri, std::function<void()> onFailure) {
  showInFileManager(std::move(bus), std::vector<std::string>{uri}, std::move(onFailure));
}

void showInFileManager(QDBusConnection bus, const std::vector<std::string>& uris, std::function<void()> onFailure) {
  // Lets callers pass an empty std::function, which would throw if invoked.
  auto fail = [onFailure = std::move(onFailure)] {
    if (onFailure) onFailure();
  };
  if (!bus.isConnected()) {
    logInfo("No session bus to show a file in the file manager");
    QTimer::singleShot(0, fail);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(fileManagerService),
                                                     QString::fromLatin1(fileManagerPath),
                                                     QString::fromLatin1(fileManagerService), QStringLiteral("ShowItems"));
  QStringList list;
  for (const std::string& uri : uris) list << QString::fromStdString(uri);
  // The null QString is marshalled as an empty string, completing the "ass" signature of
  // ShowItems.
  call.setArguments({list, QString()});
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fail](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<> reply = *w;
    if (reply.isError()) {
      logInfo("The file manager did not show the file: {}", reply.error().message().toStdString());
      fail();
    }
    // The watcher has no parent, so it must free itself; deletion is deferred because its own
    // signal is still being delivered here.
    w->deleteLater();
  });
}

}  // namespace ondrel
