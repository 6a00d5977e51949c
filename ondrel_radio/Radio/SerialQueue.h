// A serial queue (one thread, FIFO, timers) and a small pool for asynchronous tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace radio {

// Runs queued functions one at a time, in order, on its own thread; timed functions run once their
// time has come. The thread runs for the whole process.
class SerialQueue {
public:
    SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread; never blocks beyond the queue's lock.
    void async(std::function<void()> work);
    void after(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs the work on the queue and waits until it has run. Never call it from the queue itself.
    void sync(const std::function<void()>& work);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;                                        // guarded by mutex_
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_; // guarded by mutex_
};

// Runs tasks on up to `most` worker threads made on demand; a task beyond that waits for a free one.
class TaskPool {
public:
    explicit TaskPool(int most) : most_(most) {}
    void run(std::function<void()> task); // any thread; never blocks

    static TaskPool& shared();

private:
    void work();

    int most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_; // guarded by mutex_
    int threads_ = 0;                         // guarded by mutex_
    int idle_ = 0;                            // guarded by mutex_
};

} // namespace radio
