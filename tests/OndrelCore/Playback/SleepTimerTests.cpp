#include "OndrelCore/Playback/SleepTimer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"

namespace ondrel {
namespace {

class SleepTimerTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  int pauses = 0;
  int notified = 0;
  std::shared_ptr<SleepTimer> timer = SleepTimer::make(player, 10, [this] { ++pauses; });

  void SetUp() override {
    timer->addObserver([this] { ++notified; });
  }
  // Runs the queue in 10 ms steps for `seconds`, recording the fade level after each step.
  std::vector<float> run(double seconds) {
    std::vector<float> levels;
    for (int i = 0; i < int(seconds * 100 + 0.5); ++i) {
      queue.advance(0.01);
      levels.push_back(player->fade());
    }
    return levels;
  }
};

TEST_F(SleepTimerTest, FadesAlongTheSquareCurveInFiftyMillisecondStepsThenPauses) {
  timer->start(30);
  EXPECT_EQ(notified, 1);
  EXPECT_NEAR(*timer->remaining(), 30, 1e-9);
  auto before = run(19.9);
  for (float f : before) EXPECT_EQ(f, 1.0f);  // full level until the fade begins
  auto during = run(10.0);
  // The level follows ((deadline - now) / fade)^2, updated every 50 ms.
  EXPECT_NEAR(during[49], std::pow(9.5 / 10, 2), 0.02);
  EXPECT_NEAR(during[499], std::pow(5.0 / 10, 2), 0.02);
  EXPECT_NEAR(during[899], std::pow(1.0 / 10, 2), 0.01);
  for (std::size_t i = 1; i < during.size(); ++i) EXPECT_LE(during[i], during[i - 1] + 1e-6);
  int changes = 0;
  for (std::size_t i = 1; i < 500; ++i) changes += during[i] != during[i - 1];
  EXPECT_NEAR(changes, 100, 2);  // one step every 50 ms
  EXPECT_EQ(pauses, 0);
  run(0.2);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(player->fade(), 1.0f);  // back to full after the pause
  EXPECT_FALSE(timer->remaining());
  EXPECT_EQ(notified, 2);  // once set, once cleared after the pause
}

TEST_F(SleepTimerTest, CancelDuringTheFadeRestoresTheLevelAndDoesNotPause) {
  timer->start(5);  // shorter than the fade: fades over the whole time, from the start
  run(2.5);
  EXPECT_LT(player->fade(), 0.5f);
  timer->cancel();
  EXPECT_EQ(player->fade(), 1.0f);
  run(5);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(notified, 2);
  timer->cancel();  // already off: no observer call
  EXPECT_EQ(notified, 2);
}

TEST_F(SleepTimerTest, ZeroOrLessPausesAtOnce) {
  for (double d : {0.0, -3.0}) {
    pauses = 0;
    timer->start(d);
    EXPECT_EQ(*timer->remaining(), 0);
    queue.runUntilIdle();
    EXPECT_EQ(pauses, 1) << d;
    EXPECT_EQ(player->fade(), 1.0f);
  }
}

TEST_F(SleepTimerTest, RestartingNotifiesTwiceAndReplacesTheDeadline) {
  timer->start(100);
  timer->start(50);
  EXPECT_EQ(notified, 3);
  EXPECT_NEAR(*timer->remaining(), 50, 1e-9);
}

TEST_F(SleepTimerTest, DeadlineFollowsTheContinuousClockAcrossASuspend) {
  timer->start(600);
  run(1);
  queue.clock().suspend(3600);  // the computer slept past the deadline
  run(1.2);                      // the next check finds it
  EXPECT_EQ(pauses, 1);
  EXPECT_FALSE(timer->remaining());
}

TEST_F(SleepTimerTest, WithoutACallbackItPausesThePlayerOnlyWhenPlaying) {
  auto own = SleepTimer::make(player, 10);
  own->start(0);
  queue.runUntilIdle();  // the player is stopped: nothing happens, no error
  EXPECT_EQ(player->state(), PlaybackState::stopped);
  EXPECT_FALSE(own->remaining());
}

TEST_F(SleepTimerTest, ReleasedWhileArmedEndsWithoutPausing) {
  timer->start(1);
  timer.reset();
  run(2);
  EXPECT_EQ(pauses, 0);
}

}  // namespace
}  // namespace ondrel
