/*
 * Turns one desktop setting, whether animations are enabled, into its opposite: whether motion
 * should be reduced. A receiver object subscribes to the portal's change signal and then sends an
 * asynchronous Read; the reply and later signals both end in take(), which unwraps the value,
 * compares it with the stored flag and calls back on a difference. The outer class owns the
 * receiver and reads its flag.
 */
#include "Platform/Desktop/DBus/MotionSettings.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

namespace ondrel {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.Settings";
const char* const kNamespace = "org.gnome.desktop.interface";
const char* const kKey = "enable-animations";

// A portal value, unwrapped: Read answers a variant that may hold another variant.
QVariant unwrapped(QVariant value) {
  // Peels every layer, so a doubly wrapped Read answer and a singly wrapped signal value end as
  // the same plain value.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

class MotionReceiver : public QObject {
  Q_OBJECT

 public:
  MotionReceiver(QDBusConnection bus, std::function<void(bool)> changed)
      : bus_(std::move(bus)), changed_(std::move(changed)) {
    if (!bus_.isConnected()) return;
    // Subscribed before the Read is sent, so that a change between the two is not missed.
    connected_ = bus_.connect(kService, kPath, kInterface, "SettingChanged", this,
                              SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << QString(kNamespace) << QString(kKey);
    // A child of this object: destroying the receiver drops a pending reply too.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QDBusVariant> reply = *w;
      if (!reply.isError()) take(reply.value().variant());
    });
  }

  ~MotionReceiver() override {
    if (connected_)
      bus_.disconnect(kService, kPath, kInterface, "SettingChanged", this,
                      SLOT(settingChanged(QString, QString, QDBusVariant)));
  }

  bool reduce = false;

 public slots:
  void settingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
    if (space == kNamespace && key == kKey) take(value.variant());
  }

 private:
  void take(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    // A value of another type is ignored and the last known state stays.
    if (plain.typeId() != QMetaType::Bool) return;
    const bool next = !plain.toBool();
    if (next == reduce) return;
    // Stored before the callback, so that a callback which reads the flag sees the new value.
    reduce = next;
    if (changed_) changed_(next);
  }

  QDBusConnection bus_;
  std::function<void(bool)> changed_;
  bool connected_ = false;
};

MotionSettings::MotionSettings(QDBusConnection bus, std::function<void(bool reduce)> changed)
    : receiver_(std::make_unique<MotionReceiver>(std::move(bus), std::move(changed))) {}

MotionSettings::~MotionSettings() = default;

bool MotionSettings::reducesMotion() const noexcept { return static_cast<MotionReceiver*>(receiver_.get())->reduce; }

}  // namespace ondrel

#include "MotionSettings.moc"
