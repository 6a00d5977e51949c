/*
 * Runs a countdown as a detached coroutine that holds only a weak pointer to the timer and a
 * shared flag. cancel(), a new start() or the destructor sets the flag, and run() reads it after
 * each wait. Observers hear of a deadline being set or cleared, not of fade steps.
 */
#include "OndrelCore/Playback/SleepTimer.h"

#include <algorithm>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Foundation/Clock.h"

namespace ondrel {

std::shared_ptr<SleepTimer> SleepTimer::make(std::shared_ptr<AudioPlayer> player, double fadeLength,
                                             std::function<void()> pause) {
  // The constructor is private, so std::make_shared can't reach it; start() needs shared ownership
  // for weak_from_this().
  return std::shared_ptr<SleepTimer>(new SleepTimer(std::move(player), fadeLength, std::move(pause)));
}

SleepTimer::SleepTimer(std::shared_ptr<AudioPlayer> player, double fadeLength, std::function<void()> pause)
    : player_(std::move(player)), fadeLength_(fadeLength), pause_(std::move(pause)) {}

SleepTimer::~SleepTimer() {
  if (task_) *task_ = true;
}

void SleepTimer::addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

void SleepTimer::notify() {
  for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i]();
}

void SleepTimer::start(double seconds) {
  // On a restart observers are called twice, first with no deadline, then with the new one.
  cancel();
  const double deadline = Clock::continuousSeconds() + seconds;
  // With a fade length of 10, start(4) fades over 4 seconds, beginning at once.
  const double fade = std::min(seconds, fadeLength_);
  deadline_ = deadline;
  task_ = std::make_shared<bool>(false);
  startDetached(run(weak_from_this(), task_, deadline, fade));
  notify();
}

// Waits on the continuous clock until the fade begins, then fades in 50 ms steps along a square curve
// and pauses at the deadline. A cancelled task ends without touching anything.
Task<void> SleepTimer::run(std::weak_ptr<SleepTimer> timer, std::shared_ptr<bool> cancelled, double deadline,
                           double fade) {
  const double fadeStart = deadline - fade;
  while (!*cancelled) {
    const double left = fadeStart - Clock::continuousSeconds();
    if (left <= 0) break;
    co_await sleepFor(std::min(left, kCheckInterval));
  }
  if (*cancelled) co_return;
  auto self = timer.lock();
  if (!self) co_return;
  self.reset();
  while (true) {
    if (*cancelled) co_return;
    auto t = timer.lock();
    if (!t) co_return;
    const double now = Clock::continuousSeconds();
    // Leaving here first keeps a zero fade out of the division below.
    if (now >= deadline) break;
    // Halfway through the fade x is 0.5, so the player gets 0.25.
    const double x = std::clamp((deadline - now) / fade, 0.0, 1.0);
    t->player_->setFade(static_cast<float>(x * x));
    // Released before the wait so that a sleeping coroutine doesn't keep the timer alive.
    t.reset();
    co_await sleepFor(kFadeStep);
  }
  if (*cancelled) co_return;
  auto t = timer.lock();
  if (!t) co_return;
  if (t->pause_) t->pause_();
  else t->player_->pause();
  t->task_.reset();
  // Comes after the pause, since cancel() puts the fade back to 1.
  t->cancel();
}

void SleepTimer::cancel() {
  if (task_) {
    *task_ = true;
    task_.reset();
  }
  player_->setFade(1);
  // Cancelling an idle timer still resets the fade but notifies nobody.
  if (deadline_) {
    deadline_.reset();
    notify();
  }
}

std::optional<double> SleepTimer::remaining() const {
  if (!deadline_) return std::nullopt;
  return remainingUntil(*deadline_);
}

double SleepTimer::remainingUntil(double deadline) { return std::max(0.0, deadline - Clock::continuousSeconds()); }

}  // namespace ondrel
