// The one door to what plays: the active source answers which source plays (a plugin or local
// playback), what plays now, and what that source can do; every caller asks it instead of deciding
// "plugin or local" for itself. Of a plugin source the callers use its state, track and time and
// its typed transport. The application's sources implement these (OndrelApp/Sources); tests use
// fakes. Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Playback/PlayerEvent.h"
#include "OndrelCore/Tracks/TrackInfo.h"

namespace ondrel {

class PluginSourceInterface {
 public:
  // The transport commands a plugin takes only while it runs.
  enum class Command { pause, stop, next, previous };

  virtual ~PluginSourceInterface() = default;
  virtual PlaybackState state() const = 0;
  virtual const std::optional<TrackInfo>& track() const = 0;
  // Seconds into the plugin's track, as the plugin last reported and as time went on since.
  virtual double currentTime() const = 0;
  // Play and play-pause start the plugin when it does not run.
  virtual void play() = 0;
  virtual void playPause() = 0;
  // Sends the command to the running plugin; nothing when it does not run.
  virtual void perform(Command command) = 0;
  // Seeks the running plugin's track ("seek" with whole milliseconds); nothing when it does not run.
  virtual void seek(double seconds) = 0;
  // True while the plugin's process runs (its client exists).
  virtual bool isRunning() const = 0;
  // The plugin's own status line ("Connecting…"); none when it has none.
  virtual std::optional<std::string> message() const { return std::nullopt; }
  // The plugin's name from its manifest.
  virtual std::string pluginName() const { return {}; }
};

class ActiveSourceInterface {
 public:
  virtual ~ActiveSourceInterface() = default;
  // The plugin source that plays now; none while local playback is the source.
  virtual std::shared_ptr<PluginSourceInterface> active() const = 0;
  // Makes a plugin source (or, with none, local playback) the active source.
  virtual void select(std::shared_ptr<PluginSourceInterface> source) = 0;
  // Local: the player seeks. A plugin: its seek() (nothing while it does not run).
  virtual void seek(double seconds) = 0;
  // Adds an observer of the events of whatever plays: the local player's while it is the source,
  // the active plugin's while one is. Observers are never removed.
  virtual void addObserver(std::function<void(const PlayerEvent&)> observer) = 0;
  // Called with a plugin source whose plugin started playing on its own.
  std::function<void(std::shared_ptr<PluginSourceInterface>)> onPluginPlays;
  // The local player, the source whenever no plugin is active.
  virtual AudioPlayer& player() const = 0;

  // What plays now, from the active plugin while one is, else from the local player: the state,
  // the track, the seconds into it and its length (0: none or unknown).
  PlaybackState state() const {
    auto plugin = active();
    return plugin ? plugin->state() : player().state();
  }
  const std::optional<TrackInfo>& track() const {
    auto plugin = active();
    return plugin ? plugin->track() : player().track();
  }
  double currentTime() const {
    auto plugin = active();
    return plugin ? plugin->currentTime() : player().currentTime();
  }
  double duration() const {
    const std::optional<TrackInfo>& now = track();
    return now ? now->duration() : 0;
  }

  // --- What the active source can do (ActiveSourceDoor.cpp)
  // The playlist-driven local source; the player controller hands it over when it is made. Until
  // then local playback has no playlist: no row number, no failure, nothing up next.
  void setLocal(std::shared_ptr<const Playback> playback) { local_ = std::move(playback); }
  // Whether every change of what plays reaches the observers: true for local playback. A plugin's
  // position and texts move with reports that tell no observer, so while one is active a status
  // may not be published for readers off the main thread, and a face showing them keeps its clock
  // running.
  bool announcesChanges() const { return !active(); }
  // What the last local start or resume failed with; none once it played, while it is under way,
  // and while a plugin is the source (a plugin reports its failures itself).
  std::optional<Playback::StartFailure> startFailure() const;
  // Whether play may find nothing to play and offer the open panel instead: local playback with an
  // empty playlist.
  bool playMayOpenPanel() const;
  // The 1-based playlist row of what plays, for titles; none while a plugin is the source.
  std::optional<std::size_t> playlistNumber() const;
  // The row that plays next when the current one ends; none while a plugin is the source.
  std::optional<PlaylistItem> upNext() const;
  // What a title line shows while the source has no track: the active plugin's own status line in
  // capitals ("CONNECTING…") when it has one, else the plugin's name; none for local playback.
  std::optional<std::string> placeholderText() const;
  // The track a tooltip names: the active plugin's while it is not stopped, else the local
  // player's while that is not stopped (a plugin left stopped shows the paused local track); none
  // when neither plays or is paused.
  const TrackInfo* tooltipTrack() const;

 private:
  std::shared_ptr<const Playback> local_;
};

}  // namespace ondrel
