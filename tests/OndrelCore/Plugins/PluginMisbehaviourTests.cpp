#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PluginRunSupport.h"
#include "Platform/Foundation/Log.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
using Event = PluginClient::Event;
using Kind = Event::Kind;

Event status(std::string text) {
  Event e;
  e.kind = Kind::status;
  e.text = std::move(text);
  return e;
}

Event hello() {
  Event e;
  e.kind = Kind::hello;
  return e;
}

const std::string kHello = R"(event {"event":"hello","protocol":1})";

// Pulls 512-frame cycles from the render block until `frames` frames came out, checking the
// counter-coded stream bit for bit; sleeps 1 ms after a silent cycle. False on a wrong sample or
// when the deadline passes.
bool pullCounter(const audio::AudioEngine::SourceRender& render, std::int64_t frames, double seconds) {
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  std::int64_t frame = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (frame < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    bool silence = false;
    render(silence, audio::RenderTiming{}, 512, channels);
    if (silence) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (std::size_t i = 0; i < 512; ++i, ++frame)
      if (left[i] != counterSample(frame * 2) || right[i] != counterSample(frame * 2 + 1)) return false;
  }
  return true;
}

// Each row misbehaves in its own way; in each nothing is lost, nothing hangs and the host runs on.
TEST(PluginMisbehaviour, HostKeepsRunning) {
  RealMainThread main;
  LogCapture capture;
  const std::string a = R"(event {"event":"status","text":"a"})", b = R"(event {"event":"status","text":"b"})";
  FakeRun garbage("garbage", {a, "garbage 5", b});
  FakeRun bigLine("big-line", {"status-line 10000000", b});
  FakeRun closesAudio("closes-audio", {kHello, "close3", "sleep 100", b});
  FakeRun fast("fast", {kHello, "counter 100000 2 0"});
  FakeRun hang("hang", {"ignore-eof", "ignore-term"});
  FakeRun crash("crash", {a, "abort"});
  FakeRun deaf("deaf", {"no-read"});
  std::vector<FakeRun*> all = {&garbage, &bigLine, &closesAudio, &fast, &hang, &crash, &deaf};
  main.run([&] {
    for (FakeRun* r : all) r->start();
  });

  ASSERT_TRUE(waitFor([&] { return garbage.eventsSeen().size() == 2; }));
  EXPECT_EQ(garbage.eventsSeen(), (std::vector<Event>{status("a"), status("b")}));

  ASSERT_TRUE(waitFor([&] { return bigLine.eventsSeen().size() == 2; }));
  EXPECT_EQ(bigLine.eventsSeen(), (std::vector<Event>{status(std::string(10000000, 'x')), status("b")}));

  ASSERT_TRUE(waitFor([&] { return closesAudio.eventsSeen().size() == 2; }));
  EXPECT_EQ(closesAudio.eventsSeen(), (std::vector<Event>{hello(), status("b")}));
  audio::AudioEngine::SourceRender silent;
  main.run([&] { silent = closesAudio.client->sound()->makeRenderBlock(); });
  std::vector<float> left(512, 1), right(512, 1);
  float* channels[2] = {left.data(), right.data()};
  bool silence = false;
  silent(silence, audio::RenderTiming{}, 512, channels);
  EXPECT_TRUE(silence);

  // PCM written faster than real time: the writes wait, nothing is lost.
  ASSERT_TRUE(waitFor([&] { return !fast.eventsSeen().empty(); }));
  audio::AudioEngine::SourceRender render;
  main.run([&] { render = fast.client->sound()->makeRenderBlock(); });
  EXPECT_TRUE(pullCounter(render, 100000 - 2276, 30));

  // A plugin that never reads its input: large commands queue up without blocking the main thread,
  // and the writer ends after the kill.
  const std::string query(256 * 1024, 'q');
  auto before = std::chrono::steady_clock::now();
  main.run([&] {
    for (int i = 0; i < 4; ++i) deaf.client->send("search", nlohmann::json{{"query", query}});
  });
  main.run([] {});
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

  main.run([&] {
    hang.client->stop(false);
    deaf.client->stop(true);
    for (FakeRun* r : {&garbage, &bigLine, &closesAudio, &fast}) r->client->stop(false);
  });
  ASSERT_TRUE(waitFor([&] { return !crash.exitReports().empty(); }));
  EXPECT_EQ(crash.exitReports(), std::vector<std::int32_t>{-6});
  EXPECT_EQ(crash.eventsSeen(), std::vector<Event>{status("a")});
  ASSERT_TRUE(waitFor([&] { return !deaf.exitReports().empty(); }));
  EXPECT_EQ(deaf.exitReports(), std::vector<std::int32_t>{-9});
  // The escalation in real time: SIGTERM after 3 s (ignored), SIGKILL 2 s later.
  auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return !hang.exitReports().empty(); }, 15));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(4500));
  EXPECT_EQ(hang.exitReports(), std::vector<std::int32_t>{-9});
  EXPECT_TRUE(hang.logged("signal 15"));
  for (FakeRun* r : all) {
    ASSERT_TRUE(waitFor([&] { return !r->exitReports().empty(); }));
    EXPECT_EQ(r->exitReports().size(), 1u);
  }
  // Once every run has ended and been reported, no thread of any run is left.
  EXPECT_TRUE(waitFor([] {
    return threadsNamed("Ondrel events") + threadsNamed("Ondrel pipe") + threadsNamed("Ondrel commands") +
               threadsNamed("Ondrel exits") ==
           0;
  }));
}

// A plugin that writes without ever ending its line: the host's memory stays bounded.
TEST(PluginMisbehaviour, EndlessLineKeepsMemoryBounded) {
  RealMainThread main;
  LogCapture capture;
  FakeRun run("endless", {"endless"});
  auto residentMB = [] {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0L;
  };
  long start = residentMB();
  main.run([&] { run.start(); });
  // 200 MB pass through the pipe while the resident size stays within the line limit's reach.
  std::ifstream stat;
  long highest = 0;
  auto readBytes = [&] {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
      if (line.rfind("rchar:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  long readBefore = readBytes();
  ASSERT_TRUE(waitFor([&] {
    highest = std::max(highest, residentMB());
    return readBytes() - readBefore > 200L * 1024 * 1024;
  }, 60));
  EXPECT_LT(highest - start, 64);
  EXPECT_TRUE(capture.contains("Plugin fake: event line over 16 MiB dropped"));
  main.run([&] { run.client->stop(true); });
  ASSERT_TRUE(waitFor([&] { return !run.exitReports().empty(); }));
  EXPECT_EQ(run.exitReports(), std::vector<std::int32_t>{-9});
}

}  // namespace
}  // namespace ondrel
