// The player's MPRIS 2 object, through which the desktop's media keys, sound applets and tools
// such as playerctl see and drive the player. On the given connection (the application passes
// QDBusConnection::sessionBus()) it owns the name "org.mpris.MediaPlayer2.ondrel" and registers
// the object "/org/mpris/MediaPlayer2" with two interfaces:
//   - org.mpris.MediaPlayer2: Identity "Ondrel"; CanQuit, CanRaise and HasTrackList false; Raise
//     and Quit do nothing;
//   - org.mpris.MediaPlayer2.Player: PlaybackStatus, Metadata, Position, Volume, Rate (always 1.0)
//     and every Can* property true; the methods Play, Pause, PlayPause, Stop, Next, Previous,
//     Seek and SetPosition go to the owner's handlers; OpenUri does nothing.
//
// The object only publishes what its owner hands to publish() and forwards calls: which source
// plays, and what a command does there, is the owner's business (OndrelApp/Player/NowPlaying).
// Typical use:
//   MprisPlayer::Handlers handlers;
//   handlers.play = [] { ... };                       // and pause, playPause, stop, next, previous
//   handlers.setPosition = [](double seconds) { ... };
//   handlers.position = [] { return seconds now; };   // read on demand for Position and Seeked
//   handlers.volume = [] { return 0.0 ... 1.0; };
//   MprisPlayer mpris(QDBusConnection::sessionBus(), std::move(handlers));
//   mpris.publish(track, MprisPlayer::Status::playing);  // after every change of track or state
//   mpris.seeked();                                     // after every seek of the source
//
// Signals: PropertiesChanged carries only the properties whose values changed since the last
// publish(), never Position; Seeked carries the position read when seeked() is called.
//
// SetPosition(trackid, µs) is ignored unless trackid is the published track's id and µs is not
// negative; Seek(offset) aims at the current position plus the offset, at least 0. Neither does
// anything while no track is published. Writing Volume or Rate changes nothing.
//
// Threads: made, used and destroyed on the thread that runs the connection's Qt event loop (the
// main thread); every handler is called there, synchronously, while a method call is served.
// Never throws except std::bad_alloc. When the name is taken or the bus is not reachable, a log
// line says so and the object does nothing (isRegistered() is false).
#pragma once

#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ondrel {

class MprisPlayer {
 public:
  static constexpr const char* serviceName = "org.mpris.MediaPlayer2.ondrel";
  static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

  enum class Status { stopped, playing, paused };

  // What Metadata shows of the current track.
  struct Track {
    // Makes the track id "/org/ondrel/track/<serial>": give a new serial with every track change.
    std::uint64_t serial = 0;
    std::string title;
    std::optional<std::string> artist;  // xesam:artist, a list of this one text
    std::optional<std::string> album;   // xesam:album
    std::optional<std::int64_t> lengthMicroseconds;  // mpris:length; left out unless above 0
    std::optional<std::string> artUrl;               // mpris:artUrl
    friend bool operator==(const Track&, const Track&) = default;
  };

  struct Handlers {
    std::function<void()> play, pause, playPause, stop, next, previous;
    // A position to go to, in seconds, at least 0.
    std::function<void(double seconds)> setPosition;
    // The current position in seconds (any value; converted safely to whole microseconds).
    std::function<double()> position;
    // The player's volume, 0 to 1.
    std::function<double()> volume;
  };

  MprisPlayer(QDBusConnection bus, Handlers handlers);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // True when the name is owned and the object registered.
  bool isRegistered() const noexcept;

  // Sets what plays (none: empty Metadata) and the status, and emits PropertiesChanged with the
  // properties that changed (nothing when nothing did).
  void publish(const std::optional<Track>& track, Status status);
  // Emits Seeked with the position read now.
  void seeked();

  // The published track's id ("/org/ondrel/track/<serial>"); empty without a track.
  std::string trackId() const;

  // Seconds as whole MPRIS microseconds: rounded, not below 0, within 64 bits; NaN gives 0.
  static std::int64_t microseconds(double seconds) noexcept;

 private:
  class Object;
  std::unique_ptr<Object> object_;
};

}  // namespace ondrel
