// The main queue on Qt's event loop. Posts wake the loop with one custom event at a time; due
// timers are found by one precise single-shot QTimer re-armed after every pass. Both are Qt events
// of the main thread, so they are delivered by whatever loop runs there, nested ones included.
#include "Platform/Desktop/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace ondrel {

namespace {
Nanoseconds realMonotonic() noexcept { return SystemClockSource().monotonic(); }

const QEvent::Type wakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

class QtMainQueue::Pump final : public QObject {
 public:
  explicit Pump(QtMainQueue& queue) : queue_(queue) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { queue_.drain(); });
  }
  QTimer& timer() noexcept { return timer_; }

 protected:
  void customEvent(QEvent* event) override {
    if (event->type() == wakeEvent) queue_.drain();
  }

 private:
  QtMainQueue& queue_;
  QTimer timer_;
};

QtMainQueue::QtMainQueue(bool install) : mainThread_(std::this_thread::get_id()) {
  if (!QCoreApplication::instance()) throw std::logic_error("QtMainQueue: no QCoreApplication exists");
  pump_ = std::make_unique<Pump>(*this);
  if (install) {
    previous_ = MainQueue::install(this);
    installed_ = true;
  }
}

QtMainQueue::~QtMainQueue() {
  // Workers may still post; they finish before the pump goes.
  stopBackground();
  if (installed_) MainQueue::install(previous_);
  // A post from another thread finishes inside the lock: taking it once waits for one in flight.
  { std::lock_guard lock(mutex_); }
  pump_.reset();  // Qt drops the wake event still pending for it
}

void QtMainQueue::wake() {
  std::lock_guard lock(mutex_);
  wakeLocked();
}

void QtMainQueue::wakeLocked() {
  if (wakePending_) return;
  wakePending_ = true;
  QCoreApplication::postEvent(pump_.get(), new QEvent(wakeEvent));
}

void QtMainQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
    wakeLocked();
  }
}

TimerHandle QtMainQueue::after(double seconds, Job job) {
  Nanoseconds delay = TimerQueue::delayFrom(seconds);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(realMonotonic(), delay), Nanoseconds(0), std::move(job));
    wakeLocked();  // the pass after the work already posted fires it or re-arms the Qt timer
  }
  return handle;
}

TimerHandle QtMainQueue::repeat(double interval, Job job) {
  Nanoseconds step = TimerQueue::intervalFrom(interval);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(realMonotonic(), step), step, std::move(job));
    wakeLocked();
  }
  return handle;
}

bool QtMainQueue::isMainThread() const noexcept { return std::this_thread::get_id() == mainThread_; }

void QtMainQueue::drain() {
  std::size_t batch;
  {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    batch = posted_.size();
  }
  // Only the work present now: a job that keeps posting must not starve the window system.
  for (std::size_t i = 0; i < batch; ++i) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;
      job = std::move(posted_.front());
      posted_.pop_front();
    }
    runJobLogged(job, "Main queue");
  }
  const Nanoseconds now = realMonotonic();
  bool ticked = false;
  for (;;) {
    std::optional<TimerQueue::Fired> fired;
    {
      std::lock_guard lock(mutex_);
      fired = timers_.takeDue(now, now);
    }
    if (!fired) break;
    ticked = true;
    runJobLogged(*fired->job, "Main queue timer");
  }
  // Woken for a timer, the pass also runs the repeating timers due a little later (the windows'
  // clocks beside the visualizer's frames), instead of waking the process again for each of them.
  // A pass for posted work alone leaves them to their time.
  while (ticked) {
    std::optional<TimerQueue::Fired> fired;
    {
      std::lock_guard lock(mutex_);
      fired = timers_.takeNearlyDue(now);
    }
    if (!fired) break;
    runJobLogged(*fired->job, "Main queue timer");
  }
  std::optional<Nanoseconds> due;
  bool morePosted;
  {
    std::lock_guard lock(mutex_);
    due = timers_.nextDue();
    morePosted = !posted_.empty();
  }
  if (morePosted) wake();
  if (!due) {
    pump_->timer().stop();
    return;
  }
  // Whole milliseconds, rounded up; far-off timers are looked at again hourly.
  const auto wait = std::max<Nanoseconds>(*due - realMonotonic(), Nanoseconds(0));
  const auto ms = std::min<long long>((wait.count() + 999'999) / 1'000'000, 3'600'000);
  pump_->timer().start(static_cast<int>(ms));
}

}  // namespace ondrel
