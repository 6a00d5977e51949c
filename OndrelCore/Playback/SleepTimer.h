// Stops the music after a chosen time: over the last stretch before the deadline the sound fades out
// through the player's fade, then playback pauses and the fade returns to 1. The deadline is on the
// continuous clock, which keeps counting while the computer sleeps, so a deadline that passed during
// a suspend fires at the next check after waking. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Foundation/Task.h"

namespace ondrel {

class AudioPlayer;

class SleepTimer : public std::enable_shared_from_this<SleepTimer> {
 public:
  // `pause`: what pausing means for the application; without one the player pauses itself.
  static std::shared_ptr<SleepTimer> make(std::shared_ptr<AudioPlayer> player, double fadeLength,
                                          std::function<void()> pause = {});
  ~SleepTimer();

  void addObserver(std::function<void()> observer);
  // Fires `seconds` from now (replacing a running timer).
  void start(double seconds);
  // Switches the timer off and restores full fade.
  void cancel();
  // Seconds left, never below zero; none while off.
  std::optional<double> remaining() const;
  // Seconds from now to a deadline on the continuous clock, never below 0. Any thread.
  static double remainingUntil(double deadline);
  // Continuous-clock seconds at which the timer fires; none while off.
  const std::optional<double>& deadline() const { return deadline_; }

  // The longest wait between two looks at the continuous clock before the fade begins.
  static constexpr double kCheckInterval = 1.0;
  static constexpr double kFadeStep = 0.05;

 private:
  SleepTimer(std::shared_ptr<AudioPlayer> player, double fadeLength, std::function<void()> pause);
  static Task<void> run(std::weak_ptr<SleepTimer> timer, std::shared_ptr<bool> cancelled, double deadline,
                        double fade);
  void notify();

  std::optional<double> deadline_;
  std::shared_ptr<AudioPlayer> player_;
  double fadeLength_;
  std::function<void()> pause_;
  std::shared_ptr<bool> task_;  // the running task's cancellation flag
  std::vector<std::function<void()>> observers_;
};

}  // namespace ondrel
