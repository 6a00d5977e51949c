/*
 * Tracks two flags of this process's login session, active and locked. The receiver asks logind
 * for the session's object path, and follow() then subscribes to property changes there and reads
 * both values once. Changes of the active flag pass through set(), which calls back; the locked
 * flag is only stored. A failed step leaves the flags as they were, at first active and unlocked.
 */
#include "Platform/Desktop/DBus/SessionWatcher.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include <atomic>
#include <unistd.h>

#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kManagerPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
const char* const kSession = "org.freedesktop.login1.Session";
const char* const kProperties = "org.freedesktop.DBus.Properties";

void logOnce(const QString& what) {
  // Shared by all instances, so only the first problem in the process is logged. The exchange
  // tests and sets in one step, so two threads cannot both log.
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) logNotice("Session notices: {}; the session counts as active", what.toStdString());
}

}  // namespace

class SessionReceiver : public QObject {
  Q_OBJECT

 public:
  SessionReceiver(QDBusConnection bus, std::function<void(bool)> changed)
      : bus_(std::move(bus)), changed_(std::move(changed)) {
    if (!bus_.isConnected()) {
      logOnce("no system bus");
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, "GetSessionByPID");
    // The method takes an unsigned 32-bit id, while pid_t is signed.
    call << static_cast<uint>(::getpid());
    // A child of this object, so a reply still pending when the receiver is destroyed is dropped.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (reply.isError()) return logOnce(reply.error().message());
      follow(reply.value().path());
    });
  }

  ~SessionReceiver() override {
    // The path is set only while the subscription stands, as follow() clears it on failure.
    if (!path_.isEmpty())
      bus_.disconnect(kService, path_, kProperties, "PropertiesChanged", this,
                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
  }

  bool active = true;
  bool locked = false;

 public slots:
  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    // The signal is common to all interfaces of the object, so the one it speaks of must be
    // checked.
    if (interface != kSession) return;
    // A change comes either with its new value or just as a name in the invalidated list; the
    // second case needs a fresh read.
    if (auto it = changed.find("Active"); it != changed.end()) {
      set(it->toBool());
    } else if (invalidated.contains("Active")) {
      read();
    }
    if (auto it = changed.find("LockedHint"); it != changed.end()) {
      locked = it->toBool();
    } else if (invalidated.contains("LockedHint")) {
      readLocked();
    }
  }

 private:
  void follow(const QString& path) {
    path_ = path;
    if (!bus_.connect(kService, path_, kProperties, "PropertiesChanged", this,
                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
      // Cleared so that the destructor does not undo a subscription that was never made.
      path_.clear();
      return logOnce("cannot follow the session's properties");
    }
    // Read after subscribing, so that a change in between still arrives as a signal.
    read();
    readLocked();
  }

  void read() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path_, kProperties, "Get");
    call << QString(kSession) << QString("Active");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusVariant> reply = *w;
      // An error keeps the last value instead of reporting the session inactive.
      if (reply.isError()) return logOnce(reply.error().message());
      set(reply.value().variant().toBool());
    });
  }

  // LockedHint: the session's screen is locked. A session without it counts as unlocked.
  void readLocked() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path_, kProperties, "Get");
    call << QString(kSession) << QString("LockedHint");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusVariant> reply = *w;
      // An error leaves the flag alone and, unlike in read(), is not logged.
      if (!reply.isError()) locked = reply.value().variant().toBool();
    });
  }

  void set(bool value) {
    // The flag starts true, so a first answer of true makes no callback, while false does.
    if (value == active) return;
    // Stored first, so that isActive() already agrees when asked from the callback.
    active = value;
    if (changed_) changed_(value);
  }

  QDBusConnection bus_;
  std::function<void(bool)> changed_;
  QString path_;
};

SessionWatcher::SessionWatcher(QDBusConnection bus, std::function<void(bool active)> changed)
    : receiver_(std::make_unique<SessionReceiver>(std::move(bus), std::move(changed))) {}

SessionWatcher::~SessionWatcher() = default;

// The pointer is held as a QObject to keep the receiver's type out of the header; the constructor
// puts nothing else there, so the cast holds.
bool SessionWatcher::isActive() const noexcept { return static_cast<SessionReceiver*>(receiver_.get())->active; }

bool SessionWatcher::isLocked() const noexcept { return static_cast<SessionReceiver*>(receiver_.get())->locked; }

}  // namespace ondrel

#include "SessionWatcher.moc"
