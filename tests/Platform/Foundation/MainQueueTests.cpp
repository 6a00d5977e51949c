#include "Platform/Foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Seconds of virtual monotonic time since the queue was made.
double elapsed(TestMainQueue& queue, Nanoseconds start) { return secondsFrom(queue.clock().monotonic() - start); }

TEST(TestMainQueueTest, InstallsItselfAndItsClockForItsLifetime) {
  EXPECT_FALSE(MainQueue::hasShared());
  {
    TestMainQueue queue;
    EXPECT_EQ(&MainQueue::shared(), &queue);
    EXPECT_EQ(&Clock::source(), &queue.clock());
    EXPECT_TRUE(queue.isMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = queue.isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(MainQueue::hasShared());
  EXPECT_THROW(MainQueue::shared(), std::logic_error);
  TestMainQueue quiet(/*install=*/false);
  EXPECT_FALSE(MainQueue::hasShared());
}

TEST(TestMainQueueTest, PostedWorkRunsInOrderOnlyWhenTheLoopRuns) {
  TestMainQueue queue;
  std::vector<std::string> trace;
  queue.post([&] {
    trace.push_back("a");
    queue.post([&] { trace.push_back("c"); });  // goes behind work already posted
  });
  queue.post([&] { trace.push_back("b"); });
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(queue.runUntilIdle(), 3u);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queue.runUntilIdle(), 0u);
}

TEST(TestMainQueueTest, TimersFireInTimeOrderReadingTheirDueTime) {
  TestMainQueue queue;
  const Nanoseconds start = queue.clock().monotonic();
  std::vector<std::pair<std::string, double>> trace;
  auto record = [&](std::string name) {
    return [&, name] { trace.emplace_back(name, elapsed(queue, start)); };
  };
  queue.after(2.0, record("two"));
  queue.after(0.5, record("half"));
  queue.after(2.0, record("two again"));  // same time: order of adding
  queue.after(-3, record("negative"));    // as soon as possible, behind posted work
  queue.post(record("posted"));
  TimerHandle cancelled = queue.after(1.0, record("cancelled"));
  EXPECT_TRUE(cancelled.isActive());
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isActive());

  queue.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::pair<std::string, double>>{{"posted", 0.0}, {"negative", 0.0}}));
  EXPECT_EQ(queue.pendingTimers(), 3u);
  EXPECT_EQ(queue.nextTimerDelay(), 0.5);

  queue.advance(3.0);
  EXPECT_EQ(trace, (std::vector<std::pair<std::string, double>>{
                       {"posted", 0.0}, {"negative", 0.0}, {"half", 0.5}, {"two", 2.0}, {"two again", 2.0}}));
  EXPECT_DOUBLE_EQ(elapsed(queue, start), 3.0);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  EXPECT_FALSE(queue.nextTimerDelay());
  EXPECT_FALSE(queue.advanceToNextTimer());
}

TEST(TestMainQueueTest, OutlandishDelaysNeitherWrapNorSpin) {
  TestMainQueue queue;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::string> fired;
  queue.after(inf, [&] { fired.push_back("infinite"); });
  queue.after(1e300, [&] { fired.push_back("huge"); });
  queue.after(std::nan(""), [&] { fired.push_back("nan"); });
  queue.after(-inf, [&] { fired.push_back("minus infinite"); });
  queue.runUntilIdle();
  EXPECT_EQ(fired, (std::vector<std::string>{"nan", "minus infinite"}));
  queue.advance(1e9);  // about 32 years
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_EQ(queue.pendingTimers(), 2u);
  VirtualClock clock;
  clock.advance(inf);
  EXPECT_EQ(clock.monotonic(), Nanoseconds::max());
}

TEST(TestMainQueueTest, AdvanceRunsWorkPostedBetweenTimersAndTimersItAdds) {
  TestMainQueue queue;
  const Nanoseconds start = queue.clock().monotonic();
  std::vector<std::pair<std::string, double>> trace;
  queue.after(1.0, [&] {
    trace.emplace_back("timer", elapsed(queue, start));
    queue.post([&] {
      trace.emplace_back("posted by timer", elapsed(queue, start));
      queue.after(0.25, [&] { trace.emplace_back("added later", elapsed(queue, start)); });
    });
  });
  queue.after(1.1, [&] { trace.emplace_back("second", elapsed(queue, start)); });
  queue.advance(2.0);
  EXPECT_EQ(trace, (std::vector<std::pair<std::string, double>>{
                       {"timer", 1.0}, {"posted by timer", 1.0}, {"second", 1.1}, {"added later", 1.25}}));
}

TEST(TestMainQueueTest, RepeatTicksUntilCancelledIncludingFromItsOwnClosure) {
  TestMainQueue queue;
  const Nanoseconds start = queue.clock().monotonic();
  std::vector<double> ticks;
  TimerHandle handle;
  handle = queue.repeat(1.0, [&] {
    ticks.push_back(elapsed(queue, start));
    if (ticks.size() == 4) handle.cancel();
  });
  queue.advance(3.5);
  EXPECT_EQ(ticks, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(handle.isActive());
  queue.advance(10);
  EXPECT_EQ(ticks, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(handle.isActive());

  int scoped = 0;
  {
    ScopedTimer timer = queue.repeat(0.5, [&] { ++scoped; });
    queue.advance(1.0);
    EXPECT_EQ(scoped, 2);
  }
  queue.advance(5.0);
  EXPECT_EQ(scoped, 2);  // the scoped timer ended with its scope

  int fast = 0;
  ScopedTimer tiny = queue.repeat(0, [&] { ++fast; });  // raised to 1 ms
  queue.advance(0.0105);
  EXPECT_EQ(fast, 10);
}

TEST(TestMainQueueTest, SuspendMovesTheContinuousClockWithoutFiringTimers) {
  TestMainQueue queue;
  bool fired = false;
  queue.after(5, [&] { fired = true; });
  const Nanoseconds c0 = Clock::continuousNow();
  queue.clock().suspend(3600);
  queue.runUntilIdle();
  EXPECT_FALSE(fired);
  EXPECT_EQ(Clock::continuousNow() - c0, 3600s);
  EXPECT_EQ(queue.nextTimerDelay(), 5.0);
  EXPECT_TRUE(queue.advanceToNextTimer());
  EXPECT_TRUE(fired);
}

TEST(TestMainQueueTest, RunUntilIdleWaitsForBackgroundWorkAndWhatItPosts) {
  TestMainQueue queue;
  std::atomic<int> backgroundRuns{0};
  std::vector<int> results;
  bool onMain = false;
  for (int i = 0; i < 8; ++i) {
    queue.background([&, i] {
      std::this_thread::sleep_for(1ms);  // still in flight when the loop first looks
      ++backgroundRuns;
      queue.post([&, i] {
        onMain = queue.isMainThread();
        results.push_back(i);
        if (i == 0) {
          // A second round started from the main thread also counts as work in flight.
          queue.background([&] { queue.post([&] { results.push_back(100); }); });
        }
      });
    });
  }
  queue.runUntilIdle();
  EXPECT_EQ(backgroundRuns.load(), 8);
  EXPECT_EQ(results.size(), 9u);
  EXPECT_TRUE(onMain);
  EXPECT_NE(std::find(results.begin(), results.end(), 100), results.end());
}

TEST(TestMainQueueTest, PostsFromManyThreadsAllArrive) {
  TestMainQueue queue;
  int count = 0;  // touched on the main thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) queue.post([&] { ++count; });
      queue.after(0, [&] { ++count; });
    });
  }
  for (auto& t : threads) t.join();
  queue.runUntilIdle();
  EXPECT_EQ(count, 4 * 501);
}

TEST(TestMainQueueTest, AThrowingJobIsLoggedAndTheLoopGoesOn) {
  TestMainQueue queue;
  LogCapture capture;
  bool after = false;
  queue.post([] { throw std::runtime_error("boom"); });
  queue.background([] { throw std::runtime_error("bang"); });
  queue.post([&] { after = true; });
  queue.runUntilIdle();
  EXPECT_TRUE(after);
  EXPECT_TRUE(capture.contains("boom", LogLevel::error));
  EXPECT_TRUE(capture.contains("bang", LogLevel::error));
}

TEST(EventLoopMainQueueTest, RunsPostsAndTimersOnItsThreadUntilQuit) {
  EventLoopMainQueue queue;
  EXPECT_TRUE(queue.isMainThread());  // before run(), the constructing thread
  // Touched on the loop's thread only, read after it ended.
  std::vector<std::string> trace;
  bool mainThreadSeen = false;
  int ticks = 0;
  TimerHandle ticker;
  std::function<void()> finish;
  std::thread loop([&] { queue.run(); });

  // Posted from another thread; sets up the rest on the loop's own thread.
  queue.post([&] {
    mainThreadSeen = queue.isMainThread();
    trace.push_back("posted");
    queue.after(0.004, [&] { trace.push_back("late"); });
    queue.after(0.002, [&] { trace.push_back("early"); });
    TimerHandle never = queue.after(0.003, [&] { trace.push_back("cancelled"); });
    never.cancel();
    ticker = queue.repeat(0.001, [&] {
      if (++ticks == 3) ticker.cancel();
    });
    // Finishes once the ticker is done; a loaded machine may skip ticks, so it waits for them.
    finish = [&] {
      if (ticks < 3) {
        queue.after(0.005, finish);
        return;
      }
      queue.background([&] {
        queue.post([&] {
          trace.push_back("from background");
          queue.quit();
        });
      });
    };
    queue.after(0.010, finish);
  });
  loop.join();
  EXPECT_TRUE(mainThreadSeen);
  EXPECT_EQ(trace, (std::vector<std::string>{"posted", "early", "late", "from background"}));
  EXPECT_EQ(ticks, 3);

  // A far-off timer does not disturb the loop's wait. quit() before run(): run() returns at once,
  // and a later run() works again.
  queue.after(1e300, [] {});
  queue.quit();
  queue.run();
  bool again = false;
  queue.post([&] {
    again = true;
    queue.quit();
  });
  queue.run();
  EXPECT_TRUE(again);
  EXPECT_TRUE(queue.isMainThread());
}

// A loop awake for one timer takes the repeating timers due within half their interval (at most
// 25 ms) with it, keeping their schedule; one-shot timers, cancelled ones and timers due later
// wait for their time.
TEST(TimerQueueTest, NearlyDueRepeatingTimersRunEarlyKeepingTheirSchedule) {
  TimerQueue timers;
  const Nanoseconds now = 1000ms;
  std::vector<std::string> ran;
  auto job = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  timers.add(now + 16ms, 50ms, job("clock"));           // within 25 ms: taken
  timers.add(now + 8ms, 16ms, job("frames"));           // within 8 ms: taken
  timers.add(now + 9ms, 16ms, job("other frames"));     // beyond 8 ms: waits
  timers.add(now + 24ms, 1000ms, job("check"));         // within the 25 ms limit: taken
  timers.add(now + 26ms, 1000ms, job("late check"));    // beyond 25 ms: waits
  timers.add(now + 1ms, 0ms, job("once"));              // one-shot: waits
  TimerHandle cancelled = timers.add(now + 2ms, 50ms, job("cancelled"));
  cancelled.cancel();

  std::vector<Nanoseconds> dues;
  while (auto fired = timers.takeNearlyDue(now)) {
    (*fired->job)();
    dues.push_back(fired->due);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"frames", "clock", "check"}));
  EXPECT_EQ(dues, (std::vector<Nanoseconds>{now + 8ms, now + 16ms, now + 24ms}));

  // Each went back one interval after its own due time, not after `now`.
  std::vector<std::pair<std::string, Nanoseconds>> next;
  ran.clear();
  while (auto fired = timers.takeDue(now + 30ms, now)) {
    (*fired->job)();
    next.emplace_back(ran.back(), fired->due - now);
  }
  EXPECT_EQ(next, (std::vector<std::pair<std::string, Nanoseconds>>{
                      {"once", 1ms}, {"other frames", 9ms}, {"frames", 24ms}, {"other frames", 25ms},
                      {"late check", 26ms}}));
  EXPECT_EQ(timers.nextDue(), now + 40ms);  // the frames again; the clock at 66 ms, the check at 1024 ms
}

}  // namespace
}  // namespace ondrel
