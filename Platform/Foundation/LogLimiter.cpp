/*
 * Each call forgets admissions that have left the window, then either admits the line with the
 * held-back count or adds to that count.
 */
#include "Platform/Foundation/LogLimiter.h"

#include <utility>

#include "Platform/Foundation/Clock.h"

namespace ondrel {

bool LogLimiter::admit(std::size_t& heldBack) {
  const double now = Clock::continuousSeconds();
  while (!admitted_.empty() && now - admitted_.front() >= window_) admitted_.pop_front();
  heldBack = 0;
  if (admitted_.size() >= burst_) {
    ++heldBack_;
    return false;
  }
  admitted_.push_back(now);
  heldBack = std::exchange(heldBack_, 0);
  return true;
}

}  // namespace ondrel
