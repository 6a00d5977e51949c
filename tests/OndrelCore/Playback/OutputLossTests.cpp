// Sound that goes away while a file plays, on a private PulseAudio server: the server killed and
// started again on the same socket, and the playing sink unloaded while another exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Foundation/Log.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PulseServer.h"
#include "tests/support/RealMainThread.h"

namespace ondrel {
namespace output_loss_tests {

constexpr int kRate = 44100;
// RMS level of a sine with peak 0.25: 0.25 / 1.414 is about 0.177, or -15.05 dB.
const double kToneDb = 20 * std::log10(0.25 / std::sqrt(2.0));

template <typename P>
bool eventually(P pred, int ms = 5000) {
  // The limit is a steady clock deadline, so time spent inside pred counts too; the final call
  // after the loop gives a condition that came true during the last sleep its chance.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class OutputLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) {
      // On a CI machine a missing server is a failure, so that these tests cannot drop out
      // unnoticed; elsewhere they are skipped.
      if (std::getenv("CI")) FAIL() << "no PulseAudio server could be started";
      GTEST_SKIP() << "no PulseAudio server could be started here";
    }
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    dir = testing::makeTempFolder("output-loss");
    testing::writeWav(dir / "tone.wav", testing::sine(1000, 0.25, 8 * kRate, kRate, 2), kRate, 2);
    main.run([&] {
      player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
      player->addObserver([&](const PlayerEvent& e) { events.push_back(e); });
    });
    main.await([&] { return player->load(URL::fileURL((dir / "tone.wav").string())); });
  }
  void TearDown() override {
    // The player is released on the main thread, where it was made. googletest calls TearDown
    // after a skipped SetUp too; player is then still null and the reset does nothing.
    main.run([&] { player.reset(); });
    std::filesystem::remove_all(dir);
  }
  // T has to be named by the caller, since it cannot be deduced from a lambda, and must be
  // default-constructible.
  template <typename T>
  T onMain(const std::function<T()>& fn) {
    T value{};
    main.run([&] { value = fn(); });
    return value;
  }
  PlaybackState state() { return onMain<PlaybackState>([&] { return player->state(); }); }
  double position() { return onMain<double>([&] { return player->currentTime(); }); }
  // Counts over the whole test, as the fixture does not clear events after loading.
  int pauses() {
    return onMain<int>([&] {
      return int(std::count(events.begin(), events.end(), PlayerEvent::stateChanged(PlaybackState::paused)));
    });
  }

  // Declared first and therefore destroyed last, after the main thread helper and the player's
  // members.
  testing::PulseServer server;
  testing::RealMainThread main;
  std::filesystem::path dir;
  std::shared_ptr<AudioPlayer> player;
  std::vector<PlayerEvent> events;  // main thread
};

TEST_F(OutputLossTest, AKilledServerPausesAtThePositionAndARestartedOnePlaysOn) {
  LogCapture log;
  main.run([&] { player->play(); });
  ASSERT_TRUE(eventually([&] { return position() > 0.5; }));

  server.kill();
  ASSERT_TRUE(eventually([&] { return state() == PlaybackState::paused; }));
  const double paused = position();
  EXPECT_GT(paused, 0.5);
  // The file lasts 8 seconds, so a smaller position shows that the loss paused it and not its end.
  EXPECT_LT(paused, 8.0);
  EXPECT_EQ(pauses(), 1);
  EXPECT_TRUE(log.contains("No sound server: ", LogLevel::error));

  // While the server is away, play() says so and names no file.
  std::string error;
  main.run([&] {
    try {
      player->play();
    } catch (const audio::AudioOutputError& e) {
      error = e.what();
    }
  });
  // rfind from position 0 is a prefix test; it also fails if play() threw nothing, because error
  // is then still empty.
  EXPECT_EQ(error.rfind("No sound server: ", 0), 0u) << error;
  EXPECT_EQ(error.find("tone"), std::string::npos) << error;
  EXPECT_EQ(state(), PlaybackState::paused);

  ASSERT_TRUE(server.restart());
  server.startRecording();
  main.run([&] { player->play(); });
  EXPECT_EQ(state(), PlaybackState::playing);
  // Waiting for 1.5 seconds beyond the pause proves that playback advances again, not merely that
  // the state says playing.
  EXPECT_TRUE(eventually([&] { return position() > paused + 1.5; }));
  const auto recorded = server.stopRecording();
  EXPECT_GE(position(), paused);
  EXPECT_NEAR(testing::loudestDb(recorded, 2, 0), kToneDb, 1.0);
}

TEST_F(OutputLossTest, AnUnloadedSinkPausesAndPlayGoesToTheDefaultSink) {
  LogCapture log;
  const int second = server.addSink("second");
  ASSERT_GE(second, 0);
  std::optional<std::uint32_t> secondID;
  for (const auto& d : audio::AudioDevices::outputs())
    if (d.uid == "second") secondID = d.id;
  ASSERT_TRUE(secondID);
  // The device is chosen before play(), so the file sounds on the second sink from the start.
  main.run([&] {
    player->setOutputDevice(*secondID);
    player->play();
  });
  ASSERT_TRUE(eventually([&] { return position() > 0.5; }));

  server.run("pactl unload-module " + std::to_string(second));
  ASSERT_TRUE(eventually([&] { return state() == PlaybackState::paused; }));
  const double paused = position();
  // The server itself lives on here, so the loss of the sink alone must cause the pause, and only
  // one.
  EXPECT_EQ(pauses(), 1);
  EXPECT_TRUE(log.contains("The sound output is gone: ", LogLevel::error));

  server.startRecording();  // the default sink's monitor
  main.run([&] { player->play(); });
  EXPECT_EQ(state(), PlaybackState::playing);
  EXPECT_TRUE(eventually([&] { return position() > paused + 1.5; }));
  const auto recorded = server.stopRecording();
  // No device was chosen after the loss, so the tone in this recording shows that play() found the
  // default sink by itself.
  EXPECT_NEAR(testing::loudestDb(recorded, 2, 0), kToneDb, 1.0);
}

}  // namespace output_loss_tests
}  // namespace ondrel
