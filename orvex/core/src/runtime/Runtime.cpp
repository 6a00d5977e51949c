/*
 * Runs the threads that drive the io_context, and holds the parts of task cancellation and failure
 * reporting that need no template. A thread marks itself in current_runtime while it runs
 * handlers, and the checks against blocking or releasing the run time on its own threads read that
 * mark. Cancellation takes two steps: abort() records the request under the mutex, then the task's
 * strand emits the signal.
 */
#include "orvex/core/src/runtime/Runtime.h"

#include <boost/asio/cancellation_type.hpp>

#include <cstdio>
#include <cstdlib>

#include "orvex/core/src/config/Log.h"

namespace asio = boost::asio;

namespace orvex::core {
namespace {

thread_local Runtime* current_runtime = nullptr;

// `failure` must not be null, as rethrowing a null pointer is undefined; both callers test it
// first.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// The text is built from failure_, not the parameter, which has already been moved from; this
// relies on failure_ being declared before text_.
JoinError::JoinError(std::exception_ptr failure)
    : failure_(std::move(failure)),
      text_(failure_ ? "task failed: " + failure_text(failure_) : std::string("task was cancelled")) {}

namespace detail {

void TaskStateBase::abort() {
    {
        std::lock_guard lock(mutex);
        if (done || abort_requested) return;
        // join() reads this flag: a task that ends with an exception after the request is reported
        // as cancelled, whatever the exception was.
        abort_requested = true;
    }
    // The signal belongs to the task's strand, where the task's end is recorded too.
    asio::post(strand, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex);
            // The task may have ended between the request and this handler's turn on the strand.
            if (self->done) return;
        }
        self->signal.emit(asio::cancellation_type::terminal);
    });
}

void TaskStateBase::wake_waiter(std::unique_lock<std::mutex>& lock) {
    const WakeUp sleeping = std::exchange(waiter, {});
    // Unlocked before waking, because the woken join() takes the same mutex.
    lock.unlock();
    sleeping.wake();
}

}  // namespace detail

Runtime::Runtime(std::shared_ptr<Timer> timer, unsigned threads)
    : timer_(timer ? std::move(timer) : real_timer()), work_(asio::make_work_guard(context_)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            current_runtime = this;
            context_.run();
            current_runtime = nullptr;
        });
    }
}

Runtime::~Runtime() {
    if (current_runtime == this) fatal("Runtime released on one of its own threads");
    // Dropping the guard alone would leave run() going while work remains; stop() makes it return
    // without waiting for suspended tasks, so the joins can finish.
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

Runtime* Runtime::current() noexcept { return current_runtime; }

void Runtime::check_off_runtime(std::string_view what) const {
    // Refuses the threads of any Runtime, not just this one, unlike the destructor's check.
    if (current_runtime != nullptr) fatal(std::string(what) + " called on a run-time thread");
}

void Runtime::log_detached_failure(std::exception_ptr e) noexcept {
    if (!e) return;
    try {
        logger("orvex_core::runtime")->warn("background task failed: {}", failure_text(e));
    } catch (...) {
        // Logging itself failed; nothing else can report it.
    }
}

void fatal(std::string_view message) noexcept {
    try {
        logger("orvex_core::runtime")->critical("{}", message);
    } catch (...) {
        // Standard error below still tells.
    }
    // The view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvex::core
