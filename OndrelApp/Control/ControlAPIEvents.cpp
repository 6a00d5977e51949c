// Events: change words collected for 50 ms, the new state compared with the last one sent, one
// event with the words in their fixed order, and only while somebody listens. Library changes
// pass at most once a second per state word, with a trailing re-check for the last of a burst.
#include <array>
#include <string_view>

#include "OndrelApp/Control/ControlAPI.h"
#include "Platform/Foundation/Clock.h"

namespace ondrel {

namespace {

constexpr double kFlushDelay = 0.05;
constexpr double kLibraryInterval = 1.0;
// An event lists its words in this order, whatever order they arrived in. A word missing here
// would never be written into an event.
constexpr std::array<std::string_view, 7> kWordOrder = {"track", "artwork", "state", "seek",
                                                        "volume", "playlist", "library"};

}  // namespace

// Without a word, this only asks publish() to compare states. With no subscribers, the baseline is
// dropped too, so a later listener's events are not compared with a state from before it joined.
void ControlAPI::changed(std::optional<std::string> word) {
  if (!publisher_->hasSubscribers()) {
    published_.reset();
    pending_.clear();
    return;
  }
  if (word) pending_.insert(std::move(*word));
  // The delay runs from the first change and is not restarted; later words join the flush already
  // waiting.
  if (!flushScheduled_) schedulePublish();
}

void ControlAPI::schedulePublish() {
  flushScheduled_ = true;
  std::weak_ptr<ControlAPI> weak = weak_from_this();
  MainQueue::shared().after(kFlushDelay, [weak] {
    if (auto self = weak.lock()) self->publish();
  });
}

void ControlAPI::publish() {
  // During a track change the flush is put off by another delay. The flag stays true and the
  // pending words stay put, so no second timer starts.
  if (controller().playback().isChangingTrack()) return schedulePublish();
  flushScheduled_ = false;
  ControlState now = state();
  std::set<std::string> words = std::move(pending_);
  // A moved-from set has no guaranteed content, so it is emptied explicitly.
  pending_.clear();
  if (published_) {
    const ControlState& was = *published_;
    if (now.currentItemID != was.currentItemID || now.title != was.title || now.artist != was.artist ||
        now.album != was.album)
      words.insert("track");
    if (now.state != was.state) words.insert("state");
    if (now.volume != was.volume) words.insert("volume");
    if (now.artwork != was.artwork) words.insert("artwork");
  }
  if (words.empty()) return;
  published_ = now;
  ControlEvent event;
  for (std::string_view word : kWordOrder) {
    if (words.count(std::string(word))) event.changes.emplace_back(word);
  }
  event.state = std::move(now);
  // The status is read at sending time, so it can be newer than the change that added the word.
  if (words.count("library")) {
    if (auto host = parts_.library.lock()) {
      if (auto library = host->library()) event.library = libraryStatus(*library);
    }
  }
  publisher_->publish(event);
}

void ControlAPI::libraryChanged() {
  if (!publisher_->hasSubscribers()) return;
  auto host = parts_.library.lock();
  std::shared_ptr<Library> library = host ? host->library() : nullptr;
  if (!library) return;
  std::string word = libraryStatus(*library).state;
  double now = Clock::monotonicSeconds();
  // With the same word, a call at 10.0 s passes and one at 10.4 s is held, arming a re-check for
  // about 11.4 s. A different word passes at once.
  if (libraryHeard_ && libraryHeard_->second == word && now - libraryHeard_->first < kLibraryInterval) {
    if (!libraryTail_) {
      libraryTail_ = true;
      std::weak_ptr<ControlAPI> weak = weak_from_this();
      MainQueue::shared().after(kLibraryInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the re-check, so that call can arm another one if it is held too.
        self->libraryTail_ = false;
        self->libraryChanged();
      });
    }
    return;
  }
  // Only a change that passes is recorded, so held calls do not prolong the wait.
  libraryHeard_ = {now, word};
  changed("library");
}

}  // namespace ondrel
