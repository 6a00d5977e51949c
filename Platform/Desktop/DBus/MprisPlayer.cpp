/*
 * Offers the player to the desktop over D-Bus from one shared state. publish() stores the track
 * and status there and signals what differs; two adaptors attached to a plain QObject answer
 * property reads from that state and pass commands to its handlers. Position and volume are not
 * stored but fetched from the handlers at each read. The object is registered before the bus name
 * is claimed, and both are given up in reverse order.
 */
#include "Platform/Desktop/DBus/MprisPlayer.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <cmath>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Numbers.h"

namespace ondrel {

namespace {

const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";

QString statusText(MprisPlayer::Status status) {
  switch (status) {
    case MprisPlayer::Status::playing: return QStringLiteral("Playing");
    case MprisPlayer::Status::paused: return QStringLiteral("Paused");
    case MprisPlayer::Status::stopped: break;
  }
  return QStringLiteral("Stopped");
}

// The serial is the part that tells tracks apart: serial 7 gives "/org/ondrel/track/7".
// SetPosition compares against this text, so both must be built here.
QString trackPath(std::uint64_t serial) { return QStringLiteral("/org/ondrel/track/%1").arg(serial); }

// Without a track the map is empty. Absent optional fields get no key at all, rather than an empty
// value.
QVariantMap metadataOf(const std::optional<MprisPlayer::Track>& track) {
  QVariantMap map;
  if (!track) return map;
  // Wrapped so that it travels as a D-Bus object path and not as a plain string.
  map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackPath(track->serial))));
  map.insert(QStringLiteral("xesam:title"), QString::fromStdString(track->title));
  if (track->artist) map.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(*track->artist)});
  if (track->album) map.insert(QStringLiteral("xesam:album"), QString::fromStdString(*track->album));
  if (track->lengthMicroseconds && *track->lengthMicroseconds > 0) {
    // Converted to qlonglong, which Qt sends as a signed 64-bit integer; std::int64_t may be a
    // different C++ type, such as long.
    map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(*track->lengthMicroseconds)));
  }
  if (track->artUrl) map.insert(QStringLiteral("mpris:artUrl"), QString::fromStdString(*track->artUrl));
  return map;
}

}  // namespace

// What both interfaces read: the published track and status and the owner's handlers.
struct MprisState {
  MprisPlayer::Handlers handlers;
  std::optional<MprisPlayer::Track> track;
  MprisPlayer::Status status = MprisPlayer::Status::stopped;

  // A missing handler, NaN, an infinity or a negative value counts as 0, so Position and Seek
  // start from a usable number.
  double positionSeconds() const {
    if (!handlers.position) return 0;
    double seconds = handlers.position();
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  }
  // Handlers are optional; calling an empty std::function would throw.
  void call(const std::function<void()>& handler) const {
    if (handler) handler();
  }
  // The comparison sends negative targets to 0: at 3 s, a Seek of -5000000 aims at -2 s and goes
  // to 0.
  void goTo(double seconds) const {
    if (handlers.setPosition) handlers.setPosition(seconds > 0 ? seconds : 0);
  }
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ no)
  Q_PROPERTY(bool CanRaise READ no)
  Q_PROPERTY(bool HasTrackList READ no)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QStringList SupportedUriSchemes READ none)
  Q_PROPERTY(QStringList SupportedMimeTypes READ none)

 public:
  explicit MprisRootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  bool no() const { return false; }
  QString identity() const { return QStringLiteral("Ondrel"); }
  QStringList none() const { return {}; }

 public slots:
  void Raise() {}
  void Quit() {}
};

// The names of the properties, public slots and signal are the names on the bus, so renaming one
// changes the interface. Rate and Volume have a WRITE function that drops the value, which lets a
// client set them without effect.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ one WRITE ignore)
  Q_PROPERTY(double MinimumRate READ one)
  Q_PROPERTY(double MaximumRate READ one)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Volume READ volume WRITE ignore)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ yes)
  Q_PROPERTY(bool CanGoPrevious READ yes)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ yes)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  // Keeps a reference, so the state must outlive the adaptor; publish() changes it in place and
  // later reads see the new values.
  MprisPlayerAdaptor(QObject* parent, const MprisState& state) : QDBusAbstractAdaptor(parent), state_(state) {}

  QString playbackStatus() const { return statusText(state_.status); }
  double one() const { return 1.0; }
  void ignore(double) {}
  QVariantMap metadata() const { return metadataOf(state_.track); }
  double volume() const {
    // Without a handler the volume reads as full; a value that is not finite reads as 0.
    double v = state_.handlers.volume ? state_.handlers.volume() : 1.0;
    return std::isfinite(v) ? v : 0.0;
  }
  qlonglong position() const { return MprisPlayer::microseconds(state_.positionSeconds()); }
  bool yes() const { return true; }

 public slots:
  void Next() { state_.call(state_.handlers.next); }
  void Previous() { state_.call(state_.handlers.previous); }
  void Pause() { state_.call(state_.handlers.pause); }
  void PlayPause() { state_.call(state_.handlers.playPause); }
  void Stop() { state_.call(state_.handlers.stop); }
  void Play() { state_.call(state_.handlers.play); }
  // The offset is in microseconds and may be negative: at 10 s, 5000000 aims at 15 s.
  void Seek(qlonglong offset) {
    if (!state_.track) return;
    state_.goTo(state_.positionSeconds() + static_cast<double>(offset) / 1e6);
  }
  void SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    // The id check keeps a request meant for an earlier track from moving the one that has
    // replaced it.
    if (!state_.track || position < 0 || trackId.path() != trackPath(state_.track->serial)) return;
    state_.goTo(static_cast<double>(position) / 1e6);
  }
  void OpenUri(const QString&) {}

 signals:
  void Seeked(qlonglong position);

 private:
  const MprisState& state_;
};

class MprisPlayer::Object {
 public:
  // The steps build on each other: each failure returns early, and the two flags record how far it
  // got, so that the destructor undoes only what was done.
  Object(QDBusConnection bus, Handlers handlers) : bus_(std::move(bus)) {
    state_.handlers = std::move(handlers);
    // Both adaptors are attached, and the handlers set, before the object is registered, so that
    // the first call from the bus finds it complete. The parent deletes them.
    new MprisRootAdaptor(&root_);
    player_ = new MprisPlayerAdaptor(&root_, state_);
    if (!bus_.isConnected()) {
      logNotice("Media controls: no session bus; the player is not offered to the desktop's media keys");
      return;
    }
    if (!bus_.registerObject(objectPath, &root_, QDBusConnection::ExportAdaptors)) {
      logNotice("Media controls: cannot register {}: {}", objectPath, bus_.lastError().message().toStdString());
      return;
    }
    objectRegistered_ = true;
    // Claimed last: a client that reacts to the name appearing finds the object already there.
    if (!bus_.registerService(serviceName)) {
      logNotice("Media controls: cannot own {}: {}", serviceName, bus_.lastError().message().toStdString());
      return;
    }
    serviceRegistered_ = true;
  }

  ~Object() {
    if (serviceRegistered_) bus_.unregisterService(serviceName);
    if (objectRegistered_) bus_.unregisterObject(objectPath);
  }

  bool isRegistered() const noexcept { return objectRegistered_ && serviceRegistered_; }

  void publish(const std::optional<Track>& track, Status status) {
    QVariantMap changed;
    // Both comparisons need the old state, so it is overwritten only after them. Going from paused
    // to playing on the same track sends PlaybackStatus alone; a changed title sends Metadata even
    // under the same serial, because tracks compare by all their fields.
    if (status != state_.status) changed.insert(QStringLiteral("PlaybackStatus"), statusText(status));
    if (track != state_.track) changed.insert(QStringLiteral("Metadata"), metadataOf(track));
    state_.track = track;
    state_.status = status;
    // The state is already updated here, so property reads are right even when no signal goes out.
    if (changed.isEmpty() || !objectRegistered_) return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, kPropertiesInterface, "PropertiesChanged");
    // The arguments are the interface, the new values and the names of properties changed without
    // a value; the last list is empty because the values are always included.
    signal.setArguments({QString::fromLatin1(kPlayerInterface), changed, QStringList{}});
    bus_.send(signal);
  }

  void seeked() {
    // Qt relays a signal emitted by an adaptor of a registered object to the bus.
    if (objectRegistered_) emit player_->Seeked(microseconds(state_.positionSeconds()));
  }

  std::string trackId() const { return state_.track ? trackPath(state_.track->serial).toStdString() : std::string(); }

 private:
  QDBusConnection bus_;
  MprisState state_;  // before root_: the adaptors that root_ owns read it
  QObject root_;
  MprisPlayerAdaptor* player_ = nullptr;  // owned by root_
  bool objectRegistered_ = false;
  bool serviceRegistered_ = false;
};

MprisPlayer::MprisPlayer(QDBusConnection bus, Handlers handlers)
    : object_(std::make_unique<Object>(std::move(bus), std::move(handlers))) {}

MprisPlayer::~MprisPlayer() = default;

bool MprisPlayer::isRegistered() const noexcept { return object_->isRegistered(); }

void MprisPlayer::publish(const std::optional<Track>& track, Status status) { object_->publish(track, status); }

void MprisPlayer::seeked() { object_->seeked(); }

std::string MprisPlayer::trackId() const { return object_->trackId(); }

std::int64_t MprisPlayer::microseconds(double seconds) noexcept {
  // Written as a negation to catch NaN as well, since it compares false with everything. 1.5 s
  // gives 1500000.
  if (!(seconds > 0)) return 0;
  return roundedInteger<std::int64_t>(seconds * 1e6);
}

}  // namespace ondrel

#include "MprisPlayer.moc"
