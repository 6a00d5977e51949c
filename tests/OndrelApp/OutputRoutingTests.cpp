/*
 * Drives OutputRouting through a faked sound system and checks which device ids it requests. A
 * test changes the fake's devices or default, calls the stored change handler as the system would,
 * then reads the recorded calls. The first test is one long sequence in which each step starts
 * from the state the previous one left, so its order matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "OndrelApp/Sources/OutputRouting.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

using audio::AudioOutputDevice;

// A sound system the test changes: its devices, its default, and the calls routing makes.
struct FakeSystem {
  std::vector<AudioOutputDevice> devices;
  std::optional<std::uint32_t> defaultID;
  std::function<void()> changed;
  std::vector<std::uint32_t> calls;
  bool fail = false;

  // The callbacks hold this fake's address, so it must stay in place and outlive the routing made
  // from it.
  OutputRouting::System system() {
    return {[this] { return devices; }, [this] { return defaultID; },
            [this](std::function<void()> handler) { changed = std::move(handler); },
            [this](std::uint32_t id) {
              // Recorded before the throw, so a failed request counts as a call too.
              calls.push_back(id);
              if (fail) throw std::runtime_error("No such entity");
            }};
  }
};

const AudioOutputDevice alpha{1, "alpha", "Alpha"};
const AudioOutputDevice beta{2, "beta", "Beta"};

TEST(OutputRouting, ChoosingUnpluggingDefaultsAndFailures) {
  FakeSystem sys{{alpha, beta}, 1};
  auto routing = OutputRouting::make(sys.system(), std::nullopt);
  std::vector<std::optional<OutputRouting::Choice>> choices;
  routing->onChange = [&](const auto& c) { choices.push_back(c); };
  EXPECT_TRUE(sys.calls.empty()) << "unmanaged at first";
  EXPECT_EQ(routing->defaultDevice(), alpha);
  sys.defaultID = 2;
  sys.changed();
  EXPECT_TRUE(sys.calls.empty()) << "no choice ever made: default changes are not followed";

  routing->select(OutputRouting::Choice{"beta", "Beta"});
  EXPECT_EQ(sys.calls, std::vector<std::uint32_t>{2});
  routing->select(OutputRouting::Choice{"beta", "Beta"});
  EXPECT_EQ(choices.size(), 1u) << "the same choice does nothing";
  EXPECT_EQ(sys.calls.size(), 1u);
  // The same uid under another name is a different choice, so onChange hears of it.
  routing->select(OutputRouting::Choice{"beta", "Beta renamed"});
  EXPECT_EQ(choices.size(), 2u);

  // Unplugged: the default, the choice kept; back: the choice again.
  sys.devices = {alpha};
  sys.defaultID = 1;
  sys.changed();
  EXPECT_EQ(sys.calls.back(), 1u);
  EXPECT_FALSE(routing->isPreferredConnected());
  EXPECT_EQ(routing->preferred()->uid, "beta");
  // The device returns with id 7 instead of 2. The match goes by uid, so the call must carry the
  // new id.
  sys.devices = {alpha, AudioOutputDevice{7, "beta", "Beta again"}};
  sys.changed();
  EXPECT_EQ(sys.calls.back(), 7u);
  EXPECT_TRUE(routing->isPreferredConnected());

  // Back to the default: followed from now on; a default that is not listed has no device.
  routing->select(std::nullopt);
  EXPECT_EQ(sys.calls.back(), 1u);
  sys.defaultID = 9;
  sys.changed();
  EXPECT_EQ(sys.calls.back(), 9u);
  EXPECT_EQ(routing->defaultDevice(), std::nullopt);
  sys.defaultID.reset();
  const auto before = sys.calls.size();
  sys.changed();
  EXPECT_EQ(sys.calls.size(), before) << "no default: nothing";

  LogCapture log;
  sys.fail = true;
  sys.defaultID = 1;
  // The exception has to end as a log line; escaping the handler would fail the test here.
  sys.changed();
  EXPECT_TRUE(log.contains("Output device 1: No such entity"));
}

TEST(OutputRouting, ASavedChoiceRoutesAtOnce) {
  FakeSystem present{{alpha, beta}, 1};
  // The saved name differs from the listed one, so the uid alone must match. The result is dropped
  // at once, as the call for id 2 happens inside make.
  OutputRouting::make(present.system(), OutputRouting::Choice{"beta", "old name"});
  EXPECT_EQ(present.calls, std::vector<std::uint32_t>{2});
  FakeSystem absent{{alpha}, 1};
  auto routing = OutputRouting::make(absent.system(), OutputRouting::Choice{"beta", "Beta"});
  EXPECT_EQ(absent.calls, std::vector<std::uint32_t>{1});
  EXPECT_FALSE(routing->isPreferredConnected());
}

}  // namespace
}  // namespace ondrel
