/*
 * Lets coroutines sleep until a point in time, either on the steady clock or on a clock that
 * stands still until advance() moves it. In the virtual case a sleeper registers under the mutex
 * with its deadline, then waits on its WakeUp with the lock released. advance() moves the time,
 * takes the due sleepers off the list and wakes them, and each woken task compares its deadline
 * with the time again to tell expiry from cancellation.
 */
#include "orvex/core/src/runtime/Timer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "orvex/core/src/runtime/WakeUp.h"

namespace asio = boost::asio;

namespace orvex::core {
namespace {

class RealTimer final : public Timer {
public:
    clock::time_point now() const override { return clock::now(); }
    asio::awaitable<void> sleep_until(clock::time_point deadline) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

}  // namespace

std::shared_ptr<Timer> real_timer() { return std::make_shared<RealTimer>(); }

// One sleeping task, woken when time reaches its deadline.
struct VirtualTimer::Sleeper {
    Sleeper(const asio::any_io_executor& executor, clock::time_point due) : wake_up(executor), deadline(due) {}
    WakeUp wake_up;
    clock::time_point deadline;
};

// Starts far from the clock's epoch so that deadlines before "now" stay representable.
VirtualTimer::VirtualTimer() : now_(clock::time_point{} + std::chrono::hours(24 * 365)) {}

Timer::clock::time_point VirtualTimer::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t VirtualTimer::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::vector<Timer::clock::time_point> VirtualTimer::deadlines() const {
    std::lock_guard lock(mutex_);
    std::vector<clock::time_point> out;
    for (const auto& s : sleepers_) out.push_back(s->deadline);
    return out;
}

asio::awaitable<void> VirtualTimer::sleep_until(clock::time_point deadline) {
    auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor, deadline);
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as the registration, so no advance() can slip between the
        // two and leave the task asleep past its deadline.
        if (now_ >= deadline) co_return;
        sleepers_.push_back(sleeper);
    }
    // The wake-up is posted to this strand, so it cannot run before the wait has started.
    co_await sleeper->wake_up.wait();
    {
        std::lock_guard lock(mutex_);
        // Finds nothing after advance(), which has already removed the sleeper; after a
        // cancellation it drops the entry so that sleepers() stays right.
        std::erase(sleepers_, sleeper);
        if (now_ >= deadline) co_return;
    }
    throw boost::system::system_error(asio::error::operation_aborted);
}

void VirtualTimer::advance(clock::duration step) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
        std::lock_guard lock(mutex_);
        now_ += step;
        // Keeps the waiting sleepers in front in their original order, which deadlines() reports.
        // With time now 10, deadlines 12, 10, 15 become 12, 15 and the sleeper at 10 is due.
        auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                           [&](const auto& s) { return s->deadline > now_; });
        due.assign(split, sleepers_.end());
        sleepers_.erase(split, sleepers_.end());
    }
    for (const auto& sleeper : due) sleeper->wake_up.wake();
}

}  // namespace orvex::core
