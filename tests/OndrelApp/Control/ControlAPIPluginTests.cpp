// The transport words reach a real plugin process (the fake plugin) through the real active
// source, in the words of the plugin protocol.
#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;

// Answers that nobody listens and drops any event, because this test checks replies and the
// plugin's commands, not events.
class Quiet final : public ControlPublisher {
 public:
  bool hasSubscribers() const noexcept override { return false; }
  void publish(const ControlEvent&) noexcept override {}
};

TEST(ControlAPIPlugin, TransportWordsReachTheRunningPluginAndNothingReachesOneThatDoesNotRun) {
  TempXDG xdg;
  TestMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto panels = std::make_shared<FakePanels>();
  auto alerts = std::make_shared<FakeAlerts>();
  auto source = ActiveSource::make(player, {fakePluginNamed("alpha", "Alpha")});
  auto controller = PlayerController::make(player, panels, alerts, source);
  auto equalizer = EqualizerController::make(player, panels, alerts, nullptr);
  auto publisher = std::make_shared<Quiet>();
  auto api = ControlAPI::make(ControlAPI::Parts{controller, equalizer, {}, {}, {}, nullptr}, publisher);
  std::shared_ptr<PluginSource> plugin = source->plugins().at(0);
  // The script has to be in place before the select below, since selecting is what starts the
  // process.
  script(*plugin, {hello});
  source->select(plugin);  // starts it
  // Selecting started the plugin, so it is stopped again here. The plugin stays the chosen source
  // but has no running process, which is the state the first half of the test needs.
  plugin->stop(true);
  queue.runUntilIdle();
  ASSERT_FALSE(plugin->isRunning());
  auto call = [&](const char* action) { return run(queue, api->handle(ControlRequest(1, action))); };

  // Not running: nothing is sent, and the reply is the same.
  for (const char* action : {"pause", "stop", "next", "previous", "restart"}) EXPECT_TRUE(call(action).ok) << action;
  EXPECT_FALSE(plugin->isRunning());
  EXPECT_TRUE(commands(*plugin).empty());
  EXPECT_TRUE(call("play").ok) << "play starts the plugin";
  for (const char* action : {"pause", "stop", "next", "previous", "toggle", "restart"}) EXPECT_TRUE(call(action).ok);
  // The order is that of the calls: "play" from the call that started the plugin, then the six
  // words of the loop. "toggle" travels as play_pause and "restart" as a seek to 0. The five words
  // sent while it was stopped must leave no trace, so one delivered late would break the match.
  const std::vector<std::string> expected{R"({"command":"play"})",     R"({"command":"pause"})",
                                          R"({"command":"stop"})",     R"({"command":"next"})",
                                          R"({"command":"previous"})", R"({"command":"play_pause"})",
                                          R"({"command":"seek","position_ms":0})"};
  // Waits for seven or more rather than exactly seven, so that a surplus command still reaches the
  // comparison below and fails there.
  ASSERT_TRUE(until(queue, [&] { return commands(*plugin).size() >= expected.size(); }));
  EXPECT_EQ(commands(*plugin), expected);
  plugin->stop(true);
  queue.runUntilIdle();
}

}  // namespace
}  // namespace ondrel
