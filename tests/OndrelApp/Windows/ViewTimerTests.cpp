// The view timer on virtual time (TestMainQueue) with a visibility source the test controls.
#include <gtest/gtest.h>

#include <QWidget>

#include <map>
#include <vector>

#include "OndrelApp/Windows/ViewTimer.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

class FakeVisibility final : public WindowVisibility {
 public:
  bool isVisible(QWidget& window) override { return visible_[&window]; }
  Observation observe(QWidget& window, std::function<void()> changed) override {
    auto handler = std::make_shared<std::function<void()>>(changed);
    observers_[&window].push_back(handler);
    everGiven_.push_back(std::move(changed));
    return handler;
  }
  // Changes the window's visibility and tells its live observers.
  void set(QWidget& window, bool visible) {
    visible_[&window] = visible;
    for (const auto& weak : observers_[&window]) {
      if (auto handler = weak.lock()) (*handler)();
    }
  }
  int liveObservers(QWidget& window) {
    int n = 0;
    for (const auto& weak : observers_[&window]) n += !weak.expired();
    return n;
  }
  // Every handler ever given, as if a notification were still on its way.
  void callEveryHandlerEverGiven() {
    for (const auto& handler : everGiven_) handler();
  }

 private:
  std::map<QWidget*, bool> visible_;
  std::map<QWidget*, std::vector<std::weak_ptr<std::function<void()>>>> observers_;
  std::vector<std::function<void()>> everGiven_;
};

class ViewTimerTest : public ::testing::Test {
 protected:
  testing::OffscreenApp app;
  TestMainQueue queue;
  FakeVisibility visibility;
  QWidget window;
  QWidget* view = new QWidget(&window);
  int ticks = 0;
  bool needed = true;
};

TEST_F(ViewTimerTest, AViewOutsideAWindowNeverTicks) {
  QWidget loose;  // its own top-level window: not in a window
  visibility.set(loose, true);
  ViewTimer timer(loose, 0.05, nullptr, [&] { ++ticks; }, &visibility);
  timer.windowChanged();
  timer.update();
  queue.advance(1);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST_F(ViewTimerTest, TicksAtItsIntervalOnlyWhileVisibleAndNeeded) {
  visibility.set(window, true);
  ViewTimer timer(*view, 0.05, [&] { return needed; }, [&] { ++ticks; }, &visibility);
  queue.advance(0.2);
  EXPECT_EQ(ticks, 0);  // nothing starts before the owner reports the window
  timer.windowChanged();
  queue.advance(0.52);  // ticks at 0.25 ... 0.70
  EXPECT_EQ(ticks, 10);

  // update() while running keeps the same timer and its phase.
  queue.advance(0.02);
  timer.update();
  timer.update();
  EXPECT_EQ(queue.pendingTimers(), 1u);
  queue.advance(0.03);
  EXPECT_EQ(ticks, 11);

  // Covered, minimised or on another desktop: stopped at once; visible again: a new phase.
  visibility.set(window, false);
  EXPECT_FALSE(timer.isRunning());
  queue.advance(0.5);
  EXPECT_EQ(ticks, 11);
  queue.advance(0.01);
  visibility.set(window, true);
  queue.advance(0.04);
  EXPECT_EQ(ticks, 11);
  queue.advance(0.02);
  EXPECT_EQ(ticks, 12);

  // No longer needed: stops at the next update(), though the window stays visible.
  needed = false;
  queue.advance(0.05);
  EXPECT_EQ(ticks, 13);
  timer.update();
  queue.advance(0.5);
  EXPECT_EQ(ticks, 13);
  EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST_F(ViewTimerTest, FollowsItsViewIntoAnotherWindow) {
  QWidget other;
  visibility.set(window, true);
  visibility.set(other, true);
  ViewTimer timer(*view, 0.25, nullptr, [&] { ++ticks; }, &visibility);
  timer.windowChanged();
  EXPECT_EQ(visibility.liveObservers(window), 1);
  view->setParent(&other);
  timer.windowChanged();
  EXPECT_EQ(visibility.liveObservers(window), 0);
  EXPECT_EQ(visibility.liveObservers(other), 1);
  visibility.set(window, false);  // the old window no longer reaches it
  EXPECT_TRUE(timer.isRunning());
  queue.advance(0.6);
  EXPECT_EQ(ticks, 2);
  visibility.set(other, false);
  EXPECT_FALSE(timer.isRunning());

  // Taken out of every window: stopped, observing nothing.
  visibility.set(other, true);
  view->setParent(nullptr);
  timer.windowChanged();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(visibility.liveObservers(other), 0);
  delete view;
  view = nullptr;
}

TEST_F(ViewTimerTest, ADestroyedTimerLeavesHandlersThatDoNothing) {
  visibility.set(window, true);
  auto timer = std::make_unique<ViewTimer>(*view, 0.05, nullptr, [&] { ++ticks; }, &visibility);
  timer->windowChanged();
  queue.advance(0.12);
  EXPECT_EQ(ticks, 2);
  timer.reset();
  visibility.callEveryHandlerEverGiven();
  queue.advance(0.5);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  EXPECT_EQ(visibility.liveObservers(window), 0);
}

}  // namespace
}  // namespace ondrel
