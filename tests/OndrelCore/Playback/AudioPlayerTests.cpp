/*
 * Tests the audio player on two kinds of output. Most cases use a virtual output and a test main
 * queue, so time moves only when a test advances both, and the player's events are collected in
 * order and compared as whole lists. They cover the state changes, the hand-over to a queued next
 * file, overlapping and failed loads, and seeking. The last two use the PulseAudio output: one
 * records what a server really plays and measures its level, the other has no server to connect
 * to.
 */
#include "OndrelCore/Playback/AudioPlayer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PulseServer.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using audio::AudioFile;
using audio::VirtualOutput;
using E = PlayerEvent;
constexpr int kRate = 44100;


// Files shared by the tests: a signal cut at an exact sample into two parts (WAV, FLAC, MP3), a
// 22-second file for the hand-over timing, and a 48 kHz file of another format.
class Files {
 public:
  // Built on first use and then shared, so the conversions run once per process and not once per
  // test.
  static const Files& get() {
    static Files files;
    return files;
  }
  fs::path dir;

 private:
  Files() {
    dir = testing::makeTempFolder("player");
    // The cut lies 123 frames past a full second, in the middle of a running sine. The samples are
    // interleaved stereo, so frame a begins at index a * 2.
    const std::int64_t a = 3 * kRate + 123, b = 2 * kRate + 77;
    auto whole = testing::sine(440, 0.4, a + b, kRate, 2);
    testing::writeWav(dir / "a.wav", {whole.begin(), whole.begin() + a * 2}, kRate, 2);
    testing::writeWav(dir / "b.wav", {whole.begin() + a * 2, whole.end()}, kRate, 2);
    for (const char* ext : {"flac", "mp3"}) {
      testing::ffmpegConvert(dir / "a.wav", dir / (std::string("a.") + ext));
      testing::ffmpegConvert(dir / "b.wav", dir / (std::string("b.") + ext));
    }
    testing::writeWav(dir / "long.wav", testing::sine(220, 0.2, 22 * kRate, kRate, 2), kRate, 2);
    testing::writeWav(dir / "other.wav", testing::sine(220, 0.2, 48000, 48000, 2), 48000, 2);
    testing::writeWav(dir / "tone1k.wav", testing::sine(1000, 0.25, 4 * kRate, kRate, 2), kRate, 2);
  }
};

class AudioPlayerTest : public ::testing::Test {
 protected:
  // Declared before the player, so the queue exists when the player is made and is destroyed after
  // it.
  TestMainQueue queue;
  std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::vector<PlayerEvent> events;

  void SetUp() override {
    player->addObserver([this](const PlayerEvent& e) { events.push_back(e); });
  }
  URL file(const std::string& name) { return URL::fileURL((Files::get().dir / name).string()); }

  // Runs a task to its end on the test queue; rethrows what it threw.
  void run(Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    // The task and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame, while captures would be gone with the temporary lambda. The flag is set only
    // if the task ended without throwing.
    startDetached(
        [](Task<void> t, bool* finished) -> Task<void> {
          co_await std::move(t);
          *finished = true;
        }(std::move(task), &done),
        [&](std::exception_ptr e) { error = e; });
    // Nothing moves the queue but this call, so the task has to finish here; a task still waiting
    // afterwards fails the check below.
    queue.runUntilIdle();
    if (error) std::rethrow_exception(error);
    ASSERT_TRUE(done);
  }
  // Plays `seconds` of virtual time: output and main queue move together.
  void advance(double seconds) {
    // Output and queue take turns in steps of 0.05 s, so the player's timers see the position grow
    // evenly. The small margin guards against rounding: ten steps of 0.05 may add up to slightly
    // less than 0.5, which would cause an eleventh.
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      output->advance(0.05);
      queue.advance(0.05);
      queue.runUntilIdle();
    }
  }
  // Hands over the events and leaves the list empty, so each check sees just what happened since
  // the one before.
  std::vector<PlayerEvent> take() { return std::exchange(events, {}); }
};

TEST_F(AudioPlayerTest, StateTableEvents) {
  // Without a loaded track, playing is an error and sends no event, as the next list shows.
  EXPECT_THROW(player->play(), PlayerError);
  run(player->load(file("a.wav")));
  EXPECT_EQ(take(), (std::vector<E>{E::trackChanged()}));  // already stopped: no state event
  player->play();
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::playing)}));
  advance(0.5);
  player->pause();
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::paused)}));
  EXPECT_NEAR(player->currentTime(), 0.5, 0.02);
  player->seek(1.0);
  EXPECT_EQ(take(), (std::vector<E>{E::seeked()}));
  player->play();
  player->seek(2.0);
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::playing), E::seeked()}));
  EXPECT_NEAR(player->currentTime(), 2.0, 1e-9);
  // Playing, restart fails (the output went away and cannot start): paused at the target.
  output->stop();
  output->failStarts("pa_context_connect: Connection refused");
  player->seek(2.5);
  // The seek itself still succeeds. The failed restart shows as a change to paused, and the
  // position is the new target.
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::paused), E::seeked()}));
  EXPECT_NEAR(player->currentTime(), 2.5, 1e-9);
  // An explicit play reports the same failure by throwing, and the state stays paused.
  EXPECT_THROW(player->play(), audio::AudioOutputError);
  EXPECT_EQ(player->state(), PlaybackState::paused);
  output->failStarts("");
  player->stop();
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::stopped)}));
  EXPECT_EQ(player->currentTime(), 0);
  // Loading while playing stops first.
  player->play();
  take();
  run(player->load(file("b.wav")));
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::stopped), E::trackChanged()}));
  // The end with nothing queued.
  player->play();
  // The file lasts 2 s and 77 frames, so 3 s runs past its end.
  advance(3.0);
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::playing), E::stateChanged(PlaybackState::stopped),
                                    E::trackFinished()}));
  // Volume and balance send an event only when the value changes; mute never does.
  player->setVolume(1.5f);
  player->setVolume(0.5f);
  player->setMuted(true);
  player->setBalance(0);
  player->setBalance(-2);
  // Just two of the five calls change something. 1.5 is cut to the maximum of 1, which the volume
  // already was, and a balance of 0 was set before; 0.5 and the balance of -2, cut to -1, send one
  // event each.
  EXPECT_EQ(take(), (std::vector<E>{E::volumeChanged(), E::volumeChanged()}));
  EXPECT_EQ(player->balance(), -1);
  EXPECT_EQ(player->volume(), 0.5f);
}

TEST_F(AudioPlayerTest, GaplessHandOverIsBitExact) {
  for (const char* ext : {"wav", "flac", "mp3"}) {
    output->clearCaptured();
    Equalizer eq;
    // With the equalizer off the samples should pass through unchanged, which comparing them for
    // equality requires.
    eq.isEnabled = false;
    player->setEqualizer(eq);
    run(player->load(file(std::string("a.") + ext)));
    run(player->setNext(file(std::string("b.") + ext)));
    player->play();
    take();
    // The two parts last 5 s and 200 frames together, so 6 s covers the join and the end.
    advance(6.0);
    EXPECT_EQ(take(), (std::vector<E>{E::trackChanged(), E::advanced(), E::stateChanged(PlaybackState::stopped),
                                      E::trackFinished()}))
        << ext;
    // The expected samples are the two files decoded separately and joined. A gap, an overlap or
    // leftover encoder padding at the join would shift everything after it and break the
    // comparison.
    auto expected = testing::decodeAll((Files::get().dir / (std::string("a.") + ext)).string());
    auto tail = testing::decodeAll((Files::get().dir / (std::string("b.") + ext)).string());
    expected.insert(expected.end(), tail.begin(), tail.end());
    auto captured = output->captured();
    // The output keeps running after the end, so more may be captured than expected; the check
    // keeps the comparison within bounds.
    ASSERT_GE(captured.size(), expected.size()) << ext;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), captured.begin())) << ext;
  }
}

TEST_F(AudioPlayerTest, NextFileIsQueuedFifteenSecondsBeforeTheEndAndNeverInAnotherFormat) {
  run(player->load(file("long.wav")));
  run(player->setNext(file("a.wav")));
  player->play();
  advance(2.0);  // 20 s left
  EXPECT_FALSE(player->nextIsQueued());
  // That makes 7.2 s played and 14.8 s left of 22.
  advance(5.2);  // the tick at or below 15 s left queues it
  EXPECT_TRUE(player->nextIsQueued());
  // Pausing removes it; resuming queues it again.
  player->pause();
  EXPECT_FALSE(player->nextIsQueued());
  player->play();
  EXPECT_TRUE(player->nextIsQueued());
  // setNext(none) while queued restarts the current file at the same frame, without the next one.
  const auto at = player->elapsedFrames();
  run(player->setNext(std::nullopt));
  EXPECT_FALSE(player->nextIsQueued());
  EXPECT_EQ(player->elapsedFrames(), at);

  run(player->setNext(file("other.wav")));  // 48 kHz: never queued
  take();
  // More than the 14.8 s left. The list then has no advance event, so playback ended with this
  // file even though a next one was set.
  advance(16.0);
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::stopped), E::trackFinished()}));
}

TEST_F(AudioPlayerTest, SupersededLoadsAndFailedLoadsChangeNothing) {
  bool firstDone = false;
  // This load is started but the queue hasn't run yet, so the second load overtakes it. Both must
  // complete, but only the later one may set the track and send an event.
  startDetached([](AudioPlayer* p, URL u, bool* done) -> Task<void> {
    co_await p->load(u);
    *done = true;
  }(player.get(), file("a.wav"), &firstDone));
  run(player->load(file("b.flac")));
  queue.runUntilIdle();
  EXPECT_TRUE(firstDone);  // returned without error
  EXPECT_EQ(player->track()->url(), file("b.flac"));
  EXPECT_EQ(take(), (std::vector<E>{E::trackChanged()}));

  std::ofstream(Files::get().dir / "broken.mp3") << "not audio";
  EXPECT_THROW(run(player->load(file("broken.mp3"))), audio::AudioFileError);
  EXPECT_EQ(player->track()->url(), file("b.flac"));
  EXPECT_TRUE(take().empty());
  // An unreadable next file is simply not prepared.
  run(player->setNext(file("broken.mp3")));
  player->play();
  advance(3.0);
  // The track plays to its end and stops as if no next file had been set.
  EXPECT_EQ(take(), (std::vector<E>{E::stateChanged(PlaybackState::playing), E::stateChanged(PlaybackState::stopped),
                                    E::trackFinished()}));
}

TEST_F(AudioPlayerTest, SeekAtTheEndFinishesAndPlayRestartsFromTheStart) {
  run(player->load(file("a.wav")));
  player->play();
  take();
  // A target past the end is cut to the end. While playing, that finishes the track at once; when
  // stopped, the next play begins at frame 0.
  player->seek(1e9);
  advance(0.1);
  EXPECT_EQ(take(), (std::vector<E>{E::seeked(), E::stateChanged(PlaybackState::stopped), E::trackFinished()}));
  player->seek(1e9);
  player->play();
  EXPECT_EQ(player->elapsedFrames(), 0);
  // NaN passes through ordinary range comparisons as false, so it needs its own check before it
  // becomes a frame number.
  player->seek(std::nan(""));
  EXPECT_EQ(player->elapsedFrames(), 0);
}

TEST(AudioPlayerSoundTest, RealOutputLevelsEqualizerBalanceMuteAndSamples) {
  testing::PulseServer server;
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  EventLoopMainQueue loop;  // a real main thread for the real output
  MainQueue* previous = MainQueue::install(&loop);
  auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
  const URL tone = URL::fileURL((Files::get().dir / "tone1k.wav").string());
  // Drive the player on the loop's thread and wait for each step.
  auto onMain = [&](std::function<void()> fn) {
    // Waiting for the promise makes the step finish before the caller goes on, which also keeps
    // the captured locals alive. Calling this on the loop's own thread would wait forever.
    std::promise<void> done;
    loop.post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  };
  std::thread mainThread([&] { loop.run(); });
  std::promise<void> loaded;
  onMain([&] {
    startDetached([](std::shared_ptr<AudioPlayer> p, URL u, std::promise<void>* l) -> Task<void> {
      co_await p->load(u);
      l->set_value();
    }(player, tone, &loaded));
  });
  // The step above only starts the load, so its end needs a promise of its own.
  loaded.get_future().wait();

  // The level of a sine is its amplitude divided by the square root of 2, so 0.25 gives about -15
  // dB.
  const double toneDb = 20 * std::log10(0.25 / std::sqrt(2.0));
  auto measure = [&](std::function<void()> setUp) {
    server.startRecording();
    onMain([&] {
      setUp();
      player->seek(0);
      player->play();
    });
    EXPECT_TRUE(server.recordFor(44100 * 12 / 10));  // 1.2 s of sound recorded
    auto rec = server.stopRecording();
    std::vector<float> samples;
    onMain([&] {
      // Read before the pause, while the tone is still sounding. 1024 samples hold about 23
      // periods of 1 kHz, enough to catch the peak.
      samples = player->visualizerSamples(1024);
      player->pause();
    });
    return std::make_tuple(testing::soundingDb(rec, 2, 0), testing::soundingDb(rec, 2, 1), samples);
  };
  auto [l0, r0, samples] = measure([] {});
  EXPECT_NEAR(l0, toneDb, 0.5);
  EXPECT_NEAR(r0, toneDb, 0.5);
  double peak = 0;
  for (float s : samples) peak = std::max(peak, double(std::fabs(s)));
  EXPECT_NEAR(peak, 0.25, 0.02) << "the visualizer samples hold the tone";

  auto [l1, r1, s1] = measure([&] {
    Equalizer eq;
    eq.bands[4] = 12;
    player->setEqualizer(eq);
  });
  // The band is raised by 12 dB and the tone lies in it, so the measured level must rise by the
  // same amount.
  EXPECT_NEAR(l1 - l0, 12, 0.5);
  auto [l2, r2, s2] = measure([&] {
    Equalizer eq;
    eq.bands[4] = 12;
    // The gain is still set, so an unchanged level shows that the switch alone turns the equalizer
    // off.
    eq.isEnabled = false;
    player->setEqualizer(eq);
  });
  EXPECT_NEAR(l2, l0, 0.1);
  auto [l3, r3, s3] = measure([&] { player->setBalance(-1); });
  EXPECT_NEAR(l3, l0, 0.1);
  EXPECT_LT(r3, -90);
  auto [l4, r4, s4] = measure([&] {
    // The balance goes back to the middle first, so the silence that follows comes from muting.
    player->setBalance(0);
    player->setMuted(true);
  });
  EXPECT_LT(l4, -90);
  EXPECT_EQ(player->volume(), 1.0f);
  // The player is released on the loop's thread while the loop still runs. Then the loop is
  // stopped and joined, and the earlier queue is put back before the local one is destroyed.
  onMain([&] { player.reset(); });
  loop.quit();
  mainThread.join();
  MainQueue::install(previous);
}

// Loading needs no server, so the missing one shows only when playback starts. The player was
// stopped before, and a failed start leaves it so.
TEST(AudioPlayerSoundTest, PlayWithoutAServerThrows) {
  TestMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>("unix:/nonexistent/ondrel/socket"));
  bool loaded = false;
  startDetached([](std::shared_ptr<AudioPlayer> p, URL u, bool* l) -> Task<void> {
    co_await p->load(u);
    *l = true;
  }(player, URL::fileURL((Files::get().dir / "a.wav").string()), &loaded));
  queue.runUntilIdle();
  ASSERT_TRUE(loaded);
  EXPECT_THROW(player->play(), audio::AudioOutputError);
  EXPECT_EQ(player->state(), PlaybackState::stopped);
}

}  // namespace
}  // namespace ondrel
