// The process's peak resident memory, for tests that bound what a step may take.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace ondrel::testing {

// The peak resident memory in bytes since the last resetPeak().
inline std::size_t peakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Starts a new peak at the present resident size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace ondrel::testing
