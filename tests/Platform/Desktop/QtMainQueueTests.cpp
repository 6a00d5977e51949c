// The main queue on Qt's event loop keeps MainQueue's contract, also inside nested loops (an open
// menu), and resumes tasks on the main thread. Offscreen platform; real time with deadlines.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Foundation/Task.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

// Runs Qt's loop until `done` holds or 10 s pass; true when it held.
bool runUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

using Clock = std::chrono::steady_clock;

TEST(QtMainQueueTest, KeepsTheOrderOfPostsAndTimersAndCancels) {
  testing::OffscreenApp app;
  QtMainQueue queue;
  EXPECT_EQ(&MainQueue::shared(), &queue);
  EXPECT_TRUE(queue.isMainThread());
  std::vector<std::string> trace;
  queue.after(0.03, [&] { trace.push_back("later"); });
  queue.after(0.01, [&] { trace.push_back("sooner"); });
  queue.after(-1, [&] { trace.push_back("negative delay"); });  // after the posts made before it
  queue.post([&] { trace.push_back("post 1"); });
  TimerHandle never = queue.after(0.005, [&] { trace.push_back("cancelled"); });
  never.cancel();
  queue.post([&] { trace.push_back("post 2"); });
  int ticks = 0;
  TimerHandle ticker;
  ticker = queue.repeat(0.002, [&] {
    if (++ticks == 3) ticker.cancel();  // from the job itself
  });
  bool mainThreadSeen = true;
  std::thread other([&] { mainThreadSeen = queue.isMainThread(); });
  other.join();
  ASSERT_TRUE(runUntil([&] { return trace.size() == 5 && !ticker.isActive(); }));
  EXPECT_EQ(trace, (std::vector<std::string>{"post 1", "post 2", "negative delay", "sooner", "later"}));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(mainThreadSeen);
}

TEST(QtMainQueueTest, ARepeatThatFellBehindSkipsItsMissedTicks) {
  testing::OffscreenApp app;
  QtMainQueue queue;
  std::vector<Clock::time_point> starts;
  TimerHandle ticker = queue.repeat(0.01, [&] {
    starts.push_back(Clock::now());
    if (starts.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(60));  // falls behind
  });
  ASSERT_TRUE(runUntil([&] { return starts.size() >= 3; }));
  ticker.cancel();
  // The late tick runs once at once, and the next one a whole interval after it, not in a burst.
  EXPECT_GE(starts[2] - starts[1], std::chrono::milliseconds(9));
}

TEST(QtMainQueueTest, PostsFromManyThreadsAndBackgroundWorkComeBackInOrder) {
  testing::OffscreenApp app;
  QtMainQueue queue;
  constexpr int threads = 4;
  constexpr int posts = 500;
  std::vector<std::vector<int>> seen(threads);
  bool allOnMain = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < posts; ++i) {
        queue.post([&, t, i] {
          allOnMain = allOnMain && queue.isMainThread();
          seen[t].push_back(i);
        });
      }
    });
  }
  std::thread::id worker;
  bool handedBack = false;
  queue.background([&] {
    worker = std::this_thread::get_id();
    queue.post([&] { handedBack = queue.isMainThread(); });
  });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(runUntil([&] {
    std::size_t n = 0;
    for (const auto& s : seen) n += s.size();
    return n == threads * posts && handedBack;
  }));
  EXPECT_TRUE(allOnMain);
  EXPECT_NE(worker, std::this_thread::get_id());
  for (const auto& s : seen) {
    for (int i = 0; i < posts; ++i) ASSERT_EQ(s[std::size_t(i)], i);
  }
}

Task<void> hopToBackgroundAndBack(bool* resumedOnMain, int* value) {
  *value = co_await inBackground([] { return 42; });
  *resumedOnMain = MainQueue::shared().isMainThread();
}

TEST(QtMainQueueTest, WorkAndTimersRunInsideAnOpenMenuAndTasksResumeOnTheMainThread) {
  testing::OffscreenApp app;
  QtMainQueue queue;
  QMenu menu;
  menu.addAction(QStringLiteral("One"));
  int ticks = 0;
  int opened = -1;  // ticks when the menu opened
  bool postedRanInMenu = false;
  bool resumedOnMain = false;
  int value = 0;
  // Closes the menu once five ticks came while it was open (or after 10 s, for the failure).
  TimerHandle ticker = queue.repeat(0.01, [&] {
    ++ticks;
    if (opened >= 0 && ticks - opened >= 5) menu.close();
  });
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    opened = ticks;
    queue.post([&] { postedRanInMenu = menu.isVisible(); });
    startDetached(hopToBackgroundAndBack(&resumedOnMain, &value), [](std::exception_ptr) {});
    queue.after(10, [&] { menu.close(); });
  });
  menu.exec(QPoint(10, 10));
  const int ticksWhileOpen = ticks - opened;
  ticker.cancel();
  EXPECT_GE(ticksWhileOpen, 5);
  EXPECT_TRUE(postedRanInMenu);
  ASSERT_TRUE(runUntil([&] { return value == 42; }));
  EXPECT_TRUE(resumedOnMain);
}

// A slower clock beside a frame timer ticks in the frame timer's passes (a little early) instead
// of waking the loop on its own: whenever it runs, the frame timer has just run in the same pass.
TEST(QtMainQueueTest, ASlowerRepeatTicksInTheFasterOnesPass) {
  testing::OffscreenApp app;
  QtMainQueue queue;
  bool framePass = false;  // set by a frame, cleared by work it posts (which runs in a later pass)
  int frames = 0, clockTicks = 0, clockAlone = 0;
  TimerHandle frameTimer = queue.repeat(0.016, [&] {
    ++frames;
    framePass = true;
    queue.post([&] { framePass = false; });
  });
  TimerHandle clock = queue.repeat(0.05, [&] {
    ++clockTicks;
    if (!framePass) ++clockAlone;
  });
  ASSERT_TRUE(runUntil([&] { return clockTicks >= 6; }));
  frameTimer.cancel();
  clock.cancel();
  EXPECT_EQ(clockAlone, 0) << clockTicks << " clock ticks, " << frames << " frames";
  // Early, but on its own schedule: about one tick per 50 ms, not one per frame.
  EXPECT_LE(clockTicks * 3, frames + 3);
}

}  // namespace
}  // namespace ondrel
