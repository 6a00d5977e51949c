// The main queue's shared parts: the process-wide accessor, timer handles, the timer queue and
// the background worker pool. The pool owns up to four threads, started on demand; each runs
// queued jobs until the queue shuts down, then the pool drains what is queued and joins them.
#include "Platform/Foundation/MainQueue.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {
std::atomic<MainQueue*> sharedQueue{nullptr};
constexpr std::size_t maxWorkerThreads = 4;
}  // namespace

// Runs a job, logging what it throws: one failed job must not stop the loop or a worker.
void runJobLogged(const std::function<void()>& job, std::string_view where) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    logError("{} job failed: {}", where, e.what());
  } catch (...) {
    logError("{} job failed with an unknown exception", where);
  }
}

// Jobs wait in one FIFO that up to four workers share. submit() starts a thread only when no
// worker is idle, otherwise it wakes one; once all four threads exist, further jobs wait their
// turn.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { stop(); }

  // Returns false when the pool has stopped (the job is not run).
  bool submit(MainQueue::Job job, std::function<void()> finished) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back({std::move(job), std::move(finished)});
    // Counted under the lock, before a worker can take the item, so the decrement in work() cannot
    // come first and wrap the unsigned count below zero.
    inFlight_.fetch_add(1);
    if (idle_ == 0 && threads_.size() < maxWorkerThreads) {
      threads_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
    return true;
  }

  std::size_t inFlight() const noexcept { return inFlight_.load(); }

  void stop() noexcept {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // The threads are moved out and joined without the lock, because a worker needs mutex_ to
      // see stopping_ and return. A second call, such as the destructor's after stopBackground(),
      // finds an empty vector and joins nothing.
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  struct Item {
    MainQueue::Job job;
    std::function<void()> finished;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Checked ahead of stopping_, so jobs already queued still run during shutdown.
      if (jobs_.empty()) {
        if (stopping_) return;
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        continue;
      }
      Item item = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      runJobLogged(item.job, "Background");
      item.job = nullptr;  // release captures before reporting completion
      inFlight_.fetch_sub(1);
      item.finished();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> jobs_;              // guarded by mutex_
  std::vector<std::thread> threads_;   // guarded by mutex_
  std::size_t idle_ = 0;               // guarded by mutex_
  bool stopping_ = false;              // guarded by mutex_
  std::atomic<std::size_t> inFlight_{0};
};

// MARK: timer handles

void TimerHandle::cancel() const noexcept {
  if (state_) state_->cancelled.store(true);
}

bool TimerHandle::isActive() const noexcept {
  return state_ && !state_->cancelled.load() && !state_->finished.load();
}

// MARK: timer queue

Nanoseconds TimerQueue::delayFrom(double seconds) noexcept {
  return seconds > 0 ? nanosecondsFromSeconds(seconds) : Nanoseconds(0);
}

Nanoseconds TimerQueue::intervalFrom(double seconds) noexcept {
  // A result above zero matters to fire(), which takes an interval of 0 as a one-shot timer.
  return std::max(delayFrom(seconds), Nanoseconds(std::chrono::milliseconds(1)));
}

TimerHandle TimerQueue::add(Nanoseconds due, Nanoseconds interval, MainQueue::Job job) {
  auto state = std::make_shared<TimerHandle::State>();
  entries_.emplace(std::make_pair(due, sequence_++),
                   Entry{std::make_shared<MainQueue::Job>(std::move(job)), state, interval});
  return TimerHandle(std::move(state));
}

void TimerQueue::dropCancelled() {
  // Only the front is cleared, which is enough for nextDue() and takeDue(). A cancelled timer
  // behind a live one stays until it gets to the front, so takeNearlyDue() and pending() test the
  // flag themselves.
  while (!entries_.empty() && entries_.begin()->second.state->cancelled.load()) {
    entries_.erase(entries_.begin());
  }
}

std::optional<Nanoseconds> TimerQueue::nextDue() {
  dropCancelled();
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.first;
}

std::optional<TimerQueue::Fired> TimerQueue::takeDue(Nanoseconds limit, Nanoseconds now) {
  dropCancelled();
  if (entries_.empty() || entries_.begin()->first.first > limit) return std::nullopt;
  return fire(entries_.begin(), now);
}

TimerQueue::Fired TimerQueue::fire(Entries::iterator it, Nanoseconds now) {
  auto node = entries_.extract(it);
  const Nanoseconds due = node.key().first;
  Entry& entry = node.mapped();
  Fired fired{entry.job, due};
  if (entry.interval.count() > 0) {
    // With an interval of 10 ms and a due time of 100 ms, a call at 105 ms puts the timer back at
    // 110 ms. At 125 ms, 110 has passed, so it goes to 135 ms.
    Nanoseconds next = saturatingAdd(due, entry.interval);
    if (next <= now) next = saturatingAdd(now, entry.interval);
    // The extracted node lets the key change without copying the entry; the new sequence number
    // puts it behind timers already waiting for the same due time.
    node.key() = std::make_pair(next, sequence_++);
    entries_.insert(std::move(node));
  } else {
    entry.state->finished.store(true);
  }
  return fired;
}

std::optional<TimerQueue::Fired> TimerQueue::takeNearlyDue(Nanoseconds now) {
  dropCancelled();
  // No slack exceeds kMaxSlack, so the ordered scan can stop at this horizon.
  const Nanoseconds horizon = saturatingAdd(now, kMaxSlack);
  for (auto it = entries_.begin(); it != entries_.end() && it->first.first <= horizon; ++it) {
    const Entry& entry = it->second;
    if (entry.interval.count() <= 0 || entry.state->cancelled.load()) continue;
    // A 20 ms timer has 10 ms of slack and a 100 ms timer has the capped 25 ms. At 1000 ms, the
    // first is passed over when due at 1012 ms, the second is taken when due at 1020 ms.
    if (it->first.first > saturatingAdd(now, std::min(entry.interval / 2, kMaxSlack))) continue;
    return fire(it, now);
  }
  return std::nullopt;
}

std::size_t TimerQueue::pending() {
  std::size_t count = 0;
  for (const auto& [key, entry] : entries_) {
    if (!entry.state->cancelled.load()) ++count;
  }
  return count;
}

// MARK: main queue

MainQueue::MainQueue() = default;

MainQueue::~MainQueue() {
  stopBackground();
  // compare_exchange_strong writes the current value into its first argument on a mismatch, hence
  // the local copy; a different queue installed since then stays in place.
  MainQueue* self = this;
  // A destroyed queue must not stay installed.
  sharedQueue.compare_exchange_strong(self, nullptr);
}

void MainQueue::background(Job job) {
  WorkerPool* pool;
  {
    std::lock_guard lock(poolMutex_);
    if (backgroundStopped_) {
      logWarning("Background job dropped: the main queue is shutting down");
      return;
    }
    if (!pool_) pool_ = std::make_unique<WorkerPool>();
    // The pointer stays valid after the lock is released, since pool_ is never reset while the
    // queue lives. A shutdown that begins in between makes submit() return false.
    pool = pool_.get();
  }
  if (!pool->submit(std::move(job), [this] { backgroundJobFinished(); })) {
    logWarning("Background job dropped: the main queue is shutting down");
  }
}

std::size_t MainQueue::backgroundInFlight() const noexcept {
  std::lock_guard lock(poolMutex_);
  return (pool_ ? pool_->inFlight() : 0) + tokens_.load();
}

MainQueue::BackgroundToken::BackgroundToken(MainQueue* queue) noexcept : queue_(queue) {
  if (queue_) queue_->tokens_.fetch_add(1);
}

MainQueue::BackgroundToken& MainQueue::BackgroundToken::operator=(BackgroundToken&& other) noexcept {
  if (this != &other) {
    end();
    queue_ = std::exchange(other.queue_, nullptr);
  }
  return *this;
}

void MainQueue::BackgroundToken::end() noexcept {
  MainQueue* queue = std::exchange(queue_, nullptr);
  if (!queue) return;
  queue->tokens_.fetch_sub(1);
  try {
    queue->backgroundJobFinished();
  } catch (...) {
    logError("Background work: waking the main queue failed");
  }
}

MainQueue::BackgroundToken MainQueue::beginSharedBackground() noexcept {
  MainQueue* queue = sharedQueue.load(std::memory_order_acquire);
  return BackgroundToken(queue);
}

void MainQueue::stopBackground() noexcept {
  WorkerPool* pool;
  {
    std::lock_guard lock(poolMutex_);
    backgroundStopped_ = true;
    pool = pool_.get();
  }
  // Joined outside poolMutex_: a job that is still running may call background(), which takes that
  // mutex, and the join would then never return.
  if (pool) pool->stop();
}

MainQueue& MainQueue::shared() {
  MainQueue* queue = sharedQueue.load(std::memory_order_acquire);
  if (!queue) throw std::logic_error("MainQueue::shared(): no main queue is installed");
  return *queue;
}

bool MainQueue::hasShared() noexcept { return sharedQueue.load(std::memory_order_acquire) != nullptr; }

MainQueue* MainQueue::install(MainQueue* queue) noexcept {
  // The release half publishes the queue's construction to threads that load the pointer with
  // acquire.
  return sharedQueue.exchange(queue, std::memory_order_acq_rel);
}

}  // namespace ondrel
