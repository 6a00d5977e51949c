// The one time source of the run time: every time limit, wait and period of orvex sleeps on a
// Timer. The real one sleeps on the steady clock; tests give the run time a VirtualTimer and walk
// minutes of time limits without sleeping.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace orvex::core {

class Timer {
public:
    using clock = std::chrono::steady_clock;
    virtual ~Timer() = default;

    // Thread-safe; never blocks.
    virtual clock::time_point now() const = 0;
    // Completes once now() has reached `deadline`. Must be awaited on a strand (every run-time task
    // runs on one). When the awaiting task is cancelled first, throws
    // boost::system::system_error(operation_aborted).
    virtual boost::asio::awaitable<void> sleep_until(clock::time_point deadline) = 0;

    boost::asio::awaitable<void> sleep_for(clock::duration duration) { return sleep_until(now() + duration); }
};

// Sleeps on the steady clock (CLOCK_MONOTONIC).
std::shared_ptr<Timer> real_timer();

// Time that moves only when a test advances it. Sleepers whose deadline is reached wake on their
// own strands; advance() does not wait for them to run.
class VirtualTimer final : public Timer {
public:
    VirtualTimer();
    clock::time_point now() const override;
    boost::asio::awaitable<void> sleep_until(clock::time_point deadline) override;

    // Moves time forward by `step` and wakes the sleepers that are due. Thread-safe.
    void advance(clock::duration step);
    // How many tasks sleep right now. Thread-safe.
    std::size_t sleepers() const;
    // The deadlines of the tasks that sleep right now, in the order they began. Thread-safe.
    std::vector<clock::time_point> deadlines() const;

private:
    struct Sleeper;
    mutable std::mutex mutex_;
    clock::time_point now_;                          // guarded by mutex_
    std::vector<std::shared_ptr<Sleeper>> sleepers_;  // guarded by mutex_
};

}  // namespace orvex::core
