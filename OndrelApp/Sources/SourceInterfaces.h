// What the player controller uses of the plugin sources: the active source (which plugin plays,
// if any, and what plays now, whichever source it is), and of a plugin source its state, track and
// time and its typed transport. The application's
// sources implement these (OndrelApp/Sources); tests use fakes. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OndrelCore/Playback/AudioPlayer.h"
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
};

}  // namespace ondrel
