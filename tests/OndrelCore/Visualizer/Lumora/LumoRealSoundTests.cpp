// Lumora's analysis and engine over real sound: a 40-s track made by sox (80-ms kicks at 60 Hz
// every 0.5 s over a quiet 3 kHz tone, no kicks from 20 s to 24 s, written in 16 bits with sox's
// repeatable dither, whose noise floor keeps every band audible between the kicks as in recorded
// music), played by the real AudioPlayer on the virtual output. The windows that
// visualizerSamples(1024) gives every 1/60 s of virtual time are recorded once and then fed to
// every check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/FixtureCache.h"

namespace ondrel {
namespace {

constexpr double frameStep = 1.0 / 60;
// Has to match the rate the track is written at, or the analysis would place its bands at the
// wrong frequencies.
constexpr double rate = 44100;

// Holds the recorded windows for the tests of this suite. They are made once, because playing the
// whole track again for every test would repeat the same work, and the tests only read them, each
// with an analyser or engine of its own.
class LumoRealSoundTest : public ::testing::Test {
 protected:
  static std::vector<std::vector<float>>* windows;

  static void SetUpTestSuite() {
    const auto dir = testing::makeTempFolder("lumora-track");
    // The parts are made in a folder of the command's own; the track is made once per build tree.
    const std::string d = "\"$parts\"/";
    // One kick and its pause last 0.08 + 0.42 = 0.5 s. "repeat 39" gives 40 of them, 20 s; the gap
    // adds 4 s, and "repeat 31" gives 32 more, 16 s, which makes 40 s like the tone. The result of
    // the sox chain is kept in "made", so that deleting the parts afterwards doesn't hide a
    // failure.
    const std::string commands =
        "parts=$(mktemp -d) && "
        "sox -n -r 44100 -c 1 " + d + "kick.wav synth 0.08 sine 60 vol 0.8 pad 0 0.42 && "
        "sox " + d + "kick.wav " + d + "first.wav repeat 39 && "
        "sox -n -r 44100 -c 1 " + d + "gap.wav trim 0 4 && "
        "sox " + d + "kick.wav " + d + "second.wav repeat 31 && "
        "sox " + d + "first.wav " + d + "gap.wav " + d + "second.wav " + d + "kicks.wav && "
        "sox -n -r 44100 -c 1 " + d + "tone.wav synth 40 sine 3000 vol 0.05 && "
        "sox -R -m -v 1 " + d + "tone.wav -v 1 " + d + "kicks.wav -c 2 -b 16 '{out}'; "
        "made=$?; rm -rf \"$parts\"; exit $made";
    ASSERT_TRUE(fixtures::makeOnce(commands, dir / "track.wav"));

    TestMainQueue queue;
    auto output = std::make_shared<audio::VirtualOutput>();
    auto player = AudioPlayer::make(output);
    bool loaded = false;
    // The coroutine gets what it needs as parameters, not captures: parameters are copied into its
    // frame, while captures would die with the temporary lambda at the end of this statement. The
    // flag is passed by pointer and so must outlive the load, which the queue run below completes.
    startDetached([](std::shared_ptr<AudioPlayer> p, URL url, bool* done) -> Task<void> {
      co_await p->load(url);
      *done = true;
    }(player, URL::fileURL((dir / "track.wav").string()), &loaded));
    queue.runUntilIdle();
    ASSERT_TRUE(loaded);
    player->play();
    windows = new std::vector<std::vector<float>>();
    for (int frame = 0; frame < 40 * 60; ++frame) {
      // The output moves first, then the queue handles what that caused, and only then is the
      // window read. One step is 735 samples at 44100 Hz, less than the 1024 asked for.
      output->advance(frameStep);
      queue.advance(frameStep);
      windows->push_back(player->visualizerSamples(1024));
    }
    player->stop();
    queue.runUntilIdle();
    // The folder goes only after the player has stopped and its remaining work has run.
    std::filesystem::remove_all(dir);
  }
  static void TearDownTestSuite() {
    delete windows;
    windows = nullptr;
  }
};
std::vector<std::vector<float>>* LumoRealSoundTest::windows = nullptr;

TEST_F(LumoRealSoundTest, CuesOfTheTrack) {
  ASSERT_EQ(windows->size(), 2400u);
  LumoAudio audio;
  std::optional<double> steadyFrom;
  std::vector<double> closes, lumos, accents;
  bool awaitedInGap = false;
  for (std::size_t i = 0; i < windows->size(); ++i) {
    // Read before the update, because a hit counts as closed when it was open before this window
    // and is gone after it.
    const bool wasOpen = audio.cues.hit().has_value();
    audio.update((*windows)[i], rate, frameStep);
    // The time at the end of the window's step, so the first window is at 1/60 s, not 0.
    const double t = static_cast<double>(i + 1) * frameStep;
    for (const float v : {audio.immediate.bass, audio.immediate.mid, audio.immediate.treb,
                          audio.attenuated.bass, audio.attenuated.mid, audio.attenuated.treb}) {
      // Written as a range check so that a NaN fails too.
      ASSERT_TRUE(v >= 0 && v <= 10) << t;
    }
    if (wasOpen && !audio.cues.hit()) closes.push_back(t);
    if (audio.cues.isLumo) lumos.push_back(t);
    if (audio.cues.isAccent) accents.push_back(t);
    // The close of this very frame is already counted here, so the beat must be steady from the
    // fourth close on, in every frame up to 20 s, and in none before it. Once the kicks stop,
    // nothing is demanded either way.
    if (closes.size() >= 4 && t < 20) {
      if (!steadyFrom) steadyFrom = t;
      ASSERT_TRUE(audio.cues.hasSteadyBeat()) << t;
    } else if (closes.size() < 4) {
      EXPECT_FALSE(audio.cues.hasSteadyBeat()) << t;
    }
    // One frame of waiting within the gap is enough. The first half second is left out, as the
    // last kick only started at 19.5 s.
    if (t > 20.5 && t < 24) awaitedInGap = awaitedInGap || audio.cues.awaitingLumo();
  }
  ASSERT_TRUE(steadyFrom.has_value());
  // Kicks start at 0, 0.5, 1 and 1.5 s, so the fourth hit has to close within its own half second.
  EXPECT_LT(*steadyFrom, 2.0);
  EXPECT_TRUE(awaitedInGap);
  // The first hit closed after the kicks return is the one return.
  double firstCloseAfterGap = 0;
  for (const double c : closes) {
    if (c > 24) {
      firstCloseAfterGap = c;
      break;
    }
  }
  // Exact comparison works because both lists store the same t. It also rules out a second return
  // anywhere in the track.
  EXPECT_EQ(lumos, (std::vector<double>{firstCloseAfterGap}));
  for (const double a : accents) EXPECT_GT(a, 20) << a;
}

// What one frame decided, in a form two runs can be compared by. The defaulted equality covers
// every field, so a new one is compared automatically.
struct FrameRecord {
  std::int64_t current;
  bool blending;
  std::optional<LumoEngine::Pattern> pattern;
  bool beat, accent, lumo, steady, awaiting;
  friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

std::vector<FrameRecord> runEngine(LumoEngine& engine, const std::vector<std::vector<float>>& windows) {
  std::vector<FrameRecord> records;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    engine.render(windows[i], rate, static_cast<double>(i) * frameStep, 1600, 900);
    const auto& a = engine.audio();
    // There is no blend to ask for a pattern outside a transition, so the pattern is left empty
    // then.
    records.push_back({engine.current(), engine.isBlending(),
                       engine.blend() ? std::optional(engine.blend()->pattern) : std::nullopt, a.isBeat,
                       a.cues.isAccent, a.cues.isLumo, a.cues.hasSteadyBeat(), a.cues.awaitingLumo()});
  }
  return records;
}

TEST_F(LumoRealSoundTest, OneCutWhereTheBassReturns) {
  LumoEngine engine(LumoPresets::all(), 42);
  const std::int64_t first = engine.current();
  std::vector<std::size_t> changes;
  double elapsedBefore = 0;
  for (std::size_t i = 0; i < windows->size(); ++i) {
    const std::int64_t before = engine.current();
    // Taken before rendering, since a change of preset during the call would restart the count.
    const double runFor = engine.now() - engine.presetStart();
    engine.render((*windows)[i], rate, static_cast<double>(i) * frameStep, 1600, 900);
    if (engine.current() != before) {
      changes.push_back(i);
      elapsedBefore = runFor;
      EXPECT_TRUE(engine.audio().cues.isLumo);
      // The change has to be a hard cut on the returning bass, not the start of a blend.
      EXPECT_FALSE(engine.isBlending());
    }
  }
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_GT(static_cast<double>(changes[0]) * frameStep, 24);
  EXPECT_GT(elapsedBefore, 10);
  EXPECT_NE(engine.current(), first);

  // Two fresh engines with the same seed must agree in every frame. The one above can't be reused,
  // as it has already been through the track.
  LumoEngine again(LumoPresets::all(), 42);
  LumoEngine once(LumoPresets::all(), 42);
  EXPECT_EQ(runEngine(again, *windows), runEngine(once, *windows));
}

TEST_F(LumoRealSoundTest, EveryPresetDrawsFiniteFrames) {
  const auto finite = [](float x) { return std::isfinite(x); };
  for (std::int64_t p = 0; p < static_cast<std::int64_t>(LumoPresets::all().size()); ++p) {
    SCOPED_TRACE(LumoPresets::all()[static_cast<std::size_t>(p)].name());
    LumoEngine engine(LumoPresets::all(), 7, p);
    // Keeps the engine on one preset, so the name in the trace stays right for the whole track.
    engine.autoChange = false;
    // Every third window, 800 per preset, keeps the run short; the times passed still follow the
    // track.
    for (std::size_t i = 0; i < windows->size(); i += 3) {
      const LumoFrame frame = engine.render((*windows)[i], rate, static_cast<double>(i) * frameStep, 1600, 900);
      const LumoAudio& a = engine.audio();
      for (const float v : {a.immediate.bass, a.immediate.mid, a.immediate.treb, a.attenuated.bass,
                            a.attenuated.mid, a.attenuated.treb}) {
        ASSERT_TRUE(v >= 0 && v <= 10) << i;
      }
      ASSERT_EQ(frame.samples.size(), 1813u);
      for (const LumoPoint s : frame.samples) ASSERT_TRUE(finite(s.x) && finite(s.y)) << i;
      ASSERT_TRUE(finite(frame.decay) && finite(frame.composite.gamma) && finite(frame.composite.echoAlpha) &&
                  finite(frame.composite.echoZoom) && finite(frame.composite.solarize));
      for (const auto* list : {&frame.alphaTriangles, &frame.additiveTriangles}) {
        for (const LumoOverlayVertex& v : *list) {
          ASSERT_TRUE(finite(v.position.x) && finite(v.position.y) && finite(v.color.alpha) &&
                      finite(v.color.red) && finite(v.uv.x) && finite(v.uv.y))
              << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
