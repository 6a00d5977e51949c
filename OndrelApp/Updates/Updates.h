// The application's wrapper around a software updater, which is not part of this system. It
// exists only when the build names an update feed (the CMake setting ONDREL_UPDATE_FEED, empty by
// default); it then mirrors four of the updater's settings as flags, so that the menus and the
// settings window can enable their controls and show the current choices. Observers are told
// before a flag changes. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace ondrel {

// The updater that Updates wraps: it can be started, asked to check on the user's command, and
// reports and accepts its settings with change notification.
class Updater {
 public:
  enum class Setting { canCheck, checksAutomatically, allowsAutomaticDownloads, downloadsAutomatically };
  // Called with a setting and its value, on any thread.
  using Observer = std::function<void(Setting, bool)>;

  virtual ~Updater() = default;
  virtual void start() = 0;
  virtual void checkForUpdates() = 0;
  virtual void setChecksAutomatically(bool on) = 0;
  virtual void setDownloadsAutomatically(bool on) = 0;
  // Reports every setting's value at once, then every change, until the updater is destroyed.
  virtual void observe(Observer observer) = 0;
};

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  using Factory = std::function<std::unique_ptr<Updater>()>;

  // The feed this build was configured with ("" when none).
  static std::string_view configuredFeed() noexcept;
  // An Updates over the updater that `factory` makes when `feed` is not empty; otherwise none,
  // and the factory is not called. Without a factory no updater exists in this build: none.
  static std::shared_ptr<Updates> make(std::string_view feed = configuredFeed(), const Factory& factory = {});

  bool canCheck() const noexcept { return canCheck_; }
  bool checksAutomatically() const noexcept { return checksAutomatically_; }
  bool allowsAutomaticDownloads() const noexcept { return allowsAutomaticDownloads_; }
  bool downloadsAutomatically() const noexcept { return downloadsAutomatically_; }
  // Started once launching has finished; the check-for-updates command; the settings toggles.
  Updater& updater() const noexcept { return *updater_; }

  // Called before a flag changes (the flags still hold their old values).
  std::uint64_t addObserver(std::function<void()> willChange);
  void removeObserver(std::uint64_t id);

 private:
  explicit Updates(std::unique_ptr<Updater> updater);
  void store(Updater::Setting setting, bool value);

  bool canCheck_ = false;
  bool checksAutomatically_ = false;
  bool allowsAutomaticDownloads_ = false;
  bool downloadsAutomatically_ = false;
  std::unique_ptr<Updater> updater_;
  std::map<std::uint64_t, std::function<void()>> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace ondrel
