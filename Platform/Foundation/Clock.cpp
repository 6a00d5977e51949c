/*
 * Supplies the time from the system or from a clock moved by hand, behind one process-wide pointer
 * that can be swapped. Readers load the pointer on each call, so an installed source takes effect
 * at the next read, and install() hands back the old one so that the caller can restore it.
 */
#include "Platform/Foundation/Clock.h"

#include <time.h>

#include <atomic>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

Nanoseconds nanosecondsFromSeconds(double seconds) noexcept {
  // 1.5 seconds becomes 1,500,000,000; amounts under half a nanosecond become 0.
  return Nanoseconds(roundedInteger<std::int64_t>(seconds * 1e9, 0));
}

Nanoseconds saturatingAdd(Nanoseconds a, Nanoseconds b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed.
    return b.count() > 0 ? Nanoseconds::max() : Nanoseconds::min();
  }
  return Nanoseconds(sum);
}

namespace {
Nanoseconds readClock(clockid_t id) noexcept {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return Nanoseconds(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

const SystemClockSource systemSource;
// Null stands for the system's clocks, so no installation is needed at start.
std::atomic<const ClockSource*> installed{nullptr};
}  // namespace

Nanoseconds SystemClockSource::continuous() const noexcept { return readClock(CLOCK_BOOTTIME); }
Nanoseconds SystemClockSource::monotonic() const noexcept { return readClock(CLOCK_MONOTONIC); }
WallTime SystemClockSource::wall() const noexcept {
  // The cast fits the nanoseconds to the system clock's own unit, which may be coarser.
  return WallTime(std::chrono::duration_cast<WallTime::duration>(readClock(CLOCK_REALTIME)));
}

VirtualClock::VirtualClock()
    : continuous_(std::chrono::seconds(1000)),
      monotonic_(std::chrono::seconds(1000)),
      wall_(WallTime(std::chrono::seconds(978307200))) {}

Nanoseconds VirtualClock::continuous() const noexcept {
  std::lock_guard lock(mutex_);
  return continuous_;
}
Nanoseconds VirtualClock::monotonic() const noexcept {
  std::lock_guard lock(mutex_);
  return monotonic_;
}
WallTime VirtualClock::wall() const noexcept {
  std::lock_guard lock(mutex_);
  return wall_;
}

void VirtualClock::advance(double seconds) noexcept {
  // Written as a negated comparison so that NaN is refused too.
  if (!(seconds > 0)) return;
  // The overload takes the lock; holding it here already would deadlock, as the mutex is not
  // recursive.
  advance(nanosecondsFromSeconds(seconds));
}
void VirtualClock::advance(Nanoseconds amount) noexcept {
  if (amount.count() <= 0) return;
  std::lock_guard lock(mutex_);
  continuous_ = saturatingAdd(continuous_, amount);
  monotonic_ = saturatingAdd(monotonic_, amount);
  // Added in nanoseconds for the same clamping as the other clocks, then cast back.
  wall_ = WallTime(std::chrono::duration_cast<WallTime::duration>(
      saturatingAdd(std::chrono::duration_cast<Nanoseconds>(wall_.time_since_epoch()), amount)));
}
void VirtualClock::suspend(double seconds) noexcept {
  if (!(seconds > 0)) return;
  Nanoseconds amount = nanosecondsFromSeconds(seconds);
  std::lock_guard lock(mutex_);
  // All changes happen under one lock, but each getter locks separately, so two reads may fall on
  // either side of a suspend.
  continuous_ = saturatingAdd(continuous_, amount);
  wall_ = WallTime(std::chrono::duration_cast<WallTime::duration>(
      saturatingAdd(std::chrono::duration_cast<Nanoseconds>(wall_.time_since_epoch()), amount)));
}
void VirtualClock::setWall(WallTime time) noexcept {
  std::lock_guard lock(mutex_);
  wall_ = time;
}

namespace Clock {
const ClockSource& source() noexcept {
  // Acquire pairs with the release in install(), so a reader that sees a new source also sees it
  // fully constructed.
  const ClockSource* s = installed.load(std::memory_order_acquire);
  return s ? *s : systemSource;
}
const ClockSource* install(const ClockSource* source) noexcept {
  return installed.exchange(source, std::memory_order_acq_rel);
}
double continuousSeconds() noexcept { return secondsFrom(continuousNow()); }
double monotonicSeconds() noexcept { return secondsFrom(monotonicNow()); }
double wallSeconds() noexcept {
  return std::chrono::duration<double>(wallNow().time_since_epoch()).count();
}
}  // namespace Clock

}  // namespace ondrel
