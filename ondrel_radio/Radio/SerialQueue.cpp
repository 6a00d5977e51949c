/*
 * Runs functions handed over from other threads, either one at a time on a single thread or on a
 * limited number of pool workers. Callers add work under a mutex and signal a condition variable.
 * The worker loops take it out under the same mutex but release it while a function runs, so that
 * function may queue more.
 */
#include "ondrel_radio/Radio/SerialQueue.h"

namespace radio {

SerialQueue::SerialQueue()
{
    std::thread([this] { run(); }).detach();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    {
        std::lock_guard guard(mutex_);
        timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    std::mutex m;
    std::condition_variable done;
    bool ran = false;
    async([&] {
        work();
        // Held through the notify, so sync() can't return and destroy m and done while this thread
        // still uses them.
        std::lock_guard guard(m);
        ran = true;
        done.notify_one();
    });
    std::unique_lock lock(m);
    done.wait(lock, [&] { return ran; });
}

void SerialQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // Due timers join the back of work_, so they run after what is already queued.
        while (!timed_.empty() && timed_.begin()->first <= now) {
            work_.push_back(std::move(timed_.begin()->second));
            timed_.erase(timed_.begin());
        }
        if (work_.empty()) {
            if (timed_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, timed_.begin()->first);
            continue;
        }
        auto next = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        next();
        lock.lock();
    }
}

TaskPool& TaskPool::shared()
{
    // Never deleted, because the detached workers keep using it until the process ends.
    static auto* pool = new TaskPool(16);
    return *pool;
}

void TaskPool::run(std::function<void()> task)
{
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < most_) {
        ++threads_;
        std::thread([this] { work(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void TaskPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        --idle_;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace radio
