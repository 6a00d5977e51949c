/*
 * Carries the updater's reports into the flags on the main thread. make() subscribes before it
 * returns the object, and each report passes through store(), which calls the observers and then
 * sets the flag. The subscription holds the object weakly, so it neither keeps it alive nor
 * reaches it after its end.
 */
#include "OndrelApp/Updates/Updates.h"

#include <vector>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"

#ifndef ONDREL_UPDATE_FEED
#define ONDREL_UPDATE_FEED ""
#endif

namespace ondrel {

std::string_view Updates::configuredFeed() noexcept { return ONDREL_UPDATE_FEED; }

std::shared_ptr<Updates> Updates::make(std::string_view feed, const Factory& factory) {
  if (feed.empty()) return nullptr;
  if (!factory) {
    logError("Update feed {} is configured, but this build has no updater", feed);
    return nullptr;
  }
  std::shared_ptr<Updates> updates(new Updates(factory()));
  std::weak_ptr<Updates> weak = updates;
  updates->updater_->observe([weak](Updater::Setting setting, bool value) {
    auto deliver = [weak, setting, value] {
      if (auto self = weak.lock()) self->store(setting, value);
    };
    // Reports from other threads are posted; on the main thread, or without a shared queue, they
    // are stored at once.
    if (MainQueue::hasShared() && !MainQueue::shared().isMainThread())
      MainQueue::shared().post(deliver);
    else
      deliver();
  });
  return updates;
}

Updates::Updates(std::unique_ptr<Updater> updater) : updater_(std::move(updater)) {}

void Updates::store(Updater::Setting setting, bool value) {
  bool* flag = nullptr;
  switch (setting) {
    case Updater::Setting::canCheck: flag = &canCheck_; break;
    case Updater::Setting::checksAutomatically: flag = &checksAutomatically_; break;
    case Updater::Setting::allowsAutomaticDownloads: flag = &allowsAutomaticDownloads_; break;
    case Updater::Setting::downloadsAutomatically: flag = &downloadsAutomatically_; break;
  }
  if (!flag || *flag == value) return;
  // Works on a copy, so an observer may add or remove observers while it runs; one removed
  // meanwhile is still called in this round.
  std::vector<std::function<void()>> observers;
  for (const auto& [id, observer] : observers_) observers.push_back(observer);
  for (const auto& observer : observers) observer();
  *flag = value;
}

std::uint64_t Updates::addObserver(std::function<void()> willChange) {
  const std::uint64_t id = nextObserver_++;
  observers_.emplace(id, std::move(willChange));
  return id;
}

void Updates::removeObserver(std::uint64_t id) { observers_.erase(id); }

}  // namespace ondrel
