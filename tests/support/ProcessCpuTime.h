#pragma once
// The CPU time this test process has used, in seconds. Bounds on work stated in CPU time hold on a
// busy machine, where wall-clock time stretches with the load of other processes.
#include <time.h>

namespace ondrel::testing {

inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace ondrel::testing
