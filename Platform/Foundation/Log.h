// The system log: each line goes to syslog(3) (journald) under the identity "Ondrel" and to
// standard error. A test hook captures lines instead. Thread-safe; never throws; blocks only for
// the short write.
//
// One call is one line: control characters in the message (newlines included) are written as
// escapes ("\n", "\x1b"), so outside text cannot forge log lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ondrel {

enum class LogLevel { debug, info, notice, warning, error, fault };

// "debug", "info", "notice", "warning", "error", "fault".
std::string_view logLevelName(LogLevel level) noexcept;

// Writes one line. Lines below the threshold (see setLogThreshold) are dropped.
void log(LogLevel level, std::string_view message) noexcept;

// Lines below `level` are dropped (default: info; the environment variable ONDREL_LOG_LEVEL, read
// once at first use, may name another level). Any thread.
void setLogThreshold(LogLevel level) noexcept;
LogLevel logThreshold() noexcept;
// True when a line at `level` would be written or captured (lets callers skip costly formatting).
bool logEnabled(LogLevel level) noexcept;

template <typename... Args>
void logDebug(fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!logEnabled(LogLevel::debug)) return;
  try { log(LogLevel::debug, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}
template <typename... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try { log(LogLevel::info, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}
template <typename... Args>
void logNotice(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try { log(LogLevel::notice, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}
template <typename... Args>
void logWarning(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try { log(LogLevel::warning, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}
template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try { log(LogLevel::error, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}
template <typename... Args>
void logFault(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try { log(LogLevel::fault, fmt::format(format, std::forward<Args>(args)...)); } catch (...) {}
}

struct LogLine {
  LogLevel level;
  std::string message;  // escaped as written
};

// Test hook: while alive, every line (at any level, threshold ignored) is captured here instead of
// going to syslog and standard error (pass echo = true to also write them to standard error).
// Captures from every thread. Nesting: the innermost capture receives lines. Not copyable.
class LogCapture {
 public:
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // True when a captured line at `level` or above contains `text`.
  bool contains(std::string_view text, LogLevel atLeast = LogLevel::debug) const;
  void clear();

 private:
  friend void log(LogLevel, std::string_view) noexcept;
  void append(LogLine line);
  struct State;
  State* state_;
  bool echo_;
  LogCapture* previous_;
};

}  // namespace ondrel
