// Clocks. Every engine "now" reads through Clock, whose source is replaceable, so tests run the
// engine on one virtual time:
//   continuous  CLOCK_BOOTTIME   keeps counting while the computer sleeps
//   monotonic   CLOCK_MONOTONIC  stops while the computer sleeps ("host time")
//   wall        CLOCK_REALTIME   calendar time; may jump when the user or NTP sets it
// Instants are durations since each clock's own origin; only differences of the same clock mean
// anything (wall instants count from the Unix epoch).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace ondrel {

using Nanoseconds = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as a double <-> nanoseconds. Conversion rounds half away from zero and saturates, so
// NaN gives 0 and infinities give the extremes (never undefined behaviour).
Nanoseconds nanosecondsFromSeconds(double seconds) noexcept;
inline double secondsFrom(Nanoseconds d) noexcept { return static_cast<double>(d.count()) / 1e9; }
// a + b, clamped to the range of Nanoseconds instead of overflowing.
Nanoseconds saturatingAdd(Nanoseconds a, Nanoseconds b) noexcept;

// A source of the three clocks. Implementations are thread-safe; every call is noexcept and
// never blocks (beyond a short internal lock).
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual Nanoseconds continuous() const noexcept = 0;
  virtual Nanoseconds monotonic() const noexcept = 0;
  virtual WallTime wall() const noexcept = 0;
};

// The system's clocks (clock_gettime).
class SystemClockSource final : public ClockSource {
 public:
  Nanoseconds continuous() const noexcept override;
  Nanoseconds monotonic() const noexcept override;
  WallTime wall() const noexcept override;
};

// A clock that moves only when told. Starts with continuous = monotonic = 1000 s (so that
// "instant minus a few seconds" stays positive) and wall = 2001-01-01T00:00:00Z.
// Thread-safe (one mutex guards the three values), so workers may read it while the test advances.
class VirtualClock final : public ClockSource {
 public:
  VirtualClock();

  Nanoseconds continuous() const noexcept override;
  Nanoseconds monotonic() const noexcept override;
  WallTime wall() const noexcept override;

  // Advances all three clocks. Negative or NaN amounts are ignored.
  void advance(double seconds) noexcept;
  void advance(Nanoseconds amount) noexcept;
  // A suspend of the computer: the continuous and wall clocks advance, the monotonic one stands.
  void suspend(double seconds) noexcept;
  // Sets the wall clock alone (the user or NTP changed the time); it may go backwards.
  void setWall(WallTime time) noexcept;

 private:
  mutable std::mutex mutex_;
  Nanoseconds continuous_;  // guarded by mutex_
  Nanoseconds monotonic_;   // guarded by mutex_
  WallTime wall_;           // guarded by mutex_
};

// The process-wide clock every engine "now" reads. Thread-safe; noexcept.
namespace Clock {
// The installed source (the system's clocks unless a test installed another).
const ClockSource& source() noexcept;
// Installs a source (nullptr restores the system's clocks) and returns the previous one (nullptr
// when that was the system's). The caller keeps the source alive while installed. Install before
// starting threads that read the clock; reads racing an install see either source.
const ClockSource* install(const ClockSource* source) noexcept;

inline Nanoseconds continuousNow() noexcept { return source().continuous(); }
inline Nanoseconds monotonicNow() noexcept { return source().monotonic(); }
inline WallTime wallNow() noexcept { return source().wall(); }
// The same in seconds (wall: seconds since the Unix epoch).
double continuousSeconds() noexcept;
double monotonicSeconds() noexcept;
double wallSeconds() noexcept;
}  // namespace Clock

// Installs a clock source for the lifetime of a scope and restores the previous one after it.
class ScopedClock {
 public:
  explicit ScopedClock(const ClockSource& source) noexcept : previous_(Clock::install(&source)) {}
  ~ScopedClock() { Clock::install(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const ClockSource* previous_;
};

}  // namespace ondrel
