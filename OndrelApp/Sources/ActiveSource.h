// Which source plays: the local player or one plugin. Owns one PluginSource per discovered
// plugin, forwards the active source's events to its observers (every switch reaches them as
// trackChanged followed by stateChanged with the new source's state), and keeps the user's
// plugin preferences: the switched-off plugins and the account each plugin reported.
//
// Threads: main thread only; observers are called synchronously from the operation that caused
// the event. Handlers given to the player and to the plugin sources hold this object weakly.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OndrelApp/Sources/PluginSource.h"

namespace ondrel {

class ActiveSource final : public ActiveSourceInterface, public std::enable_shared_from_this<ActiveSource> {
 public:
  using Observer = std::function<void(const PlayerEvent&)>;

  // One plugin source per plugin, in order; starts no process. Takes the player's onOutputLost.
  static std::shared_ptr<ActiveSource> make(std::shared_ptr<AudioPlayer> player, const std::vector<Plugin>& plugins,
                                            std::optional<std::filesystem::path> home = std::nullopt);
  ActiveSource(const ActiveSource&) = delete;
  ActiveSource& operator=(const ActiveSource&) = delete;

  // --- ActiveSourceInterface
  std::shared_ptr<PluginSourceInterface> active() const override { return active_; }
  // A source that is not one of plugins() is ignored.
  void select(std::shared_ptr<PluginSourceInterface> source) override;
  // Local: the player seeks. The active plugin: its seek() (see PluginSource::seek).
  void seek(double seconds) override;

  const std::shared_ptr<PluginSource>& activePlugin() const noexcept { return active_; }
  const std::vector<std::shared_ptr<PluginSource>>& plugins() const noexcept { return plugins_; }
  std::shared_ptr<PluginSource> plugin(const std::string& id) const;
  // The plugins whose id is not switched off, in order.
  std::vector<std::shared_ptr<PluginSource>> enabled() const;
  void setEnabled(PluginSource& source, bool enabled);
  void logOut(PluginSource& source);
  void addObserver(Observer observer) override { observers_.push_back(std::move(observer)); }

  // The preferences. Assigning an equal value notifies nothing; a different one calls
  // onObservedChange (the settings window's views).
  const std::set<std::string>& disabled() const noexcept { return disabled_; }
  void setDisabled(std::set<std::string> ids);
  const std::map<std::string, std::string>& accounts() const noexcept { return accounts_; }
  void setAccounts(std::map<std::string, std::string> accounts);

  std::function<void()> onPreferencesChange;
  std::function<void()> onObservedChange;

  AudioPlayer& player() const noexcept override { return *player_; }

 private:
  explicit ActiveSource(std::shared_ptr<AudioPlayer> player) : player_(std::move(player)) {}
  void wire();
  void notify(const PlayerEvent& event);
  void localEvent(const PlayerEvent& event);
  void account(const std::string& id, const std::optional<std::string>& name);

  std::shared_ptr<AudioPlayer> player_;
  std::vector<std::shared_ptr<PluginSource>> plugins_;
  std::shared_ptr<PluginSource> active_;
  std::set<std::string> disabled_;
  std::map<std::string, std::string> accounts_;
  std::vector<Observer> observers_;
};

}  // namespace ondrel
