/*
 * Routes playback control and events between the local player and a set of plugin sources, at most
 * one of which is active. make() builds the sources and then wire() hooks their handlers and the
 * player's to this object. Events pass through those handlers and are filtered against active_, so
 * a change of active_ decides whose events reach the observers. Switching goes through select(),
 * while the preference methods change the stored sets and then announce it.
 */
#include "OndrelApp/Sources/ActiveSource.h"

#include <algorithm>

namespace ondrel {

std::shared_ptr<ActiveSource> ActiveSource::make(std::shared_ptr<AudioPlayer> player,
                                                 const std::vector<Plugin>& plugins,
                                                 std::optional<std::filesystem::path> home) {
  std::shared_ptr<ActiveSource> source(new ActiveSource(player));
  for (const auto& plugin : plugins) source->plugins_.push_back(PluginSource::make(plugin, player, home));
  // Must follow the construction of the shared_ptr: wire() calls weak_from_this(), which yields an
  // empty pointer while no shared_ptr owns the object.
  source->wire();
  return source;
}

void ActiveSource::wire() {
  std::weak_ptr<ActiveSource> weak = weak_from_this();
  player_->addObserver([weak](const PlayerEvent& event) {
    if (auto self = weak.lock()) self->localEvent(event);
  });
  player_->onOutputLost = [weak] {
    auto self = weak.lock();
    if (self && self->active_) self->active_->perform(PluginSourceInterface::Command::pause);
  };
  for (const auto& plugin : plugins_) {
    // The plugin source holds these handlers itself, so the raw pointer never outlives it.
    PluginSource* raw = plugin.get();
    plugin->onChange = [weak, raw](const PlayerEvent& event) {
      auto self = weak.lock();
      // Events of a plugin that is not active are dropped here, so a background plugin can change
      // state unseen by the observers.
      if (self && self->active_.get() == raw) self->notify(event);
    };
    plugin->onPlays = [weak, raw] {
      auto self = weak.lock();
      if (self && self->onPluginPlays) self->onPluginPlays(raw->shared_from_this());
    };
    plugin->onAccount = [weak, raw](const std::optional<std::string>& name) {
      if (auto self = weak.lock()) self->account(raw->id(), name);
    };
  }
}

void ActiveSource::notify(const PlayerEvent& event) {
  for (const auto& observer : observers_) observer(event);
}

void ActiveSource::localEvent(const PlayerEvent& event) {
  if (!active_) return notify(event);
  // Local playback that starts while a plugin is active takes over. The event itself is not
  // forwarded, because select() announces the track and the player's state.
  if (event.kind == PlayerEvent::Kind::stateChanged && event.state == PlaybackState::playing) return select(nullptr);
  if (event.kind == PlayerEvent::Kind::volumeChanged) notify(event);
}

void ActiveSource::select(std::shared_ptr<PluginSourceInterface> source) {
  std::shared_ptr<PluginSource> next;
  if (source) {
    // Compares addresses to get from the interface pointer back to the owned PluginSource.
    auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const auto& p) { return p.get() == source.get(); });
    if (it == plugins_.end()) return;
    next = *it;
  }
  // Selecting the active source again restarts its process if it has ended and resumes its sound,
  // without the two switch events.
  if (next && next == active_) {
    next->attach();
    next->run();
    next->playThrough();
    return;
  }
  if (!next && !active_) return;
  // The old source lets go of the shared player before the new one attaches. active_ is set before
  // run(), so that events the new source raises while starting pass the filter in wire().
  if (active_) active_->detach();
  active_ = next;
  if (next) {
    next->attach();
    next->run();
    next->playThrough();
  }
  notify(PlayerEvent::trackChanged());
  notify(PlayerEvent::stateChanged(active_ ? active_->state() : player_->state()));
}

void ActiveSource::seek(double seconds) {
  if (!active_) return player_->seek(seconds);
  active_->seek(seconds);
}

std::shared_ptr<PluginSource> ActiveSource::plugin(const std::string& id) const {
  for (const auto& p : plugins_)
    if (p->id() == id) return p;
  return nullptr;
}

std::vector<std::shared_ptr<PluginSource>> ActiveSource::enabled() const {
  std::vector<std::shared_ptr<PluginSource>> out;
  for (const auto& p : plugins_)
    if (!disabled_.count(p->id())) out.push_back(p);
  return out;
}

void ActiveSource::setDisabled(std::set<std::string> ids) {
  if (ids == disabled_) return;
  disabled_ = std::move(ids);
  if (onObservedChange) onObservedChange();
}

void ActiveSource::setAccounts(std::map<std::string, std::string> accounts) {
  if (accounts == accounts_) return;
  accounts_ = std::move(accounts);
  if (onObservedChange) onObservedChange();
}

void ActiveSource::setEnabled(PluginSource& source, bool on) {
  const std::string id = source.id();
  // Returns when nothing would change: on = true with the id not in disabled_ compares true with
  // false and leaves.
  if (on != static_cast<bool>(disabled_.count(id))) return;
  auto ids = disabled_;
  if (on) {
    ids.erase(id);
    setDisabled(std::move(ids));
  } else {
    ids.insert(id);
    setDisabled(std::move(ids));
    // Deselecting comes before stop(), so the events raised by stopping no longer reach the
    // observers.
    if (active_.get() == &source) select(nullptr);
    source.stop(false);
  }
  if (onPreferencesChange) onPreferencesChange();
}

void ActiveSource::logOut(PluginSource& source) {
  if (active_.get() == &source) select(nullptr);
  source.logOut();
  accounts_.erase(source.id());
  // Logging out is announced even when no account was stored.
  if (onObservedChange) onObservedChange();
  if (onPreferencesChange) onPreferencesChange();
}

void ActiveSource::account(const std::string& id, const std::optional<std::string>& name) {
  auto it = accounts_.find(id);
  const std::optional<std::string> stored =
      it != accounts_.end() ? std::optional<std::string>(it->second) : std::nullopt;
  // A missing entry equals a report without a name, so such a report for a plugin with no stored
  // account announces nothing.
  if (stored == name) return;
  auto next = accounts_;
  if (name) {
    next[id] = *name;
  } else {
    next.erase(id);
  }
  setAccounts(std::move(next));
  if (onPreferencesChange) onPreferencesChange();
}

}  // namespace ondrel
