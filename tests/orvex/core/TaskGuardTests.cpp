// The run time's tasks and their guards on virtual time: grace periods, cancellation on release,
// the reports of cancelled tasks, and the fatal second await.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "orvex/core/src/runtime/TaskGuards.h"

using namespace orvex::core;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Waits for `condition` for up to 10 real seconds.
template <class F>
bool eventually(F condition) {
    // The deadline is on the real clock, not the run time's virtual timer, so a condition that
    // never comes true still ends the loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        // The condition is tested before the deadline, so a late but true condition counts as
        // success. On false the caller's ASSERT_TRUE stops the test.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A task that sleeps `need` of virtual time, then records that it finished; `ended` is set however
// it ends.
struct Probe {
    // Both flags are atomic because the task writes them on a run-time thread while the test
    // thread polls them.
    std::atomic<bool> finished{false};
    std::atomic<bool> ended{false};
};

// The task holds the run time by reference, so the run time must outlive it. The probe is shared,
// so the task's writes stay valid whoever lets go first.
JoinHandle<int> start_task(Runtime& runtime, Timer::clock::duration need, std::shared_ptr<Probe> probe) {
    return runtime.spawn([&runtime, need, probe]() -> asio::awaitable<int> {
        struct End {
            Probe& p;
            // Runs when the coroutine's locals are destroyed, by return, exception or cancellation
            // alike.
            ~End() { p.ended = true; }
        } end{*probe};
        co_await runtime.timer().sleep_for(need);
        // Set before `end` is destroyed, so a test that has seen `ended` can read `finished` at
        // once. Ended without finished means cancelled.
        probe->finished = true;
        co_return 7;
    });
}

class TaskGuards : public ::testing::Test {
protected:
    // Declared before `runtime`, which is built from it; members are initialised in order of
    // declaration. The test keeps this pointer to move the clock.
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
    Runtime runtime{timer};
};

TEST_F(TaskGuards, GracePeriodLetsATaskFinishOrCancelsIt) {
    struct Case {
        Timer::clock::duration grace;
        bool finishes;
    };
    // The task needs 1 s: a grace of 3 s covers it, one of 500 ms runs out halfway.
    for (const Case c : {Case{3s, true}, Case{500ms, false}}) {
        SCOPED_TRACE(c.grace.count());
        auto probe = std::make_shared<Probe>();
        JoinHandle<int> observer = start_task(runtime, 1s, probe);
        // The task must be asleep before the clock moves, or its 1 s would count from a later
        // start.
        ASSERT_TRUE(eventually([&] { return timer->sleepers() == 1; }));
        // Released on a run-time thread: the grace task starts and sleeps beside the task.
        runtime.block_on([guard = GraceJoinHandle<int>(observer, c.grace)]() mutable -> asio::awaitable<void> {
            guard.release();
            co_return;
        });
        ASSERT_TRUE(eventually([&] { return timer->sleepers() == 2; }));
        // At 499 ms neither the shorter grace nor the task's 1 s is over; the next 1 ms reaches
        // exactly 500 ms.
        timer->advance(499ms);
        EXPECT_FALSE(probe->ended);
        timer->advance(1ms);
        if (c.finishes) {
            // 499 + 1 + 500 ms makes the full 1 s the task sleeps.
            timer->advance(500ms);
            ASSERT_TRUE(eventually([&] { return probe->ended.load(); }));
            EXPECT_TRUE(probe->finished);
        } else {
            ASSERT_TRUE(eventually([&] { return probe->ended.load(); }));
            EXPECT_FALSE(probe->finished);
        }
        // With the 3 s grace only 1 s has passed, so the grace task must stop sleeping once its
        // task ends. The next case counts sleepers from zero on the same timer.
        ASSERT_TRUE(eventually([&] { return observer.is_finished() && timer->sleepers() == 0; }));
    }
}

// The clock is never advanced here, so neither the 1 s sleep nor the 3 s grace can run out: only
// cancellation can set `ended`.
TEST_F(TaskGuards, ReleaseOffTheRuntimeCancelsAtOnce) {
    auto probe = std::make_shared<Probe>();
    JoinHandle<int> observer = start_task(runtime, 1s, probe);
    { GraceJoinHandle<int> guard(observer, 3s); }
    ASSERT_TRUE(eventually([&] { return probe->ended.load(); }));
    EXPECT_FALSE(probe->finished);
    // Awaiting a cancelled task gives the run time's report, not a fatal error.
    GraceJoinHandle<int> guard(observer, 3s);
    try {
        runtime.block_on([&]() -> asio::awaitable<int> { co_return co_await guard.join(); });
        ADD_FAILURE() << "no report";
    } catch (const JoinError& e) {
        EXPECT_TRUE(e.is_cancelled());
        EXPECT_STREQ(e.what(), "task was cancelled");
    }
}

TEST_F(TaskGuards, FinishedTaskStartsNoGraceTaskAndGivesItsResult) {
    auto probe = std::make_shared<Probe>();
    JoinHandle<int> observer = start_task(runtime, 0s, probe);
    // The task must be finished before the guards are made, since the test is about releasing a
    // guard whose task is already done.
    ASSERT_TRUE(eventually([&] { return observer.is_finished(); }));
    GraceJoinHandle<int> guard(observer, 3s);
    EXPECT_EQ(runtime.block_on([&]() -> asio::awaitable<int> { co_return co_await guard.join(); }), 7);
    runtime.block_on([guard = GraceJoinHandle<int>(observer, 3s)]() mutable -> asio::awaitable<void> {
        guard.release();
        co_return;
    });
    // Nothing advances the clock, so a 3 s grace task would show up as a sleeper.
    EXPECT_EQ(timer->sleepers(), 0u);
}

TEST_F(TaskGuards, AFailedTaskReportsItsFailure) {
    auto handle = runtime.spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine: the exception is then thrown inside
        // the running task, not by the call that creates it.
        co_return;
    });
    try {
        runtime.block_on([&]() -> asio::awaitable<void> { co_await handle.join(); });
        ADD_FAILURE() << "no report";
    } catch (const JoinError& e) {
        EXPECT_FALSE(e.is_cancelled());
        EXPECT_STREQ(e.what(), "task failed: boom");
    }
}

TEST_F(TaskGuards, AwaitingTwiceIsFatal) {
    // The threadsafe style runs the test binary anew for the death test instead of only forking,
    // which matters because the fixture already has run-time threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto probe = std::make_shared<Probe>();
            GraceJoinHandle<int> guard(start_task(runtime, 0s, probe), 3s);
            runtime.block_on([&]() -> asio::awaitable<void> {
                co_await guard.join();
                // The first await takes the result; this one must end the process with the message
                // below.
                co_await guard.join();
            });
        },
        "Polled after ready");
}

}  // namespace
