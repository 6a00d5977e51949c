/*
 * Drives LumoAudio with synthetic blocks and checks its levels, its beats and the cues built on
 * them, such as hits, accents and the return of the bass after a breakdown. The analysis carries
 * averages from one update to the next, so most tests first play a lead-in and then the event they
 * are about; shortening a lead-in changes what the event is measured against. Time comes from the
 * step passed to each update and not from a real clock, so many seconds of sound run without
 * waiting.
 */
#include "OndrelCore/Visualizer/Lumora/LumoAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/OndrelCore/Visualizer/Lumora/LumoAudioTestSupport.h"

namespace ondrel {
namespace {

using namespace lumotest;

TEST(LumoAudioTest, BandLimitsAndTimeSteps) {
  // The limits are bin numbers that follow the sample rate, so the bands keep roughly the same
  // frequencies. A bin is 44100 / 1024 = 43.07 Hz wide here and 46.88 Hz below, so 58 and 53 both
  // lie near 2.5 kHz, and 255 and 234 both near 11 kHz.
  EXPECT_EQ(LumoAudio::bandLimits(44100), (std::array<std::int64_t, 4>{1, 5, 58, 255}));
  EXPECT_EQ(LumoAudio::bandLimits(48000), (std::array<std::int64_t, 4>{1, 5, 53, 234}));
  // Bin 0 alone never counts: a constant block is silence to the bands.
  LumoAudio dc;
  dc.update(std::vector<float>(1024, 0.0f), rate, frameStep);
  std::vector<float> spectrum(512, 0.0f);
  EXPECT_EQ(dc.spectrum, spectrum);

  struct Case {
    double dt, step;
  };
  // The step is held between 0.001 and 0.25 s. A step of 5 counts as 0.25, so two updates move the
  // clock by 0.5, and zero or negative steps still move it forward.
  for (const Case& c : {Case{5, 0.25}, Case{0, 0.001}, Case{-1, 0.001}, Case{0.02, 0.02}}) {
    LumoAudio audio;
    audio.update(block({0.5f, 0, 0}), rate, c.dt);
    audio.update(block({0.5f, 0, 0}), rate, c.dt);
    EXPECT_DOUBLE_EQ(audio.cues.clock(), 2 * c.step) << c.dt;
  }
}

TEST(LumoAudioTest, LevelsAndBeats) {
  LumoAudio audio;
  int beats = 0;
  run(audio, 4, steady({0.3f, 0, 0}), [&](const LumoAudio& a) { beats += a.isBeat; });
  EXPECT_EQ(beats, 1);  // the first audible update, against an average that is only starting
  // A level is the band's strength relative to its own long average, so any steady tone settles at
  // 1. Doubling the amplitude from 0.3 to 0.6 then gives about 2 in the next update.
  EXPECT_NEAR(audio.immediate.bass, 1.0f, 0.02f);
  EXPECT_NEAR(audio.attenuated.bass, 1.0f, 0.02f);
  // The bass sine sits at bin 2, well inside the bass limits of 1 to 5, so the mid band receives
  // nothing.
  EXPECT_EQ(audio.immediate.mid, 0.0f);

  audio.update(block({0.6f, 0, 0}), rate, frameStep);
  EXPECT_NEAR(audio.immediate.bass, 2.0f, 0.05f);
  EXPECT_TRUE(audio.isBeat);
  // A second rising peak 0.2 s later is no beat; one 0.35 s later is.
  run(audio, 0.1, steady({0.3f, 0, 0}));
  // One update short of 0.1 s, because the louder block that follows is the update meant to land
  // 0.2 s after the beat: 6 + 5 + 1 = 12 updates of 1/60 s.
  run(audio, 0.1 - frameStep, steady({0.6f, 0, 0}));
  audio.update(block({0.9f, 0, 0}), rate, frameStep);
  // Shows that the block is loud enough, so a weak level cannot be the reason why there is no
  // beat.
  EXPECT_GT(audio.immediate.bass, 1.45f);
  EXPECT_FALSE(audio.isBeat);
  run(audio, 0.1, steady({0.3f, 0, 0}));
  audio.update(block({0.9f, 0, 0}), rate, frameStep);
  EXPECT_GT(audio.immediate.bass, 1.45f);
  EXPECT_TRUE(audio.isBeat);
}

TEST(LumoAudioTest, LevelsStayBoundedAfterSilenceAndOnNoise) {
  LumoAudio audio;
  // Leaves a tiny reference behind, which the silence that follows does not change. Full-scale
  // blocks are then thousands of times above it and run into the cap.
  run(audio, 2, steady({0.0001f, 0, 0}));
  run(audio, 2, steady({}));
  audio.update(block({1, 1, 1}), rate, frameStep);  // far above the tiny reference: capped at 10
  expectBounded(audio);
  EXPECT_EQ(audio.immediate.bass, 10.0f);
  run(audio, 0.5, steady({1, 1, 1}));
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> noise(-1, 1);
  for (int i = 0; i < 120; ++i) {
    std::vector<float> samples(1024);
    // One block in 30 is twenty times louder than the rest, which makes the levels jump again and
    // again.
    for (float& s : samples) s = noise(generator) * (i % 30 == 0 ? 1.0f : 0.05f);
    // The sample rate changes on a running analyser, so the band limits move while the averages
    // carry on.
    audio.update(samples, 48000, frameStep);
    expectBounded(audio);
  }
}

TEST(LumoAudioTest, SilenceFreezesTheSlowState) {
  LumoAudio audio;
  run(audio, 4, kicks());
  // End on the update that opens a kick's hit, then fall silent.
  while (!audio.isBeat) audio.update(block(kicks()(0)), rate, frameStep);
  ASSERT_TRUE(audio.cues.hit().has_value());
  ASSERT_FALSE(audio.cues.hits().empty());
  // These are copies taken before the silence; references would change along with the analyser and
  // make the comparisons below meaningless.
  const auto longAverage = audio.longAverage();
  const auto loudness = audio.cues.loudness().size();
  const auto hit = *audio.cues.hit();
  const float bassLevel = audio.cues.bassLevel();
  const double lowBass = audio.cues.lowBass();
  const double clock = audio.cues.clock();
  const double sinceLumo = audio.cues.sinceLumo();
  const std::int64_t heard = audio.heard();

  // Longer than the 16 s for which closed hits are kept, so the list must empty while the slow
  // values stay as they were.
  run(audio, 17, steady({}));
  EXPECT_EQ(audio.longAverage(), longAverage);
  EXPECT_EQ(audio.cues.loudness().size(), loudness);
  // The open hit outlasts the silence: closing it takes audible updates, not just time.
  ASSERT_TRUE(audio.cues.hit().has_value());
  EXPECT_EQ(audio.cues.hit()->start, hit.start);
  EXPECT_EQ(audio.cues.hit()->strength, hit.strength);
  EXPECT_EQ(audio.cues.bassLevel(), bassLevel);
  EXPECT_EQ(audio.cues.lowBass(), lowBass);
  EXPECT_EQ(audio.heard(), heard);
  EXPECT_NEAR(audio.cues.clock(), clock + 17, 1e-6);
  EXPECT_NEAR(audio.sinceBeat(), 17, 1e-6);
  // Compared with the clock's own difference and not with 17, because summing steps of 1/60 s
  // rounds and the check is exact.
  EXPECT_EQ(audio.cues.sinceLumo(), sinceLumo + (audio.cues.clock() - clock));
  EXPECT_TRUE(audio.cues.hits().empty());  // pruned after 16 s
  EXPECT_EQ(audio.immediate, LumoAudio::Bands{});
  // The attenuated level fades out gradually, so it is only required to be small, whereas the
  // immediate one is exactly zero.
  EXPECT_LT(audio.attenuated.bass, 1e-3);
}

// Runs a scripted sequence and reports the updates on which isLumo was true, checking that each
// closed a hit opened at least 0.05 s earlier.
struct Script {
  LumoAudio audio;
  std::vector<double> lumos;
  double elapsed = 0;

  // Each call starts the pattern again at time zero while the analyser carries on, so playing
  // kicks() always begins with a kick.
  void play(double seconds, const std::function<Mix(double)>& at) {
    const double from = elapsed;
    run(audio, seconds, [&](double t) { return at(t); }, [&](const LumoAudio& a) {
      if (a.cues.isLumo) {
        EXPECT_FALSE(a.cues.hit().has_value());
        ASSERT_FALSE(a.cues.hits().empty());
        // The time of a hit is when it opened. The small allowance absorbs rounding in the summed
        // clock.
        EXPECT_GE(a.cues.clock() - a.cues.hits().back().time, 0.05 - 1e-9);
        lumos.push_back(a.cues.clock());
      }
    });
    elapsed = from + seconds;
  }
};

// Mid and treble match the bed of kicks(), and only the bass drops, from 0.15 to 0.01. What
// follows is thus a loss of bass and not silence, which would freeze the state.
const Mix lowBassBed{0.01f, 0.1f, 0.05f};

TEST(LumoAudioTest, Breakdowns) {
  {
    SCOPED_TRACE("the bass returns with a full hit");
    Script s;
    s.play(6, kicks());
    EXPECT_TRUE(s.lumos.empty());
    s.play(3, steady(lowBassBed));
    EXPECT_TRUE(s.audio.cues.awaitingLumo());
    // Long enough for just the kick at 0, whose closing hit must both report the return and end
    // the wait.
    s.play(0.3, kicks());
    ASSERT_EQ(s.lumos.size(), 1u);
    EXPECT_FALSE(s.audio.cues.awaitingLumo());

    SCOPED_TRACE("a second breakdown within 8 s of the return");
    s.play(3, steady(lowBassBed));
    EXPECT_TRUE(s.audio.cues.awaitingLumo());
    s.play(1, kicks());
    // The wait ends again, but no second return is reported so soon after the first.
    EXPECT_EQ(s.lumos.size(), 1u);
    EXPECT_FALSE(s.audio.cues.awaitingLumo());
  }
  {
    SCOPED_TRACE("50 s of low bass");
    Script s;
    s.play(6, kicks());
    s.play(50, steady(lowBassBed));
    EXPECT_FALSE(s.audio.cues.awaitingLumo());
    // After so long the low bass has become the normal level: the reference has sunk to within 5%
    // of the current average, so nothing is left to wait for.
    EXPECT_NEAR(s.audio.cues.bassLevel(), s.audio.average().bass, 0.05f * s.audio.average().bass);
    EXPECT_TRUE(s.lumos.empty());
  }
  {
    SCOPED_TRACE("the bass comes back without a hit");
    Script s;
    s.play(6, kicks());
    s.play(3, steady(lowBassBed));
    s.play(15, steady({0.5f, 0.1f, 0.05f}));
    EXPECT_TRUE(s.audio.cues.awaitingLumo());
    // Steady bass opens no hit that could count as a return, so the wait runs out by itself
    // between 15 and 16.5 s after the bass came back.
    s.play(1.5, steady({0.5f, 0.1f, 0.05f}));
    EXPECT_FALSE(s.audio.cues.awaitingLumo());
    EXPECT_TRUE(s.lumos.empty());
  }
}

TEST(LumoAudioTest, SharpRiseInLoudness) {
  const Mix level{0.2f, 0.2f, 0.2f};
  const Mix louder{0.5f, 0.5f, 0.5f};
  const auto jumpThenKick = [&](double t) {
    Mix m = louder;
    if (t >= 0.8 && t < 0.88) m.bass = 2.0f;
    return m;
  };
  // Both runs play the same jump and kick and differ only in the lead-in. After 6.5 s the kick
  // counts as a return; after 5 s it does not.
  for (const double before : {6.5, 5.0}) {
    SCOPED_TRACE(before);
    Script s;
    s.play(before, steady(level));
    // The jump opens a hit that closes 0.05 s later: no return yet.
    std::vector<bool> closes;
    std::size_t closed = s.audio.cues.hits().size();
    run(s.audio, 1.0, jumpThenKick, [&](const LumoAudio& a) {
      // The list grows when a hit closes. The whole run stays under 16 s, so no old hit drops out
      // at the same moment and hides the growth.
      if (a.cues.hits().size() > closed) closes.push_back(a.cues.isLumo);
      closed = a.cues.hits().size();
    });
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_FALSE(closes[0]);
    EXPECT_EQ(closes[1], before == 6.5);
  }
}

TEST(LumoAudioTest, Accents) {
  const auto countAccents = [](LumoAudio& audio, double seconds, const std::function<Mix(double)>& at) {
    int accents = 0;
    run(audio, seconds, at, [&](const LumoAudio& a) { accents += a.cues.isAccent; });
    return accents;
  };
  {
    SCOPED_TRACE("fewer than 8 hits in 16 s");
    LumoAudio audio;
    // A kick every 2 s gives 7 hits in 14 s, so the stronger kick after them has too few to be
    // compared with and is no accent.
    EXPECT_EQ(countAccents(audio, 14, kicks(0.6f, 2.0)), 0);
    EXPECT_EQ(countAccents(audio, 0.5, kicks(1.2f, 2.0)), 0);
  }
  {
    SCOPED_TRACE("equal hits");
    LumoAudio audio;
    EXPECT_EQ(countAccents(audio, 20, kicks(0.6f)), 0);
  }
  {
    SCOPED_TRACE("a stronger hit among held ones");
    LumoAudio audio;
    // Only builds up history, 12 kicks in 6 s, so the count is ignored. The half second that
    // follows holds a single stronger kick, hence exactly one accent.
    countAccents(audio, 6, kicks(0.6f));
    EXPECT_GE(audio.cues.hits().size(), 8u);
    EXPECT_EQ(countAccents(audio, 0.5, kicks(1.5f)), 1);
  }
}

TEST(LumoAudioTest, HugeSamplesCountAsSilence) {
  std::mt19937 generator(11);
  std::uniform_int_distribution<int> sign(0, 1);
  const auto huge = [&](float magnitude) {
    std::vector<float> samples(1024);
    for (float& s : samples) s = sign(generator) ? magnitude : -magnitude;
    return samples;
  };
  const auto music = kicks();
  // Two analysers run side by side, one fed huge blocks and the other silence in their place. Any
  // trace of a huge block in the averages would show up as a difference in the good seconds after
  // it.
  LumoAudio withHuge, withSilence;
  for (int i = 0; i < 900; ++i) {
    // Dividing by 60 gives the second, so seconds 2, 6, 10 and 14 of the 15 are replaced, with
    // music before each of them.
    const bool bad = (i / 60) % 4 == 2;  // one second in four
    const std::vector<float> good = block(music(i * frameStep));
    // Both magnitudes are finite floats whose squares are not: 1e20 squared is 1e40, above the
    // limit of about 3.4e38.
    const std::vector<float> replaced = bad ? huge(i % 2 ? 1e30f : 1e20f) : good;
    withHuge.update(replaced, rate, frameStep);
    withSilence.update(bad ? std::vector<float>(1024, 0.0f) : good, rate, frameStep);
    expectBounded(withHuge);
    ASSERT_EQ(withHuge.immediate, withSilence.immediate) << i;
    ASSERT_EQ(withHuge.attenuated, withSilence.attenuated) << i;
    ASSERT_EQ(withHuge.isBeat, withSilence.isBeat) << i;
    ASSERT_EQ(withHuge.cues.isAccent, withSilence.cues.isAccent) << i;
    ASSERT_EQ(withHuge.cues.isLumo, withSilence.cues.isLumo) << i;
    ASSERT_EQ(withHuge.cues.hasSteadyBeat(), withSilence.cues.hasSteadyBeat()) << i;
    ASSERT_EQ(withHuge.cues.awaitingLumo(), withSilence.cues.awaitingLumo()) << i;
    ASSERT_EQ(withHuge.longAverage(), withSilence.longAverage()) << i;
    // The spectrum is not compared with that of the silent run; it only has to stay finite.
    for (const float bin : withHuge.spectrum) ASSERT_TRUE(std::isfinite(bin)) << i;
  }
}

}  // namespace
}  // namespace ondrel
