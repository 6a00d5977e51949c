/*
 * Checks how a player reacts when its output device is lost, switched or reconfigured, at two
 * levels. One fixture drives the player on a virtual output with a hand-advanced clock and main
 * queue, so positions and events can be compared exactly. The other uses a real PulseAudio server
 * whose sinks come and go by pactl, and recordings made on that server show what is really heard.
 * There the player is used through the RealMainThread helper, and conditions are polled with a
 * time limit because the server's notices arrive asynchronously.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PulseServer.h"
#include "tests/support/RealMainThread.h"

namespace ondrel {
namespace output_device_tests {

namespace fs = std::filesystem;
using E = PlayerEvent;
constexpr int kRate = 44100;

fs::path toneFile() {
  // The static initializer writes the file on the first call only; later calls in the same process
  // get the same path.
  static fs::path path = [] {
    auto dir = testing::makeTempFolder("devices");
    // 8 * 44100 = 352800 frames, eight seconds, so no test reaches the end of the file while it
    // waits or records.
    testing::writeWav(dir / "tone.wav", testing::sine(1000, 0.25, 8 * kRate, kRate, 2), kRate, 2);
    return dir / "tone.wav";
  }();
  return path;
}

// Waits (bounded) until pred holds.
template <typename P>
bool eventually(P pred, int ms = 3000) {
  // Counts sleeps, not elapsed time: 3000 ms means 300 rounds, and whatever pred itself takes
  // comes on top.
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// --- Deterministic: the player's reactions, on the virtual output ---

class DeviceReactionTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::vector<PlayerEvent> events;

  void SetUp() override {
    player->addObserver([this](const PlayerEvent& e) { events.push_back(e); });
    bool loaded = false;
    // The lambda captures nothing on purpose: a coroutine copies its parameters into its frame,
    // while captures would die with this temporary closure at the end of the statement.
    startDetached([](std::shared_ptr<AudioPlayer> p, URL u, bool* l) -> Task<void> {
      co_await p->load(u);
      *l = true;
    }(player, URL::fileURL(toneFile().string()), &loaded));
    queue.runUntilIdle();
    ASSERT_TRUE(loaded);
    output->addDevice(2);
    queue.runUntilIdle();
  }
  void advance(double seconds) {
    // The 1e-9 absorbs the rounding of repeated 0.05 steps, so advance(1.0) makes 20 steps and not
    // sometimes 21.
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      output->advance(0.05);
      queue.advance(0.05);
    }
  }
};

TEST_F(DeviceReactionTest, LosingTheDevicePausesOnceWhicheverNoticeComesFirst) {
  // Losing a device can show up as a removed device or as a configuration change, in either order;
  // the outcome must be the same.
  for (bool listenerFirst : {true, false}) {
    player->setOutputDevice(1);
    player->seek(0);
    player->play();
    advance(1.0);
    events.clear();
    const auto at = player->elapsedFrames();
    if (listenerFirst) {
      output->removeDevice(1);
      // Drained between the two notices, so the reaction to the first is finished before the
      // second arrives.
      queue.runUntilIdle();
      output->simulateConfigurationChange();
    } else {
      output->simulateConfigurationChange();
      queue.runUntilIdle();
      output->removeDevice(1);
    }
    queue.runUntilIdle();
    // Comparing the whole list, not just the state, proves that the second notice adds no further
    // event.
    EXPECT_EQ(events, (std::vector<E>{E::stateChanged(PlaybackState::paused)})) << listenerFirst;
    EXPECT_EQ(player->elapsedFrames(), at);
    // Puts the device back, so the next round can choose it again.
    output->addDevice(1);
    queue.runUntilIdle();
  }
}

TEST_F(DeviceReactionTest, SwitchingDevicesResumesAtTheSameFrameWithoutEvents) {
  player->play();
  advance(1.0);
  events.clear();
  const auto at = player->elapsedFrames();
  player->setOutputDevice(1);  // the device in use: nothing happens
  player->setOutputDevice(2);
  // The queue has not run yet, so the state and position below must be right as soon as
  // setOutputDevice returns; events posted for later would show at the second check.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(player->outputDeviceID(), 2u);
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_EQ(player->elapsedFrames(), at);
  // A configuration change with the device alive resumes where it was.
  output->simulateConfigurationChange();
  queue.runUntilIdle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(player->elapsedFrames(), at);
}

TEST_F(DeviceReactionTest, PluginAudioReportsTheLostOutputAndLeavesTheFileAlone) {
  int lost = 0;
  player->onOutputLost = [&] { ++lost; };
  player->play();
  advance(0.5);
  player->playExternal({kRate, 2}, [](bool& silence, const audio::RenderTiming&, std::int64_t frames, float* const* ch) {
    for (std::int64_t i = 0; i < frames; ++i) ch[0][i] = ch[1][i] = 0.1f;
    silence = false;
    return 0;
  });
  EXPECT_TRUE(player->isPlayingExternal());
  EXPECT_EQ(player->state(), PlaybackState::paused);  // attaching paused the file
  const auto at = player->elapsedFrames();
  output->removeDevice(1);
  queue.runUntilIdle();
  // With external audio attached the loss goes to onOutputLost, exactly once, and the already
  // paused file keeps its position.
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(player->elapsedFrames(), at);
  player->endExternal();
  player->endExternal();  // nothing attached: nothing happens
  EXPECT_FALSE(player->isPlayingExternal());
}

// --- The real sound server: several null sinks changed with pactl ---

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_SOUND_SERVER(server);
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    secondModule = server.addSink("second");
    ASSERT_GE(secondModule, 0);
  }
  std::optional<audio::AudioOutputDevice> device(const std::string& uid) {
    // Lists the outputs afresh on each call, so sinks loaded or unloaded since the last call are
    // taken into account.
    for (auto& d : audio::AudioDevices::outputs())
      if (d.uid == uid) return d;
    return std::nullopt;
  }
  testing::PulseServer server;
  int secondModule = -1;
};

TEST_F(PulseDeviceTest, ListsSinksFollowsTheDefaultAndAnnouncesChanges) {
  testing::RealMainThread main;
  auto first = device("ondrel_test"), second = device("second");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_FALSE(first->name.empty());
  // Atomic because this thread reads the count while the observer raises it.
  std::atomic<int> changes{0};
  main.run([&] { audio::AudioDevices::observeChanges([&] { ++changes; }); });
  server.run("pactl set-default-sink second");
  EXPECT_TRUE(eventually([&] { return audio::AudioDevices::defaultOutputID() == second->id; }));
  EXPECT_TRUE(eventually([&] { return changes > 0; }));
  const int before = changes;
  server.run("pactl load-module module-null-sink sink_name=third");
  // A late notice from the default change could raise the count by itself, so the wait also asks
  // for the new sink.
  EXPECT_TRUE(eventually([&] { return changes > before && device("third").has_value(); }));
  const int loaded = changes;
  // Given a name instead of an index, pactl unloads every module of that name, so all the null
  // sinks go and the list must become empty.
  server.run("pactl unload-module module-null-sink");
  EXPECT_TRUE(eventually([&] { return changes > loaded && audio::AudioDevices::outputs().empty(); }));
  EXPECT_FALSE(audio::AudioDevices::isAlive(first->id));
}

TEST_F(PulseDeviceTest, ChoosingADeviceMovesThePlayingFileAndLosingItPauses) {
  testing::RealMainThread main;
  auto first = device("ondrel_test"), second = device("second");
  ASSERT_TRUE(first && second);
  std::shared_ptr<AudioPlayer> player;
  std::vector<PlayerEvent> events;
  main.run([&] {
    player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
    player->addObserver([&](const PlayerEvent& e) { events.push_back(e); });
    player->setOutputDevice(first->id);
  });
  main.await([&] { return player->load(URL::fileURL(toneFile().string())); });
  main.run([&] { player->play(); });
  // Well into the file before the switch.
  EXPECT_TRUE(eventually([&] {
    double t = 0;
    main.run([&] { t = player->currentTime(); });
    return t >= 0.5;
  }, 20000));

  // Records the second sink's own monitor, so the tone is found only if the stream really moved
  // there.
  server.startRecording(kRate, 2, "second.monitor");
  double before = 0, after = 0;
  // One task on the main thread, so both positions are read right around the switch.
  main.run([&] {
    events.clear();
    before = player->currentTime();
    player->setOutputDevice(second->id);
    after = player->currentTime();
  });
  // 44100 * 9 / 10 = 39690 frames, 0.9 seconds of sound.
  EXPECT_TRUE(server.recordFor(kRate * 9 / 10));
  auto recorded = server.stopRecording();
  main.run([&] {
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(player->state(), PlaybackState::playing);
    EXPECT_EQ(player->outputDeviceID(), second->id);
  });
  EXPECT_NEAR(after, before, 0.02);  // continues from the same frame
  // A sine's RMS is its peak divided by the square root of 2: 0.25 gives about 0.177, or -15.05
  // dB.
  EXPECT_NEAR(testing::loudestDb(recorded, 2, 0), 20 * std::log10(0.25 / std::sqrt(2.0)), 0.5);

  // Unloading the sink that plays: the server moves the stream elsewhere by itself, but the
  // device is gone, so the file pauses at its position.
  server.run("pactl unload-module " + std::to_string(secondModule));
  EXPECT_TRUE(eventually([&] {
    PlaybackState s{};
    main.run([&] { s = player->state(); });
    return s == PlaybackState::paused;
  }));
  main.run([&] {
    EXPECT_GT(player->currentTime(), after);
    // The events were cleared just before the switch, so this count covers the switch and the loss
    // together.
    EXPECT_EQ(std::count(events.begin(), events.end(), E::stateChanged(PlaybackState::paused)), 1);
    player.reset();
  });
}

// A device id the server does not know (a sink removed between listing and choosing): the switch
// throws, the file keeps playing where it was, and later starts still work.
TEST_F(PulseDeviceTest, ChoosingAnUnknownDeviceThrowsAndKeepsPlaying) {
  testing::RealMainThread main;
  auto first = device("ondrel_test");
  ASSERT_TRUE(first);
  const std::uint32_t unknown = 4242;
  ASSERT_FALSE(audio::AudioDevices::isAlive(unknown));
  // A fresh player each round: the failed switch must neither stop a playing file nor keep a
  // stopped one from starting on the old device.
  for (bool playing : {true, false}) {
    std::shared_ptr<AudioPlayer> player;
    main.run([&] {
      player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
      player->setOutputDevice(first->id);
    });
    main.await([&] { return player->load(URL::fileURL(toneFile().string())); });
    if (playing) main.run([&] { player->play(); });
    main.run([&] {
      EXPECT_THROW(player->setOutputDevice(unknown), audio::AudioOutputError) << playing;
      if (!playing) {
        EXPECT_NO_THROW(player->play());
      }
      EXPECT_EQ(player->state(), PlaybackState::playing) << playing;
      EXPECT_EQ(player->outputDeviceID(), first->id) << playing;
      player.reset();
    });
  }
}

TEST_F(PulseDeviceTest, PluginAudioIsHeardThroughTheEqualizerAndFilesComeBack) {
  testing::RealMainThread main;
  std::shared_ptr<AudioPlayer> player;
  main.run([&] { player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address())); });
  main.await([&] { return player->load(URL::fileURL(toneFile().string())); });
  auto phase = std::make_shared<std::atomic<std::int64_t>>(0);
  auto sine = [phase](bool& silence, const audio::RenderTiming&, std::int64_t frames, float* const* ch) {
    // fetch_add returns the count before this block, so the sine continues without a jump: after a
    // first block of 512 frames, the next starts at n = 512.
    std::int64_t n = phase->fetch_add(frames);
    for (std::int64_t i = 0; i < frames; ++i)
      ch[0][i] = ch[1][i] = float(0.25 * std::sin(2 * std::numbers::pi * 1000 * double(n + i) / kRate));
    silence = false;
    return 0;
  };
  // Recording starts before setUp runs on the main thread, so the sound it brings about is caught
  // from its beginning.
  auto measure = [&](const std::function<void()>& setUp) {
    server.startRecording();
    main.run(setUp);
    EXPECT_TRUE(server.recordFor(kRate * 9 / 10));
    auto rec = server.stopRecording();
    return testing::loudestDb(rec, 2, 0);
  };
  const double plain = measure([&] { player->playExternal({kRate, 2}, sine); });
  EXPECT_NEAR(plain, 20 * std::log10(0.25 / std::sqrt(2.0)), 0.5);
  const double boosted = measure([&] {
    Equalizer eq;
    // 12 dB is a factor of about 3.98, which lifts the 0.25 peak to about 0.995, still just below
    // full scale, so clipping does not spoil the measured difference.
    eq.bands[4] = 12;
    player->setEqualizer(eq);
  });
  EXPECT_NEAR(boosted - plain, 12, 0.5);
  main.run([&] {
    player->endExternal();
    EXPECT_FALSE(player->isPlayingExternal());
    // Back to the default equalizer, or the file's level could not be compared with the unboosted
    // one.
    player->setEqualizer(Equalizer());
    player->play();
    EXPECT_EQ(player->state(), PlaybackState::playing);
  });
  // Nothing to set up, as the file is already playing; it holds the same 1000 Hz tone at the same
  // peak as the callback.
  const double file = measure([] {});
  EXPECT_NEAR(file, plain, 0.5);
  main.run([&] { player.reset(); });
}

}  // namespace output_device_tests
}  // namespace ondrel
