// A stand-in desktop file manager for tests: registered on a bus as the object that owns
// org.freedesktop.FileManager1, it answers every call on its path with an empty reply and keeps
// the call, so a test can read which URIs a reveal carried.
//
//   QDBusConnection manager = QDBusConnection::connectToBus(bus.qAddress(), "file-manager");
//   manager.registerService(fileManagerService);
//   StandInFileManager standIn(manager);
//   manager.registerVirtualObject(fileManagerPath, &standIn);
#pragma once

#include <QDBusVirtualObject>
#include <QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <string>
#include <vector>

namespace ondrel::testing {

class StandInFileManager final : public QDBusVirtualObject {
 public:
  explicit StandInFileManager(QDBusConnection bus) : bus_(std::move(bus)) {}
  std::vector<QDBusMessage> calls;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    calls.push_back(message);
    bus_.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  // The URIs of each ShowItems call, in the order received.
  std::vector<std::vector<std::string>> shownURIs() const {
    std::vector<std::vector<std::string>> out;
    for (const QDBusMessage& call : calls) {
      if (call.member() != QStringLiteral("ShowItems") || call.arguments().empty()) continue;
      std::vector<std::string> uris;
      for (const QString& uri : call.arguments().front().toStringList()) uris.push_back(uri.toStdString());
      out.push_back(std::move(uris));
    }
    return out;
  }

 private:
  QDBusConnection bus_;
};

}  // namespace ondrel::testing
