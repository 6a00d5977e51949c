// The asynchronous run time of orvex: one io_context run by a fixed set of threads (2 by default).
// Every task is a coroutine started on a strand of its own, so a task's own steps never overlap
// while different tasks run in parallel. A run-time thread carries a thread-local mark, read by
// Runtime::current(). All time limits of orvex sleep on the run time's Timer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core {

class Runtime {
public:
    // Starts `threads` threads. `timer` defaults to the real one.
    explicit Runtime(std::shared_ptr<Timer> timer = nullptr, unsigned threads = 2);
    // Stops the io_context and joins the threads; tasks still suspended are destroyed unfinished.
    // Must not be called on a run-time thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The run time whose thread this is, or nullptr. Never blocks.
    static Runtime* current() noexcept;

    boost::asio::io_context& context() noexcept { return context_; }
    Timer& timer() noexcept { return *timer_; }
    const std::shared_ptr<Timer>& shared_timer() const noexcept { return timer_; }
    // A fresh strand for one task.
    boost::asio::strand<boost::asio::io_context::executor_type> make_strand() {
        return boost::asio::make_strand(context_);
    }

    // Starts `task()` (a callable returning awaitable<T>, kept alive while it runs) on a strand of
    // its own. Thread-safe.
    template <class F>
    auto spawn(F&& task) {
        using Awaitable = std::invoke_result_t<F&>;
        using T = typename Awaitable::value_type;
        return JoinHandle<T>::start(make_strand(), std::forward<F>(task));
    }
    // Starts a task that nobody awaits; its failure is logged under orvex_core::runtime.
    template <class F>
    void spawn_detached(F&& task) {
        boost::asio::co_spawn(make_strand(), std::forward<F>(task), [](std::exception_ptr e) { log_detached_failure(e); });
    }

    // Runs `task()` on the run time and blocks the calling thread until it ends; rethrows its
    // failure. Must not be called on a run-time thread (that would block the run time).
    template <class F>
    auto block_on(F&& task) {
        check_off_runtime("block_on");
        return boost::asio::co_spawn(make_strand(), std::forward<F>(task), boost::asio::use_future).get();
    }

private:
    static void log_detached_failure(std::exception_ptr e) noexcept;
    void check_off_runtime(std::string_view what) const;

    boost::asio::io_context context_;
    std::shared_ptr<Timer> timer_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Ends the process after logging `message` at critical level under orvex_core::runtime and
// writing it to standard error: an internal error that no caller can handle.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace orvex::core
