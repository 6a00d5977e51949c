// The sources with real sound: output routing over a private PulseAudio server with the null
// sinks "alpha" and "beta" (changed with pactl, recorded with parec on their monitors), and the
// fake plugin's sine played through the player.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "SourcesTestSupport.h"
#include "support/PulseServer.h"
#include "support/RealMainThread.h"
#include "tests/Platform/Audio/AudioTestFiles.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
// A sine of amplitude 0.25 measures about -15 dB; a silent sink about -200.
constexpr double kHeard = -25;
constexpr double kSilent = -60;

class PulseSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_SOUND_SERVER(server);
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  }
  void TearDown() override { main.run([] { audio::AudioDevices::shutdown(); }); }

  // The loudest level on a sink's monitor over about half a second.
  double level(const std::string& sink) {
    server.startRecording(kRate, 2, sink + ".monitor");
    server.recordFor(kRate / 2);
    return loudestDb(server.stopRecording(), 2, 0, kRate / 10);
  }
  std::optional<audio::AudioOutputDevice> device(const std::string& uid) {
    std::optional<audio::AudioOutputDevice> found;
    main.run([&] {
      for (auto& d : audio::AudioDevices::outputs())
        if (d.uid == uid) found = d;
    });
    return found;
  }
  template <class Condition>
  bool onMain(Condition condition) {
    return waitUntil([&] {
      bool held = false;
      main.run([&] { held = condition(); });
      return held;
    });
  }

  PulseServer server{"alpha"};
  RealMainThread main;
};

// Routing over the real sinks, walked in one session.
TEST_F(PulseSourcesTest, RoutingFollowsTheChoiceTheSinksAndTheDefault) {
  const int betaModule = server.addSink("beta");
  ASSERT_GE(betaModule, 0);
  server.run("pactl set-default-sink alpha");
  fs::path tone = makeTempFolder("routing") / "tone.wav";
  writeWav(tone, sine(1000, 0.25, 60 * kRate, kRate, 2), kRate, 2);

  std::shared_ptr<AudioPlayer> player;
  std::shared_ptr<OutputRouting> routing;
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> lastTarget{0};
  std::vector<std::optional<OutputRouting::Choice>> choices;
  main.run([&] {
    player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
    OutputRouting::System system = OutputRouting::systemFor(player);
    system.setOutputDevice = [set = system.setOutputDevice, &calls, &lastTarget](std::uint32_t id) {
      lastTarget = id;
      ++calls;
      set(id);
    };
    routing = OutputRouting::make(system, std::nullopt);
    routing->onChange = [&](const std::optional<OutputRouting::Choice>& c) { choices.push_back(c); };
  });
  main.await([&] { return player->load(URL::fileURL(tone.string())); });
  main.run([&] { player->play(); });
  ASSERT_GT(level("alpha"), kHeard);

  // No choice ever made: a new default is the server's business, routing calls nothing.
  server.run("pactl set-default-sink beta");
  auto alpha = device("alpha"), beta = device("beta");
  ASSERT_TRUE(alpha && beta);
  ASSERT_TRUE(onMain([&] { return routing->defaultDevice() == beta; }));
  EXPECT_EQ(calls, 0);
  server.run("pactl set-default-sink alpha");
  ASSERT_TRUE(onMain([&] { return routing->defaultDevice() == alpha; }));

  // Choosing beta moves the tone there; the same choice again does nothing; the same uid under a
  // new name is stored but moves nothing.
  main.run([&] { routing->select(OutputRouting::Choice{"beta", "Beta"}); });
  EXPECT_EQ(calls, 1);
  EXPECT_GT(level("beta"), kHeard);
  EXPECT_LT(level("alpha"), kSilent);
  main.run([&] { routing->select(OutputRouting::Choice{"beta", "Beta"}); });
  EXPECT_EQ(choices.size(), 1u);
  main.run([&] { routing->select(OutputRouting::Choice{"beta", "Beta renamed"}); });
  EXPECT_EQ(choices.size(), 2u);
  main.run([&] { EXPECT_EQ(player->outputDeviceID(), beta->id); });
  EXPECT_GT(level("beta"), kHeard);

  // Unloading beta: the default is used and the choice kept. The player paused when its device
  // went away; played again, the tone is on alpha. Loading beta again brings it back there.
  server.run("pactl unload-module " + std::to_string(betaModule));
  ASSERT_TRUE(onMain([&] { return !routing->isPreferredConnected(); }));
  main.run([&] {
    EXPECT_EQ(routing->preferred(), (OutputRouting::Choice{"beta", "Beta renamed"}));
    player->play();
  });
  ASSERT_TRUE(onMain([&] { return player->outputDeviceID() == alpha->id; }));
  EXPECT_GT(level("alpha"), kHeard);
  ASSERT_GE(server.addSink("beta"), 0);
  auto betaAgain = device("beta");
  ASSERT_TRUE(betaAgain);
  ASSERT_TRUE(onMain([&] { return routing->isPreferredConnected() && player->outputDeviceID() == betaAgain->id; }));
  EXPECT_GT(level("beta"), kHeard);
  EXPECT_EQ(choices.size(), 2u) << "devices coming and going change no choice";

  // Back to the default: from now on a new default moves the player.
  main.run([&] { routing->select(std::nullopt); });
  ASSERT_TRUE(onMain([&] { return player->outputDeviceID() == alpha->id; }));
  const int callsBefore = calls;
  server.run("pactl set-default-sink beta");
  // Routing points the player at the new default. (Where the sound lands then is also up to the
  // server, which moves a stream that follows the default by itself.)
  ASSERT_TRUE(waitUntil([&] { return calls > callsBefore && lastTarget == betaAgain->id; }));
  main.run([&] {
    routing.reset();
    player.reset();
  });
}

// The fake plugin's sine reaches the sink once the attached source heard its hello; detaching
// sends "pause" and ends the plugin's sound.
TEST_F(PulseSourcesTest, ThePluginsSinePlaysThroughThePlayerUntilDetached) {
  TempXDG xdg;
  std::shared_ptr<AudioPlayer> player;
  std::shared_ptr<PluginSource> source;
  main.run([&] {
    player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
    source = PluginSource::make(fakePluginNamed("sine"), player);
    script(*source, {hello, "sine 1000 0.25 2646000 2 44100 44100"});
    source->attach();
    source->run();
  });
  ASSERT_TRUE(onMain([&] { return source->isPlayingThrough(); }));
  EXPECT_GT(level("alpha"), kHeard);

  main.run([&] { source->detach(); });
  ASSERT_TRUE(onMain([&] {
    for (const std::string& c : commands(*source))
      if (c == R"({"command":"pause"})") return true;
    return false;
  }));
  main.run([&] {
    EXPECT_FALSE(source->isPlayingThrough());
    EXPECT_FALSE(player->isPlayingExternal());
  });
  EXPECT_LT(level("alpha"), kSilent);
  main.run([&] {
    source->stop(true);
    source.reset();
    player.reset();
  });
}

}  // namespace
}  // namespace ondrel
