/*
 * Checks the logging calls through LogCapture, which collects the lines written while it exists,
 * whichever thread wrote them. The tests cover formatting, escaping, nesting of captures, the
 * threshold and bad format arguments.
 */
#include "Platform/Foundation/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel {
namespace {

TEST(LogTest, CaptureReceivesFormattedLinesAtEveryLevel) {
  LogCapture capture;
  logDebug("debug {}", 1);
  logInfo("info {}", "two");
  logNotice("notice");
  logWarning("warning {:.1f}", 2.25);
  logError("error");
  logFault("fault");
  log(LogLevel::info, "plain");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].level, LogLevel::debug);
  EXPECT_EQ(lines[0].message, "debug 1");
  EXPECT_EQ(lines[1].message, "info two");
  // 2.25 is exact in binary, so one decimal is a true tie and goes to the even digit: 2.2, not
  // 2.3.
  EXPECT_EQ(lines[3].message, "warning 2.2");
  EXPECT_EQ(lines[5].level, LogLevel::fault);
  EXPECT_TRUE(capture.contains("error", LogLevel::error));
  EXPECT_FALSE(capture.contains("info", LogLevel::warning));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(LogTest, ControlCharactersCannotForgeLines) {
  LogCapture capture;
  // The backslash is doubled so that an escaped newline stays distinct from a typed backslash and
  // n. The NUL case passes its length, 8, because a plain literal would end at the NUL.
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"title\nfault: forged", "title\\nfault: forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // other bytes pass unchanged
  };
  for (const Case& c : cases) {
    capture.clear();
    log(LogLevel::info, c.message);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, c.written);
  }
}

TEST(LogTest, NestedCapturesAndOtherThreads) {
  LogCapture outer;
  {
    LogCapture inner;
    std::thread([] { logInfo("from a worker"); }).join();
    EXPECT_TRUE(inner.contains("from a worker"));
  }
  logInfo("after");
  // The inner capture took the worker's line for itself; the outer one receives lines again once
  // the inner scope has ended.
  EXPECT_FALSE(outer.contains("from a worker"));
  EXPECT_TRUE(outer.contains("after"));
}

TEST(LogTest, ThresholdNamesAndBadFormatArguments) {
  const LogLevel saved = logThreshold();
  setLogThreshold(LogLevel::warning);
  EXPECT_EQ(logThreshold(), LogLevel::warning);
  setLogThreshold(saved);
  EXPECT_EQ(logLevelName(LogLevel::notice), "notice");
  EXPECT_EQ(logLevelName(LogLevel::fault), "fault");
  LogCapture capture;
  // A runtime format failure must not escape a logging call.
  EXPECT_NO_THROW(logInfo(fmt::runtime("{:d}"), "x"));
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace ondrel
