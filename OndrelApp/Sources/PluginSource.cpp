/*
 * Runs one plugin's process through a PluginClient and turns user actions into commands for it.
 * Most actions that need an answer call run() first, which starts the process if there is none;
 * transport commands are dropped without one. Sound reaches the shared player only while the
 * source is attached and the client offers sound. State and message changes go out through
 * onChange and onItems, and stop() returns the source to a state from which run() can start again.
 */
#include "OndrelApp/Sources/PluginSource.h"

#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace fs = std::filesystem;

std::string logExcerpt(std::string_view text) { return utf8Excerpt(text, 300); }

std::vector<std::string> PluginSource::folders() {
  std::vector<std::string> out{(Folders::applicationSupport() / "Plugins").string()};
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // For an executable at /usr/bin/ondrel this gives /usr/lib/ondrel/Plugins. If the link cannot be
  // read, only the user's folder is searched.
  if (!error) out.push_back((exe.parent_path() / ".." / "lib" / "ondrel" / "Plugins").lexically_normal().string());
  return out;
}

std::vector<Plugin> PluginSource::installed() { return Plugin::find(folders()); }

// Gives the folders and log file of one id, under home when it is given: home /h and id x yield
// /h/Plugin Data/x, /h/Caches/Plugins/x and /h/Logs/x.log. None means that run() refuses to start
// and logOut() removes no folders.
std::optional<PluginSource::Paths> PluginSource::pathsFor(const std::string& id,
                                                          const std::optional<fs::path>& home) {
  if (!Plugin::isValid(id)) return std::nullopt;
  Paths paths;
  if (home) {
    paths = {*home / "Plugin Data" / id, *home / "Caches" / "Plugins" / id, *home / "Logs" / (id + ".log")};
  } else {
    paths = {Folders::applicationSupport() / "Plugin Data" / id, Folders::caches() / "Plugins" / id,
             Folders::logs() / (id + ".log")};
  }
  // Each folder is exactly its parent plus the id (the id check above makes this hold).
  if (paths.data.filename() != id || paths.cache.filename() != id) return std::nullopt;
  return paths;
}

std::shared_ptr<PluginSource> PluginSource::make(Plugin plugin, std::shared_ptr<AudioPlayer> player,
                                                 std::optional<fs::path> home) {
  std::shared_ptr<PluginSource> source(new PluginSource(std::move(plugin), std::move(player), std::move(home)));
  // Connected here and not in the constructor, because the weak pointer needs an owner. Without an
  // application object there is no stop at quit.
  if (auto* app = QCoreApplication::instance()) {
    std::weak_ptr<PluginSource> weak = source;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
      if (auto self = weak.lock()) self->stop(false);
    });
  }
  return source;
}

PluginSource::PluginSource(Plugin plugin, std::shared_ptr<AudioPlayer> player, std::optional<fs::path> home)
    : plugin_(std::move(plugin)),
      player_(std::move(player)),
      paths_(pathsFor(plugin_.manifest.id, home)),
      positionDate_(Clock::continuousSeconds()) {}

PluginSource::~PluginSource() {
  if (client_) {
    // The handlers go first, so stopping the client cannot call back into an object being
    // destroyed.
    client_->onEvent = nullptr;
    client_->onExit = nullptr;
    client_->stop(false);
  }
}

void PluginSource::change(const PlayerEvent& event) {
  if (onChange) onChange(event);
}

void PluginSource::run() {
  // One process at a time: a second call leaves the running one and its pending requests alone.
  if (client_) return;
  failure_.reset();
  // What was asked of or confirmed by an earlier process does not hold for a new one. Lists
  // already received stay.
  requested_.clear();
  likes_.clear();
  pendingLikes_.clear();
  refreshing_.clear();
  if (!paths_) {
    logError("Plugin {}: refused: the id is not a single safe folder name", logExcerpt(id()));
    report("Can't start " + name());
    return;
  }
  auto client = PluginClient::make(plugin_);
  std::weak_ptr<PluginSource> weakSelf = weak_from_this();
  // Weak, because the client stores these handlers and would otherwise keep itself alive. The
  // comparison with client_ drops late events of a client that has been replaced or stopped.
  std::weak_ptr<PluginClient> weakClient = client;
  client->onEvent = [weakSelf, weakClient](const PluginClient::Event& event) {
    auto self = weakSelf.lock();
    auto from = weakClient.lock();
    if (self && from && self->client_ == from) self->handle(event, *from);
  };
  client->onExit = [weakSelf, weakClient](std::int32_t status) {
    auto self = weakSelf.lock();
    auto from = weakClient.lock();
    if (self && from && self->client_ == from) self->exited(status);
  };
  try {
    client->start(paths_->data, paths_->cache, paths_->log);
  } catch (const std::exception& e) {
    logError("Plugin {}: {}", id(), logExcerpt(e.what()));
    report("Can't start " + name());
    return;
  }
  // Set only after a successful start, so a failed one leaves client_ empty and the next run()
  // tries again.
  client_ = std::move(client);
  report("Starting " + name() + "...");
}

void PluginSource::send(const std::string& command, const nlohmann::json& arguments) {
  // Arguments that are not an object, null included, are sent as an empty object.
  if (client_) client_->send(command, arguments.is_object() ? arguments : nlohmann::json::object());
}

void PluginSource::perform(Command command) {
  if (!client_) return;
  switch (command) {
    case Command::pause:
      return client_->send("pause");
    case Command::stop:
      return client_->send("stop");
    case Command::next:
      return client_->send("next");
    case Command::previous:
      return client_->send("previous");
  }
}

void PluginSource::queue(const std::string& id) {
  if (client_) client_->send("queue", {{"id", id}});
}

void PluginSource::endSound() {
  // The flag limits endExternal() to sound this source started, so that stopping an inactive
  // plugin does not end what another source plays.
  if (isPlayingThrough_) player_->endExternal();
  isPlayingThrough_ = false;
}

void PluginSource::playThrough() {
  // Can be called repeatedly: it does nothing until the source is attached and the client has
  // sound, nor once the sound is already playing. After an exception the flag stays false, so a
  // later call tries again.
  if (!isAttached_ || isPlayingThrough_ || !client_ || !client_->sound()) return;
  const auto& sound = client_->sound();
  try {
    player_->playExternal(sound->format(), sound->makeRenderBlock());
    isPlayingThrough_ = true;
  } catch (const std::exception& e) {
    logError("Plugin {}: {}", id(), logExcerpt(e.what()));
    report("Can't play " + name() + " through Ondrel");
  }
}

void PluginSource::reset() {
  playAsked_.reset();
  trackID_.reset();
  lyrics_.reset();
  trackLiked_.reset();
  setTrack(std::nullopt);
  if (state_ != PlaybackState::stopped) {
    state_ = PlaybackState::stopped;
    change(PlayerEvent::stateChanged(PlaybackState::stopped));
  }
  position_ = 0;
}

void PluginSource::stop(bool now) {
  if (!client_) return;
  // Emptied before the client is stopped, so the handlers set in run() no longer match and its
  // exit is not treated as unexpected.
  auto client = std::move(client_);
  client_.reset();
  client->stop(now);
  endSound();
  reset();
  message_.reset();
}

void PluginSource::logOut() {
  // The process is told to stop before its data and cache folders are removed. The log file is
  // kept.
  stop(true);
  children_.clear();
  versions_.clear();
  likes_.clear();
  browseErrors_.clear();
  requested_.clear();
  searched_.reset();
  failure_.reset();
  if (paths_) {
    std::error_code ignored;
    fs::remove_all(paths_->data, ignored);
    fs::remove_all(paths_->cache, ignored);
  } else {
    logError("Plugin {}: no folders removed: the id is not a single safe folder name", logExcerpt(id()));
  }
  if (onItems) onItems();
}

void PluginSource::detach() {
  // Cleared first, so playThrough() refuses from here on. The process keeps running, merely
  // paused, and can be attached again.
  isAttached_ = false;
  perform(Command::pause);
  endSound();
}

void PluginSource::report(const std::optional<std::string>& text) {
  if (text == message_) return;
  message_ = text;
  // The message stands in for the track only while there is none; with a track showing, the text
  // changes without a track event.
  if (!track_) change(PlayerEvent::trackChanged());
  if (onItems) onItems();
}

double PluginSource::currentTime() const {
  // position_ is the place at positionDate_, so 30 s reported 2 s ago reads as 32 s while playing
  // and as 30 s otherwise.
  const double elapsed = state_ == PlaybackState::playing ? Clock::continuousSeconds() - positionDate_ : 0;
  const double sum = position_ + elapsed;
  // Written as a negation so that NaN gives 0 as well.
  if (!(sum > 0)) return 0;
  return std::min(longestPosition(), sum);
}

void PluginSource::seek(double seconds) {
  if (!client_ || !std::isfinite(seconds)) return;
  // Negative times become 0 and fractions of a millisecond are cut: 2.0009 s is sent as 2000.
  // position_ is not changed here.
  const double ms = std::trunc(std::max(0.0, seconds) * 1000);
  // 2^63 itself does not fit.
  if (!(ms < 9223372036854775808.0)) return;
  client_->send("seek", {{"position_ms", static_cast<std::int64_t>(ms)}});
}

std::optional<bool> PluginSource::currentTrackLiked() const {
  // A state the plugin confirmed wins over the flag that came with the track; none means neither
  // is known.
  if (trackID_) {
    auto it = likes_.find(*trackID_);
    if (it != likes_.end()) return it->second;
  }
  return trackLiked_;
}

void PluginSource::like(const std::vector<std::string>& ids, bool liked) {
  if (ids.empty()) return;
  // Must come before the insert, because starting a process clears pendingLikes_.
  run();
  pendingLikes_.insert(ids.begin(), ids.end());
  if (client_) client_->send("like", {{"ids", ids}, {"liked", liked}});
}

void PluginSource::play() {
  run();
  playAsked_ = Clock::continuousSeconds();
  if (client_) client_->send("play");
}

void PluginSource::playPause() {
  run();
  // Noted only when the toggle would start playback; while playing, the command asks for a pause.
  if (state_ != PlaybackState::playing) playAsked_ = Clock::continuousSeconds();
  if (client_) client_->send("play_pause");
}

void PluginSource::search(const std::string& query) {
  run();
  searched_ = Search{query, std::nullopt};
  if (client_) client_->send("search", {{"query", query}});
  if (onItems) onItems();
}

void PluginSource::browse(const std::optional<std::string>& listID) {
  run();
  const std::string key = listID.value_or("");
  // Each list is asked for once per process. run() comes first because a new start clears
  // requested_, which also lets a request made during a failed start be repeated. No id and an
  // empty id share one key, though they are sent as null and as an empty string.
  if (requested_.count(key)) return;
  requested_.insert(key);
  if (client_) client_->send("browse", {{"id", listID ? nlohmann::json(*listID) : nlohmann::json(nullptr)}});
}

void PluginSource::open(nlohmann::json arguments, const std::optional<std::string>& start) {
  run();
  playAsked_ = Clock::continuousSeconds();
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  // Replaces a start entry the arguments may already hold.
  if (start) arguments["start"] = *start;
  if (client_) client_->send("open", arguments);
}

const std::set<std::string>& PluginSource::features() const {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::set<std::string> none;
  return client_ ? client_->features() : none;
}

bool PluginSource::canBrowse() const {
  // The feature list decides only for a running plugin with sound; in other cases browsing is
  // assumed possible. canQueue() follows the same rule.
  if (!client_ || !client_->sound()) return true;
  return client_->features().count("browse") > 0;
}

bool PluginSource::canQueue() const {
  if (!client_ || !client_->sound()) return true;
  return client_->features().count("queue") > 0;
}

}  // namespace ondrel
