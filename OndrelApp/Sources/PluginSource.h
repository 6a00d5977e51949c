// The application side of one plugin: starts its process on first use, sends it the plugin
// commands, keeps what its events report (status, track, state, position, lists, search results,
// likes, lyrics), connects its sound to the player while it is the active source, and stops it.
//
// Threads: main thread only. Events and exits of the plugin client arrive on the main queue; those
// of a client that was already stopped are ignored. On the application's quit notice every source
// stops its plugin gently.
//
// Folders: a plugin's data, cache and log are named after its manifest id, which must be a single
// safe name (a-z, 0-9, "-"); a source with any other id starts nothing and deletes nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OndrelApp/Sources/PluginListsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelCore/Lyrics/Lyrics.h"
#include "OndrelCore/Plugins/PluginClient.h"
#include "Platform/Foundation/LogLimiter.h"

namespace ondrel {

class PluginSource final : public PluginSourceInterface,
                           public PluginListsView,
                           public std::enable_shared_from_this<PluginSource> {
 public:
  using Item = PluginClient::Item;

  using Search = PluginSearch;
  struct LyricsAnswer {
    std::string track;
    std::optional<Lyrics> lyrics;  // none: the plugin has none for this track
  };
  struct Paths {
    std::filesystem::path data, cache, log;
  };

  // The plugin search folders: $XDG_DATA_HOME/Ondrel/Plugins, then <executable's folder>/../lib/
  // ondrel/Plugins.
  static std::vector<std::string> folders();
  // The usable plugins installed in those folders (the first with an id wins); starts none.
  // The application's root hands them to the active source.
  static std::vector<Plugin> installed();
  // The data, cache and log paths of a plugin id; none when the id is not a single safe name.
  // Without a home: the product's data, cache and log folders.
  static std::optional<Paths> pathsFor(const std::string& id, const std::optional<std::filesystem::path>& home);

  // Starts nothing. Registers a quit observer (when a Qt application exists) that stops the
  // plugin gently.
  static std::shared_ptr<PluginSource> make(Plugin plugin, std::shared_ptr<AudioPlayer> player,
                                            std::optional<std::filesystem::path> home = std::nullopt);
  ~PluginSource() override;
  PluginSource(const PluginSource&) = delete;
  PluginSource& operator=(const PluginSource&) = delete;

  // --- Callbacks, set by the owners.
  std::function<void(const PlayerEvent&)> onChange;  // while active, forwarded to the observers
  std::function<void()> onPlays;                     // the plugin started playing on its own
  std::function<void()> onItems;                     // lists, results, status or likes changed
  std::function<void(const std::optional<std::string>&)> onAccount;
  std::function<void()> onLyrics;
  std::function<void(const std::string&)> onNotice;

  // --- PluginSourceInterface
  PlaybackState state() const override { return state_; }
  const std::optional<TrackInfo>& track() const override { return track_; }
  double currentTime() const override;
  void play() override;
  void playPause() override;
  void perform(Command command) override;
  // Sends "seek" with whole milliseconds (below 0: 0) while running; a target that is not finite
  // or does not fit 64-bit milliseconds is not sent.
  void seek(double seconds) override;
  bool isRunning() const override { return client_ != nullptr; }
  const std::set<std::string>& features() const override;

  // --- Commands (each starts the plugin when it does not run)
  void run();
  void stop(bool now);
  void logOut();
  // No longer the active source: "pause" while running, the sound disconnected.
  void detach();
  // Becomes the active source (the active source calls run() and playThrough() after it).
  void attach() { isAttached_ = true; }
  void playThrough();
  void like(const std::vector<std::string>& ids, bool liked);
  void search(const std::string& query);
  void browse(const std::optional<std::string>& id);
  void open(nlohmann::json arguments, const std::optional<std::string>& start);
  // Queues one track while running ("queue"); nothing when the plugin does not run.
  void queue(const std::string& id);
  // Sends a command with its arguments to the running plugin; nothing when it does not run.
  void send(const std::string& command, const nlohmann::json& arguments);

  // --- What the plugin reported
  const Plugin& plugin() const noexcept { return plugin_; }
  const std::string& id() const noexcept { return plugin_.manifest.id; }
  const std::string& name() const noexcept { return plugin_.manifest.name; }
  std::string pluginName() const override { return plugin_.manifest.name; }
  const std::shared_ptr<PluginClient>& client() const noexcept { return client_; }
  bool isAttached() const noexcept { return isAttached_; }
  bool isPlayingThrough() const noexcept { return isPlayingThrough_; }
  bool canBrowse() const;
  bool canQueue() const;
  std::optional<bool> currentTrackLiked() const;
  std::optional<std::string> message() const override { return message_; }
  const std::optional<std::string>& failure() const noexcept { return failure_; }
  const std::optional<Search>& searched() const noexcept override { return searched_; }
  const std::map<std::string, std::vector<Item>>& children() const noexcept override { return children_; }
  const std::map<std::string, std::int64_t>& versions() const noexcept override { return versions_; }
  const std::map<std::string, std::string>& browseErrors() const noexcept { return browseErrors_; }
  const std::map<std::string, bool>& likes() const noexcept override { return likes_; }
  const std::optional<LyricsAnswer>& lyrics() const noexcept { return lyrics_; }
  const std::optional<std::string>& trackID() const noexcept { return trackID_; }
  // The plugin's names for the artist and album fields, from its last hello.
  const PluginFieldNames& fieldNames() const noexcept override { return fieldNames_; }
  const std::optional<Paths>& paths() const noexcept { return paths_; }

  // The local list id under which results of a search without a list id are stored.
  static std::string searchListID(const std::string& query) { return "\x01search:" + query; }
  // The track a plugin reports, as the player's record.
  static TrackInfo trackInfo(const PluginClient::Track& track, const PipeSource* sound);

 private:
  PluginSource(Plugin plugin, std::shared_ptr<AudioPlayer> player, std::optional<std::filesystem::path> home);

  // Events (PluginSourceEvents.cpp)
  void handle(const PluginClient::Event& event, PluginClient& from);
  void exited(std::int32_t status);
  void handleState(const PluginClient::Event& event, PluginClient& from);
  void handleItems(const PluginClient::Event& event);
  void handleResults(const PluginClient::Event& event);
  void handleLyrics(const PluginClient::Event& event);
  void handleLiked(const PluginClient::Event& event);
  void setTrack(std::optional<TrackInfo> track);
  void setPosition(std::optional<double> milliseconds);
  void store(std::vector<Item> items, const std::string& list);

  // Logs one line of what the plugin said, through the plugin's log limiter.
  void logFromPlugin(const std::string& text);
  // The longest a position may be: the track's duration when known, else a day.
  double longestPosition() const;

  void reset();
  void report(const std::optional<std::string>& text);
  void endSound();
  void change(const PlayerEvent& event);

  Plugin plugin_;
  std::shared_ptr<AudioPlayer> player_;
  std::optional<Paths> paths_;
  std::map<std::string, bool> likes_;
  std::set<std::string> pendingLikes_;
  std::set<std::string> refreshing_;
  std::optional<bool> trackLiked_;
  std::optional<std::string> trackID_;
  std::optional<LyricsAnswer> lyrics_;
  std::optional<Search> searched_;
  std::map<std::string, std::vector<Item>> children_;
  std::map<std::string, std::int64_t> versions_;
  std::int64_t lastVersion_ = 0;
  std::map<std::string, std::string> browseErrors_;
  std::shared_ptr<PluginClient> client_;
  bool isAttached_ = false;
  bool isPlayingThrough_ = false;
  std::set<std::string> requested_;
  std::optional<double> playAsked_;  // continuous-clock seconds
  std::optional<std::string> failure_;
  PluginFieldNames fieldNames_;
  double position_ = 0;
  double positionDate_ = 0;  // continuous-clock seconds
  std::optional<std::string> message_;
  std::optional<TrackInfo> track_;
  PlaybackState state_ = PlaybackState::stopped;
  LogLimiter logLimit_;
};

// A bounded, single-line excerpt of outside text for log lines.
std::string logExcerpt(std::string_view text);

}  // namespace ondrel
