#include "Platform/Foundation/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

// Runs a task to its end on the test queue (no virtual time passes) and gives its outcome.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  bool done = false;
};

Task<void> capture(Task<int> task, Outcome<int>* out) {
  try {
    out->value = co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

Task<int> twice(int x) {
  // The work runs on a worker; the task comes back to the main thread with the result.
  bool workerOffMain = false;
  int y = co_await inBackground([x, &workerOffMain] {
    workerOffMain = !MainQueue::shared().isMainThread();
    return 2 * x;
  });
  if (!workerOffMain || !MainQueue::shared().isMainThread()) throw std::logic_error("wrong thread");
  co_return y;
}

Task<int> sleepyAdd(double seconds, int x) {
  co_await sleepFor(seconds);
  co_return x + 1;
}

Task<int> failing(std::string what) {
  co_await resumeOnMain();
  throw std::runtime_error(what);
}

Task<int> backgroundFailure() {
  co_return co_await inBackground([]() -> int { throw std::invalid_argument("bad input"); });
}

namespace task_tests {

// The same on a thread of its own: not the main thread, and the test loop waits for it.
Task<int> twiceOnOwnThread(int x) {
  bool offMain = false;
  auto awaiter = onOwnThread([x, &offMain] {
    offMain = !MainQueue::shared().isMainThread();
    return 2 * x;
  });
  int y = co_await awaiter;
  if (!offMain || !MainQueue::shared().isMainThread()) throw std::logic_error("wrong thread");
  co_return y;
}

Task<int> ownThreadFailure() {
  auto awaiter = onOwnThread([]() -> int { throw std::invalid_argument("no such folder"); });
  co_return co_await awaiter;
}

}  // namespace task_tests

Task<int> chain(int depth) {
  if (depth == 0) co_return 0;
  co_return 1 + co_await chain(depth - 1);
}

TEST(TaskTest, ValuesAndErrorsComeBackThroughCoAwait) {
  TestMainQueue queue;
  struct Case {
    const char* name;
    Task<int> (*make)();
    std::optional<int> value;
    std::string error;
  } cases[] = {
      {"background work", [] { return twice(21); }, 42, ""},
      {"nested tasks", [] { return chain(3); }, 3, ""},
      {"error after resuming on main", [] { return failing("lost the device"); }, std::nullopt, "lost the device"},
      {"error thrown on the worker", [] { return backgroundFailure(); }, std::nullopt, "bad input"},
      {"work on its own thread", [] { return task_tests::twiceOnOwnThread(4); }, 8, ""},
      {"error thrown on its own thread", [] { return task_tests::ownThreadFailure(); }, std::nullopt, "no such folder"},
  };
  for (Case& c : cases) {
    Outcome<int> out;
    startDetached(capture(c.make(), &out));
    EXPECT_FALSE(out.done) << c.name << ": a detached start runs after the current work";
    queue.runUntilIdle();
    EXPECT_TRUE(out.done) << c.name;
    EXPECT_EQ(out.value, c.value) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
  }
}

TEST(TaskTest, SleepWaitsForVirtualTime) {
  TestMainQueue queue;
  const Nanoseconds start = queue.clock().monotonic();
  Outcome<int> out;
  startDetached(capture(sleepyAdd(5, 1), &out));
  queue.runUntilIdle();
  EXPECT_FALSE(out.done);
  queue.advance(4.999);
  EXPECT_FALSE(out.done);
  queue.advance(0.001);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.value, 2);
  EXPECT_EQ(queue.clock().monotonic() - start, std::chrono::seconds(5));
}

TEST(TaskTest, LongChainsOfAwaitsDoNotGrowTheStack) {
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // Finishing a task hands control to its awaiter by symmetric transfer (a tail call), so a deep
  // chain finishes in constant stack.
  constexpr int depth = 200000;
#else
  // Without optimisation (or under a sanitizer, which tracks every frame) the transfer is not a
  // tail call; keep the chain short.
  constexpr int depth = 2000;
#endif
  TestMainQueue queue;
  Outcome<int> out;
  startDetached(capture(chain(depth), &out));
  queue.runUntilIdle();
  EXPECT_EQ(out.value, depth);
}

Task<void> fails() {
  co_await resumeOnMain();
  throw std::runtime_error("unobserved failure");
}

TEST(TaskTest, DetachedErrorsGoToTheHandlerElseTheLog) {
  TestMainQueue queue;
  LogCapture log;
  std::string handled;
  startDetached(fails(), [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      handled = x.what();
    }
  });
  startDetached(fails());
  queue.runUntilIdle();
  EXPECT_EQ(handled, "unobserved failure");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("Task failed: unobserved failure", LogLevel::error));
}

Task<std::unique_ptr<std::string>> moveOnly() {
  auto text = co_await inBackground([] { return std::make_unique<std::string>("moved"); });
  co_return text;
}

Task<void> voidSteps(std::vector<std::string>* trace) {
  trace->push_back("start");
  co_await inBackground([] {});
  trace->push_back("after background");
  auto text = co_await moveOnly();
  trace->push_back(*text);
}

TEST(TaskTest, VoidTasksAndMoveOnlyResults) {
  TestMainQueue queue;
  std::vector<std::string> trace;
  startDetached(voidSteps(&trace));
  queue.runUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "after background", "moved"}));
}

Task<void> neverStarted([[maybe_unused]] std::shared_ptr<int> token, bool* ran) {
  *ran = true;
  co_return;
}

TEST(TaskTest, ATaskNeverStartedIsDestroyedWithoutRunning) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    Task<void> task = neverStarted(token, &ran);
    EXPECT_EQ(token.use_count(), 2);  // held by the suspended frame
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ondrel
