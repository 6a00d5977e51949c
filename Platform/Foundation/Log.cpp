/*
 * Escapes each message, then hands it either to the innermost active capture or, if it meets the
 * threshold, to syslog and standard error. logMutex covers that choice and the output, so a
 * capture cannot start or end halfway through a line. Each capture keeps its lines under a second
 * mutex, taken after logMutex when a line is added and alone when the lines are read.
 */
#include "Platform/Foundation/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ondrel {

namespace {

std::mutex logMutex;                  // guards currentCapture and serialises stderr lines
LogCapture* currentCapture = nullptr;  // guarded by logMutex
std::atomic<int> threshold{-1};        // -1: not yet read from the environment

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::warning: return LOG_WARNING;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_ERR;
}

// Names must match exactly, in lower case; an unset or unknown one gives info.
LogLevel initialThreshold() {
  const char* env = std::getenv("ONDREL_LOG_LEVEL");
  if (env) {
    std::string_view name(env);
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::warning,
                           LogLevel::error, LogLevel::fault}) {
      if (name == logLevelName(level)) return level;
    }
  }
  return LogLevel::info;
}

// One line: control characters (C0, DEL) become escapes; other bytes pass unchanged.
std::string escaped(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    // Bytes of multi-byte UTF-8 characters are negative where char is signed, and would pass for
    // control characters in the range test below.
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (u < 0x20 || u == 0x7F) out += fmt::format("\\x{:02x}", u);
    else out += c;
  }
  return out;
}

// Called with logMutex held, and writes the whole line in one call.
void writeStderr(LogLevel level, const std::string& line) {
  std::string text = fmt::format("Ondrel[{}] {}: {}\n", ::getpid(), logLevelName(level), line);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogLine> lines;  // guarded by mutex
};

std::string_view logLevelName(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "error";
}

void setLogThreshold(LogLevel level) noexcept { threshold.store(static_cast<int>(level)); }

LogLevel logThreshold() noexcept {
  int t = threshold.load();
  if (t < 0) {
    int initial = static_cast<int>(initialThreshold());
    // If setLogThreshold ran in the meantime, the exchange fails and its value stays; the second
    // load returns whichever value won.
    threshold.compare_exchange_strong(t, initial);
    return static_cast<LogLevel>(threshold.load());
  }
  return static_cast<LogLevel>(t);
}

bool logEnabled(LogLevel level) noexcept {
  // An enabled level returns without the lock. Below the threshold a capture still counts, as it
  // takes lines of every level.
  if (level >= logThreshold()) return true;
  std::lock_guard lock(logMutex);
  return currentCapture != nullptr;
}

void log(LogLevel level, std::string_view message) noexcept {
  try {
    // Escaping happens before the lock is taken, to hold it for less time.
    std::string line = escaped(message);
    std::lock_guard lock(logMutex);
    if (currentCapture) {
      // The echo has to come first, because the next statement moves the line away.
      if (currentCapture->echo_) writeStderr(level, line);
      currentCapture->append(LogLine{level, std::move(line)});
      return;
    }
    // Asks logThreshold rather than logEnabled, which would lock logMutex a second time and it is
    // not recursive.
    if (level < logThreshold()) return;
    static std::once_flag opened;
    // openlog keeps the pointer to the identity, so it must be a string that outlives the call, as
    // a literal does.
    std::call_once(opened, [] { ::openlog("Ondrel", LOG_PID, LOG_USER); });
    ::syslog(syslogPriority(level), "%s", line.c_str());
    writeStderr(level, line);
  } catch (...) {
    // Logging never throws; a line lost to memory exhaustion is dropped.
  }
}

LogCapture::LogCapture(bool echo) : state_(new State), echo_(echo) {
  // state_ and echo_ are set before the capture becomes visible to other threads here.
  std::lock_guard lock(logMutex);
  previous_ = currentCapture;
  currentCapture = this;
}

LogCapture::~LogCapture() {
  {
    std::lock_guard lock(logMutex);
    // Captures end in reverse order of their start; restore the one that was active before.
    if (currentCapture == this) currentCapture = previous_;
  }
  // log() appends while holding logMutex, so once the capture is unlinked no logging thread can
  // still be using the state.
  delete state_;
}

void LogCapture::append(LogLine line) {
  std::lock_guard lock(state_->mutex);
  state_->lines.push_back(std::move(line));
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, which the caller can walk while other threads go on logging.
  return state_->lines;
}

bool LogCapture::contains(std::string_view text, LogLevel atLeast) const {
  std::lock_guard lock(state_->mutex);
  for (const LogLine& l : state_->lines) {
    // Messages are stored escaped, so a newline must be searched for as a backslash and an n. An
    // empty text matches any line of sufficient level.
    if (l.level >= atLeast && l.message.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace ondrel
