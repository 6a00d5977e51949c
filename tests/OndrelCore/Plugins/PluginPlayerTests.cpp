/*
 * Plays a fake plugin's sound through a real `AudioPlayer`, once into a virtual output that is
 * advanced by hand and once into a PulseAudio server. Both tests wait for the plugin's hello,
 * since the client has no sound before it, then hand the sound's format and render block to
 * `playExternal`. The first compares samples exactly; the second measures level and gaps in a
 * recording. Both end the external playback before stopping the plugin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "PluginRunSupport.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "support/PulseServer.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;

// The fake's counter-coded stream through the player's graph, bit for bit.
TEST(PluginSound, PlaysThroughThePlayer) {
  TestMainQueue queue;
  auto output = std::make_shared<audio::VirtualOutput>();
  auto player = AudioPlayer::make(output);
  // Equalizer off, full volume and centred balance leave the samples unchanged, which the exact
  // comparison below depends on.
  Equalizer flat;
  flat.isEnabled = false;
  player->setEqualizer(flat);
  player->setVolume(1);
  player->setBalance(0);
  FakeRun run("player", {R"(event {"event":"hello","protocol":1})", "wait play", "counter 20000 2 0"});
  run.start();
  ASSERT_TRUE(waitFor([&] {
    // The client's events arrive through the main queue, which runs only when the test drains it,
    // so each wait has to do so.
    queue.runUntilIdle();
    return run.client->sound() != nullptr;
  }));
  auto sound = run.client->sound();
  player->playExternal(sound->format(), sound->makeRenderBlock());
  output->advance(512.0 / 44100);  // nothing written yet: silence
  run.client->send("play");
  ASSERT_TRUE(waitFor([&] { return sound->ring()->buffered() >= sound->ring()->capacity - 1024; }));
  // 16 cycles; the ring refills between them.
  for (int i = 0; i < 16; ++i) {
    // 2276 is the 512 frames of a cycle plus the 1764 the ring needs at 44100 before it starts.
    // Waiting for that many rules out an underrun, which would put silence into the stream.
    ASSERT_TRUE(waitFor([&] { return sound->ring()->buffered() >= 2276; }));
    output->advance(512.0 / 44100);
  }
  auto captured = output->captured();
  ASSERT_EQ(output->format(), (audio::AudioFormat{44100, 2}));
  std::size_t first = 0;
  while (first < captured.size() && captured[first] == 0) ++first;
  // The silent cycle is 512 frames of two samples, 1024 zeros.
  ASSERT_GE(first, 1000u) << "one silent cycle first";
  ASSERT_GE(captured.size() - first, 15u * 512 * 2);
  for (std::size_t i = 0; first + i < captured.size(); ++i)
    ASSERT_EQ(captured[first + i], counterSample(static_cast<std::int64_t>(i))) << i;
  player->endExternal();
  EXPECT_FALSE(player->isPlayingExternal());
  output->clearCaptured();
  output->advance(0.1);
  for (float s : output->captured()) ASSERT_EQ(s, 0.0f);
  run.client->stop(true);
  ASSERT_TRUE(waitFor([&] {
    queue.runUntilIdle();
    return !run.exitReports().empty();
  }));
}

// The fake's 1 kHz sine out of a private PulseAudio server's null sink, at its level and with no
// gap after the start.
TEST(PluginSound, SineOnAPulseAudioSink) {
  PulseServer server;
  // A missing server fails the test on CI, so the check can't silently drop out there; elsewhere
  // it is skipped.
  if (!server.ok()) {
    if (std::getenv("CI")) FAIL() << "no PulseAudio server could be started";
    GTEST_SKIP() << "no PulseAudio server could be started here";
  }
  RealMainThread main;
  std::shared_ptr<AudioPlayer> player;
  FakeRun run("sine", {R"(event {"event":"hello","protocol":1})", "sine 1000 0.5 -1 2 44100 44100"});
  main.run([&] {
    player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
    Equalizer flat;
    flat.isEnabled = false;
    player->setEqualizer(flat);
    run.start();
  });
  ASSERT_TRUE(waitFor([&] { return !run.eventsSeen().empty(); }));
  server.startRecording();
  main.run([&] { player->playExternal(run.client->sound()->format(), run.client->sound()->makeRenderBlock()); });
  EXPECT_TRUE(server.recordFor(44100 * 15 / 10));  // 1.5 s of sound recorded
  auto recording = server.stopRecording();
  main.run([&] {
    player->endExternal();
    run.client->stop(true);
  });
  ASSERT_TRUE(waitFor([&] { return !run.exitReports().empty(); }));

  // A sine's RMS is its peak divided by the square root of 2: 0.5 gives about 0.354, or -9.03 dB.
  const double expected = 20 * std::log10(0.5 / std::sqrt(2.0));
  EXPECT_NEAR(loudestDb(recording, 2, 0), expected, 0.5);
  EXPECT_NEAR(loudestDb(recording, 2, 1), expected, 0.5);
  // From the first sound on, every 10-ms stretch carries the tone (the recording's last 100 ms aside).
  std::size_t frames = recording.size() / 2, start = 0;
  while (start < frames && std::fabs(recording[start * 2]) < 0.01) ++start;
  ASSERT_LT(start + 4410, frames);
  // 441 frames are 10 ms at 44100, and 4410 are the 100 ms left out at the end. A stretch below
  // about -12 dB counts as a gap.
  for (std::size_t from = start; from + 441 + 4410 <= frames; from += 441)
    ASSERT_GT(rmsDb(recording, 2, 0, from, from + 441), expected - 3) << "gap at frame " << from;
}

}  // namespace
}  // namespace ondrel
