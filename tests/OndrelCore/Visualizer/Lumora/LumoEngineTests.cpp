/*
 * Checks the preset engine from the outside: which preset it shows, when it changes and how it
 * mixes two presets in one frame. The tests drive it through render() with host times they choose,
 * so clocks, blends and due times follow without waiting. Small presets with known colour, shift,
 * decay and gamma make a blend's progress readable from the finished LumoFrame. Choices come from
 * a seeded generator, so the tests either search for a seed with the wanted draw or compare
 * generator states to show whether a call drew at all. Calls to select(), next() and previous()
 * take effect at the time of the last render.
 */
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "tests/OndrelCore/Visualizer/Lumora/LumoAudioTestSupport.h"
#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"

namespace ondrel {
namespace {

const std::vector<float> silence(1024, 0.0f);

// A small preset: its own motion, one alpha and one additive shape in its own colour, no main wave.
LumoPreset testPreset(const std::string& name, LumoColor color, float dx = 0, float decay = 0.9f,
                      bool wrap = true, float gamma = 1, LumoPreset::FrameCallback frame = {}) {
  // Captures by copy, so the lambda doesn't depend on the arguments outliving this call.
  return LumoPreset(name, [=](LumoParams& p) {
    p.motion.dx = dx;
    p.decay = decay;
    p.wrap = wrap;
    p.composite.gamma = gamma;
    p.wave.enabled = false;
    LumoShape shape;
    shape.inner = shape.outer = color;
    p.shapes.push_back(shape);
    // The same shape goes in twice, so the preset adds 12 vertices to the alpha list and 12 to the
    // additive one.
    shape.additive = true;
    p.shapes.push_back(shape);
  }, std::move(frame));
}

std::vector<LumoPreset> testPresets(std::size_t count) {
  std::vector<LumoPreset> presets;
  for (std::size_t i = 0; i < count; ++i) presets.push_back(testPreset("P" + std::to_string(i), {1, 1, 1, 1}));
  return presets;
}

// An engine of a still red preset (0) and a green one shifting the picture by a quarter (1),
// whose blends take 1 s and use `pattern`: the seed is the first that draws it.
LumoEngine blendingEngine(LumoEngine::Pattern pattern) {
  // The loop has no upper bound: it ends only once a seed draws the wanted pattern.
  for (std::uint64_t seed = 0;; ++seed) {
    LumoEngine engine({testPreset("Still", {1, 0, 0, 1}, 0, 0.9f, true, 1),
                       testPreset("Shift", {0, 1, 0, 1}, 0.25f, 0.5f, false, 2)},
                      seed, 0);
    // With a 1 s blend starting at host time 100, a render at 100.365 is at t 0.365.
    engine.blendDuration = 1;
    engine.autoChange = false;
    // The first render fixes the engine's time origin, so it has to come before select() starts
    // the blend.
    engine.render(silence, 44100, 100, 64, 64);
    engine.select(1, true);
    if (engine.blend()->pattern == pattern) return engine;
  }
}

// The incoming preset's weight at each vertex: the still preset samples under the vertex, the
// shifting one a quarter to the left of it.
std::vector<float> weights(const LumoFrame& frame) {
  std::vector<float> w;
  for (std::size_t i = 0; i < frame.samples.size(); ++i) {
    // A sample lies at still - 0.25 * weight. For a vertex at x 0, still is 0.5, so a sample at
    // 0.375 gives weight 0.5.
    const float still = (LumoMesh::positions()[i].x + 1) / 2;
    w.push_back((still - frame.samples[i].x) / 0.25f);
  }
  return w;
}

TEST(LumoEngineTest, EachFrameStartsFromThePresetsParameters) {
  std::vector<float> seen;
  std::vector<LumoPreset> presets;
  // The callback overwrites decay with 0.1 but must read 0.9 again on the next frame. Its write
  // reaches the returned frame without leaking into the preset. `seen` is captured by reference
  // and so is declared before the engine.
  presets.push_back(testPreset("Writer", {1, 1, 1, 1}, 0, 0.9f, true, 1, [&](LumoParams& p, const LumoInputs&) {
    seen.push_back(p.decay);
    p.decay = 0.1f;
  }));
  LumoEngine engine(std::move(presets), 1, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.render(silence, 44100, i / 60.0, 64, 64).decay, 0.1f);
  EXPECT_EQ(seen, (std::vector<float>{0.9f, 0.9f, 0.9f}));
}

// A start index outside the list is clamped to its ends: 99 becomes 14 and -3 becomes 0. Without
// an index the engine takes the generator's first below(count), and an empty list throws.
TEST(LumoEngineTest, Construction) {
  EXPECT_EQ(LumoEngine(testPresets(15), 1, 99).current(), 14);
  EXPECT_EQ(LumoEngine(testPresets(15), 1, -3).current(), 0);
  EXPECT_EQ(LumoEngine(testPresets(15), 1, 6).current(), 6);
  for (const std::uint64_t seed : {0ull, 5ull, 123456789ull}) {
    SeededGenerator g{seed};
    EXPECT_EQ(LumoEngine(testPresets(15), seed).current(), static_cast<std::int64_t>(g.below(15)));
  }
  EXPECT_THROW(LumoEngine({}, 1), std::invalid_argument);
  const LumoEngine engine(testPresets(3), 1, 2);
  EXPECT_EQ(engine.currentName(), "P2");
  EXPECT_FALSE(engine.isBlending());
}

TEST(LumoEngineTest, HistoryAndChoice) {
  // The pairs are the number of presets and how many of the latest history entries next() must
  // avoid besides the current one. That excludes at most 7 of 15, or 3 of 4, so a choice is left.
  for (const auto& [count, avoided] : {std::pair<std::size_t, std::size_t>{15, 6}, {4, 2}}) {
    SCOPED_TRACE(count);
    LumoEngine engine(testPresets(count), 77, 0);
    for (int i = 0; i < 500; ++i) {
      std::set<std::int64_t> avoid = {engine.current()};
      const auto& h = engine.history();
      // The min keeps the unsigned subtraction from wrapping while the history is still shorter
      // than the avoided span.
      for (std::size_t k = h.size() - std::min(avoided, h.size()); k < h.size(); ++k) avoid.insert(h[k]);
      ASSERT_LT(avoid.size(), count);  // other presets remain
      engine.next(i % 2 == 0);
      ASSERT_EQ(avoid.count(engine.current()), 0u) << i;
    }
  }

  // next() trims the history to 50 entries, while select() below keeps all 60. Stepping to
  // (current + 1) % 15 makes every select a real change, since selecting the current preset would
  // add nothing.
  LumoEngine walker(testPresets(15), 3, 0);
  for (int i = 0; i < 60; ++i) walker.next(false);
  EXPECT_EQ(walker.history().size(), 50u);
  LumoEngine selector(testPresets(15), 3, 0);
  for (int i = 0; i < 60; ++i) selector.select((selector.current() + 1) % 15, false);
  EXPECT_EQ(selector.history().size(), 60u);

  // One preset: next restarts it.
  LumoEngine single(testPresets(1), 3, 0);
  single.render(silence, 44100, 0, 64, 64);
  single.render(silence, 44100, 5, 64, 64);
  // A blend is asked for, but there is no second preset to blend with, so only the start time
  // moves to 5, the time of the last render.
  single.next(true);
  EXPECT_EQ(single.current(), 0);
  EXPECT_FALSE(single.isBlending());
  EXPECT_EQ(single.presetStart(), 5);
}

// Selecting the current preset or an index outside the list must change nothing: no new start or
// due time, no history entry and no draw from the generator.
TEST(LumoEngineTest, SelectAndPrevious) {
  LumoEngine engine(testPresets(15), 9, 3);
  engine.render(silence, 44100, 0, 64, 64);
  engine.render(silence, 44100, 2, 64, 64);
  const double start = engine.presetStart(), due = engine.nextChange();
  // `auto` makes a copy here, so the later comparison is with the old state and not with the
  // engine's live generator.
  const auto rng = engine.rng();
  engine.select(3, true);
  engine.select(15, true);
  engine.select(-1, false);
  EXPECT_EQ(engine.presetStart(), start);
  EXPECT_EQ(engine.nextChange(), due);
  EXPECT_EQ(engine.rng(), rng);
  EXPECT_FALSE(engine.isBlending());
  EXPECT_TRUE(engine.history().empty());

  // A real change pushes the old preset, 3, onto the history and starts at the last render's time,
  // 2. The next change is drawn 20 to 35 s later, hence the range 22 to 37.
  engine.select(7, false);
  EXPECT_EQ(engine.current(), 7);
  EXPECT_EQ(engine.history(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(engine.presetStart(), 2);
  EXPECT_GE(engine.nextChange(), 22);
  EXPECT_LE(engine.nextChange(), 37);
  // previous() takes the entry off the history and doesn't push the preset it leaves, so going
  // back can't bounce between two presets. With the history empty, the second call does nothing
  // and draws nothing.
  engine.previous(true);
  EXPECT_EQ(engine.current(), 3);
  EXPECT_TRUE(engine.history().empty());
  EXPECT_TRUE(engine.isBlending());
  const auto rngAfter = engine.rng();
  engine.previous(true);
  EXPECT_EQ(engine.current(), 3);
  EXPECT_EQ(engine.rng(), rngAfter);
}

// Three clocks are checked. now() counts from the first render, whatever the host time was, and
// never runs backwards. The audio cues advance by a bounded step per frame. The time given to
// presets wraps after a day.
TEST(LumoEngineTest, Clock) {
  std::vector<LumoInputs> seen;
  std::vector<LumoPreset> presets;
  presets.push_back(testPreset("Clock", {1, 1, 1, 1}, 0, 0.9f, true, 1,
                               [&](LumoParams&, const LumoInputs& in) { seen.push_back(in); }));
  LumoEngine engine(std::move(presets), 1, 0);
  engine.render(silence, 44100, 500, 64, 64);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frame, 1);
  EXPECT_EQ(seen[0].presetTime, 0);
  EXPECT_EQ(seen[0].time, 0);
  // The first frame has no predecessor to measure from, so the cues advance by a nominal 1/60 s.
  EXPECT_DOUBLE_EQ(engine.audio().cues.clock(), 1.0 / 60);
  EXPECT_EQ(engine.now(), 0);

  engine.render(silence, 44100, 510, 64, 64);  // 10 s late
  EXPECT_EQ(engine.now(), 10);
  // now() follows the whole 10 s gap, but the cues' step is capped at 0.25 s.
  EXPECT_DOUBLE_EQ(engine.audio().cues.clock(), 1.0 / 60 + 0.25);
  EXPECT_EQ(seen[1].frame, 2);
  EXPECT_EQ(seen[1].presetTime, 10);

  engine.render(silence, 44100, 505, 64, 64);  // backwards
  EXPECT_EQ(engine.now(), 10);
  // With the host time going back, now() holds at 10 while the cues still move on by the least
  // step, 0.001 s.
  EXPECT_DOUBLE_EQ(engine.audio().cues.clock(), 1.0 / 60 + 0.25 + 0.001);

  // 86400.5 s after the first render, the presets' time has wrapped at 86400 and reads 0.5.
  engine.render(silence, 44100, 500 + 86400.5, 64, 64);
  EXPECT_NEAR(seen.back().time, 0.5f, 1e-3);
  EXPECT_EQ(seen.back().aspect, (LumoPoint{1, 1}));
}

TEST(LumoEngineTest, EvenBlendHalfway) {
  LumoEngine engine = blendingEngine(LumoEngine::Pattern::even);
  const LumoFrame frame = engine.render(silence, 44100, 100.5, 64, 64);
  ASSERT_TRUE(engine.isBlending());
  // smoothstep(0.5) is 0.5, and the even pattern gives that weight to all vertices alike.
  for (const float w : weights(frame)) ASSERT_NEAR(w, 0.5f, 1e-4);
  ASSERT_EQ(frame.alphaTriangles.size(), 2u * 12);
  ASSERT_EQ(frame.additiveTriangles.size(), 2u * 12);
  for (const auto* list : {&frame.alphaTriangles, &frame.additiveTriangles}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const LumoColor c = (*list)[i].color;
      EXPECT_EQ(c.alpha, 0.5f);
      // The outgoing (red) triangles first, the incoming (green) on top.
      EXPECT_EQ(c.red, i < 12 ? 1.0f : 0.0f) << i;
      EXPECT_EQ(c.green, i < 12 ? 0.0f : 1.0f) << i;
    }
  }
  // Numbers are mixed: decay (0.9 + 0.5) / 2 = 0.7 and gamma (1 + 2) / 2 = 1.5. A flag can't be
  // mixed, so wrap switches over at one moment.
  EXPECT_FLOAT_EQ(frame.decay, 0.7f);
  EXPECT_FLOAT_EQ(frame.composite.gamma, 1.5f);
  EXPECT_FALSE(frame.wrap);  // from t 0.5 on, the incoming preset's

  // A new engine is needed, because the first one's clock would not go back from 100.5 to 100.4.
  LumoEngine early = blendingEngine(LumoEngine::Pattern::even);
  EXPECT_TRUE(early.render(silence, 44100, 100.4, 64, 64).wrap);
}

TEST(LumoEngineTest, PatternsAtThreeTenths) {
  // smoothstep(0.365) is about 0.3.
  struct Case {
    LumoEngine::Pattern pattern;
    std::size_t first, last;  // vertices of weight 1 and of weight 0
  };
  // Vertices run row by row from the top left, 49 to a row and 37 rows, so the index is row * 49 +
  // column and the centre is row 18, column 24.
  const std::size_t centre = 18 * 49 + 24, topLeft = 0, topRight = 48, bottomLeft = 36 * 49, bottomRight = 1812;
  // Each case names a vertex the incoming preset has fully taken and one it hasn't reached.
  // Outward starts at the centre, sweep runs from left to right and wipe from top to bottom.
  for (const Case& c : {Case{LumoEngine::Pattern::outward, centre, topLeft},
                        Case{LumoEngine::Pattern::outward, centre, bottomRight},
                        Case{LumoEngine::Pattern::sweep, topLeft, topRight},
                        Case{LumoEngine::Pattern::sweep, bottomLeft, bottomRight},
                        Case{LumoEngine::Pattern::wipe, topLeft, bottomLeft},
                        Case{LumoEngine::Pattern::wipe, topRight, bottomRight}}) {
    LumoEngine engine = blendingEngine(c.pattern);
    const auto w = weights(engine.render(silence, 44100, 100.365, 64, 64));
    EXPECT_NEAR(w[c.first], 1, 1e-4) << static_cast<int>(c.pattern);
    EXPECT_NEAR(w[c.last], 0, 1e-4) << static_cast<int>(c.pattern);
  }
}

TEST(LumoEngineTest, BlendsEndAndGiveWay) {
  LumoEngine engine = blendingEngine(LumoEngine::Pattern::sweep);
  engine.render(silence, 44100, 100.99, 64, 64);
  EXPECT_TRUE(engine.isBlending());
  // The blend is over at exactly its duration, and this same frame already shows the incoming
  // preset alone: all weights 1 and 12 vertices where a blend has 24.
  const LumoFrame done = engine.render(silence, 44100, 101, 64, 64);
  EXPECT_FALSE(engine.isBlending());
  for (const float w : weights(done)) ASSERT_NEAR(w, 1, 1e-4);
  EXPECT_EQ(done.alphaTriangles.size(), 12u);

  LumoEngine three({testPreset("A", {1, 0, 0, 1}), testPreset("B", {0, 1, 0, 1}), testPreset("C", {0, 0, 1, 1})}, 4, 0);
  three.render(silence, 44100, 0, 64, 64);
  three.select(1, true);
  three.render(silence, 44100, 1, 64, 64);
  three.select(2, true);
  ASSERT_TRUE(three.isBlending());
  // A new blend starts from the current preset, B, and not from A. It keeps B's own start time, so
  // B's motion carries on while it fades out.
  EXPECT_EQ(three.blend()->from, 1);
  EXPECT_EQ(three.blend()->fromStart, 0);  // when B started
  EXPECT_EQ(three.blend()->start, 1);
  // A cut drops the running blend at once.
  three.select(0, false);
  EXPECT_FALSE(three.isBlending());
}

TEST(LumoEngineTest, DecisionTable) {
  using C = LumoEngine::Change;
  // One call to decide(): hardCuts is set on the engine and the other inputs fill a Moment.
  // `overdue` is negative before the due time. Rows come in near pairs around a threshold, such as
  // accents at 14 and 16 s elapsed or a steady beat overdue by 3 and by 5.
  struct Row {
    const char* name;
    bool hardCuts, steady, accent, lumo, beat, waiting;
    double elapsed, overdue;
    C expected;  // for accent draws: the result when the draw is below 0.08
    bool draws;
  };
  const std::vector<Row> rows = {
      {"quiet, not due", true, false, false, false, false, false, 5, -5, C::none, false},
      {"return after a fair run", true, false, false, true, false, false, 12, -5, C::cut, false},
      {"early return, due", true, false, false, true, false, false, 8, 1, C::blend, false},
      {"due, waiting", true, false, false, false, false, true, 25, 5, C::none, false},
      {"due, waited long enough", true, false, false, false, false, true, 45, 21, C::blend, false},
      {"due, not waiting", true, false, false, false, false, false, 25, 0, C::blend, false},
      {"accent after 15 s", true, true, true, false, false, false, 16, -5, C::cut, true},
      {"accent before 15 s", true, true, true, false, false, false, 14, -5, C::none, false},
      {"accent due and waiting", true, true, true, false, true, true, 30, 2, C::cut, true},
      {"steady beat, overdue 5", true, true, false, false, true, false, 30, 5, C::blend, false},
      {"steady beat, overdue 3", true, true, false, false, true, false, 30, 3, C::none, false},
      {"steady, no beat frame", true, true, false, false, false, false, 30, 10, C::none, false},
      {"steady, return", true, true, false, true, false, false, 12, -5, C::cut, false},
      {"steady, early return", true, true, false, true, false, false, 5, 10, C::none, false},
      {"steady beat, early return, waiting", true, true, false, true, true, true, 5, 5, C::none, false},
      {"soft: due", false, false, false, true, false, true, 25, 0, C::blend, false},
      {"soft: not due", false, false, true, true, false, false, 30, -1, C::none, false},
      {"soft: steady beat overdue 4", false, true, false, false, true, false, 30, 4, C::blend, false},
      {"soft: steady beat overdue 3", false, true, false, true, true, false, 30, 3, C::none, false},
      {"soft: steady no beat", false, true, false, false, false, false, 30, 10, C::none, false},
  };
  // Seeds whose next unit draw is below 0.08 and above it.
  std::uint64_t low = 0, high = 0;
  // 0 stands for "not found yet", so the search starts at 1. It stops once there is a seed on each
  // side of 0.08.
  for (std::uint64_t s = 1; low == 0 || high == 0; ++s) {
    SeededGenerator g{s};
    (g.unit() < 0.08 ? low : high) = s;
  }
  for (const Row& row : rows) {
    for (const std::uint64_t seed : {low, high}) {
      SCOPED_TRACE(::testing::Message() << row.name << " seed " << seed);
      // With a start index given, construction leaves the generator at its seed, so the first draw
      // is the one decide() makes.
      LumoEngine probe(testPresets(1), seed, 0);
      // The values are positional: five bools in a row would change places without a compile error
      // if the order differed from Moment's.
      const LumoEngine::Moment moment{row.steady, row.accent, row.lumo, row.beat, row.waiting, row.elapsed, row.overdue};
      probe.hardCuts = row.hardCuts;
      const C got = probe.decide(moment);
      const C expected = row.draws && seed == high ? C::none : row.expected;
      EXPECT_EQ(got, expected);
      // The generator advances only where an accent may cut.
      SeededGenerator drawn{seed};
      if (row.draws) drawn.unit();
      EXPECT_EQ(probe.rng(), drawn);
    }
  }
}

TEST(LumoEngineTest, FirstAutomaticChangeIsABlendWhenDue) {
  LumoEngine engine(testPresets(15), 21, 0);
  engine.hardCuts = false;
  engine.render(silence, 44100, 0, 64, 64);
  // The due time is read before the loop, since a change draws a new one.
  const double due = engine.nextChange();
  EXPECT_GE(due, 20);
  EXPECT_LE(due, 35);
  int frame = 1;
  double previousNow = 0;
  // The due time is at most 35 s, so the 40 s limit only ends the loop if no change comes. The
  // last two checks bracket the change: it falls on the first frame at or after the due time.
  while (engine.current() == 0 && frame < 60 * 40) {
    previousNow = engine.now();
    engine.render(silence, 44100, frame++ / 60.0, 64, 64);
  }
  EXPECT_NE(engine.current(), 0);
  EXPECT_TRUE(engine.isBlending());
  EXPECT_GE(engine.now(), due);
  EXPECT_LT(previousNow, due);
}

TEST(LumoEngineTest, WithoutAutoChangeOnlyTheOwnerChanges) {
  LumoEngine engine(testPresets(15), 21, 4);
  engine.autoChange = false;
  // One minute in steps of 0.1 s, well past the latest due time of 35 s.
  for (int frame = 0; frame < 60 * 60; frame += 6) engine.render(silence, 44100, frame / 60.0, 64, 64);
  EXPECT_EQ(engine.current(), 4);
  engine.next(false);
  EXPECT_NE(engine.current(), 4);
  engine.previous(false);
  EXPECT_EQ(engine.current(), 4);
  engine.select(9, true);
  EXPECT_EQ(engine.current(), 9);
}

TEST(LumoEngineTest, HugeSamplesDrawFiniteFrames) {
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> sign(0, 1);
  const auto music = lumotest::kicks();
  LumoEngine engine(LumoPresets::all(), 5, 0);
  for (int i = 0; i < 600; ++i) {
    std::vector<float> samples = lumotest::block(music(i * lumotest::frameStep));
    // Frames 30 to 59 of each 90 are replaced by huge samples, so the analysis must also cope with
    // going in and out of them. Squaring 1e20 or 1e30 overflows a float, which is how infinities
    // and NaNs could arise. The random signs come from a fixed seed, so the run repeats.
    if ((i / 30) % 3 == 1) {
      for (float& s : samples) s = (sign(generator) ? 1.0f : -1.0f) * (i % 2 ? 1e30f : 1e20f);
    }
    // Starting a blend every 40 frames, 15 in all, takes the bad input through several presets and
    // their blends.
    if (i % 40 == 0) engine.next(true);
    const LumoFrame frame = engine.render(samples, lumotest::rate, i * lumotest::frameStep, 1280, 720);
    lumotest::expectBounded(engine.audio());
    for (const LumoPoint p : frame.samples) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << i;
    for (const auto* list : {&frame.alphaTriangles, &frame.additiveTriangles}) {
      for (const LumoOverlayVertex& v : *list) {
        ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.color.alpha)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
