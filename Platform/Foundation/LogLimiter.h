// Holds back log lines that outside input can cause as often as it likes (a plugin's error
// events): at most `burst` lines are let through in any `window` seconds of the continuous clock.
// One owner; not thread-safe.
#pragma once

#include <cstddef>
#include <deque>

namespace ondrel {

class LogLimiter {
 public:
  explicit LogLimiter(std::size_t burst = 10, double window = 10) : burst_(burst), window_(window) {}
  // True when a line may be written now. `heldBack` gets the number of lines held back since the
  // last one let through (so the caller can say so once), and 0 when the line is held back.
  bool admit(std::size_t& heldBack);

 private:
  std::size_t burst_;
  double window_;
  std::deque<double> admitted_;  // the times of the lines let through in the current window
  std::size_t heldBack_ = 0;
};

}  // namespace ondrel
