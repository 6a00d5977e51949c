/*
 * Checks the time sources and the static Clock calls that read whichever source is installed. A
 * ScopedClock installs its source and puts the earlier one back when it is destroyed, so nested
 * scopes unwind from the inside out. Virtual time moves only when told to, which allows exact
 * comparisons, while readings of the system's clocks need tolerances.
 */
#include "Platform/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace ondrel {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, SystemClocksReadTheirKernelClocks) {
  SystemClockSource system;
  // The continuous clock counts suspended time too, so it never trails the monotonic one.
  Nanoseconds mono = system.monotonic();
  // Read after `mono`: in the other order, time passing between the two calls could put the
  // monotonic value ahead.
  Nanoseconds boot = system.continuous();
  EXPECT_GE(boot, mono);
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  EXPECT_LT(Nanoseconds(ts.tv_sec * 1'000'000'000LL + ts.tv_nsec) - mono, 1s);
  // std::time drops the fraction of a second, so nearly 1 s of difference is normal and the limit
  // is 2.
  double wallDifference = std::chrono::duration<double>(system.wall().time_since_epoch()).count() -
                          static_cast<double>(std::time(nullptr));
  EXPECT_LT(std::fabs(wallDifference), 2.0);
  // With nothing installed, Clock reads the system's clocks.
  EXPECT_LT(Clock::monotonicNow() - system.monotonic(), 1s);
}

TEST(ClockTest, VirtualClockAdvancesSuspendsAndSetsWallTime) {
  VirtualClock clock;
  const Nanoseconds c0 = clock.continuous(), m0 = clock.monotonic();
  const WallTime w0 = clock.wall();
  EXPECT_GT(m0, 10s);  // room for "now minus a few seconds"

  clock.advance(1.5);
  EXPECT_EQ(clock.continuous() - c0, 1500ms);
  EXPECT_EQ(clock.monotonic() - m0, 1500ms);
  EXPECT_EQ(clock.wall() - w0, 1500ms);

  clock.suspend(60);  // the computer sleeps a minute: only the monotonic clock stands still
  EXPECT_EQ(clock.continuous() - c0, 61500ms);
  EXPECT_EQ(clock.monotonic() - m0, 1500ms);
  EXPECT_EQ(clock.wall() - w0, 61500ms);

  // None of these may move a clock; a negative step would turn the monotonic time back.
  for (double ignored : {-1.0, 0.0, std::nan("")}) {
    clock.advance(ignored);
    clock.suspend(ignored);
  }
  EXPECT_EQ(clock.monotonic() - m0, 1500ms);
  EXPECT_EQ(clock.continuous() - c0, 61500ms);

  clock.setWall(w0 - 1h);  // the user set the time back
  EXPECT_EQ(clock.wall(), w0 - 1h);
  EXPECT_EQ(clock.monotonic() - m0, 1500ms);
}

TEST(ClockTest, InstalledSourceIsWhatEveryNowReadsUntilRestored) {
  VirtualClock outer, inner;
  inner.advance(7);
  {
    ScopedClock a(outer);
    EXPECT_EQ(Clock::monotonicNow(), outer.monotonic());
    {
      ScopedClock b(inner);
      EXPECT_EQ(Clock::continuousNow(), inner.continuous());
      // The virtual clock starts at 1000 s monotonic and 978307200 s wall time; advance(7) gives
      // the sums here.
      EXPECT_DOUBLE_EQ(Clock::monotonicSeconds(), 1007.0);
      EXPECT_DOUBLE_EQ(Clock::wallSeconds(), 978307207.0);
    }
    EXPECT_EQ(Clock::monotonicNow(), outer.monotonic());
  }
  // Both virtual clocks die with this test, so a source left installed would dangle.
  EXPECT_EQ(&Clock::source() == &outer || &Clock::source() == &inner, false);
}

TEST(ClockTest, SecondsConvertWithoutUndefinedBehaviour) {
  struct Case {
    double seconds;
    std::int64_t nanoseconds;
  } cases[] = {
      {0.0, 0},
      {1.0, 1'000'000'000},
      {-2.5, -2'500'000'000},
      {1e-9 * 0.5, 1},  // half a nanosecond rounds away from zero
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
      {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  // Results beyond 64 bits stop at the nearest limit: 1e300 s is 1e309 ns, too large even for a
  // double, and gives the maximum.
  for (const Case& c : cases) {
    EXPECT_EQ(nanosecondsFromSeconds(c.seconds).count(), c.nanoseconds) << c.seconds;
  }
  EXPECT_DOUBLE_EQ(secondsFrom(1500ms), 1.5);
}

}  // namespace
}  // namespace ondrel
