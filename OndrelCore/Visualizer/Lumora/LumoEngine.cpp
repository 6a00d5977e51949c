/*
 * Chooses which preset plays and builds one frame of geometry from it. render() advances the
 * clock, feeds the audio analysis, lets decide() turn the fresh cues into a change, and then
 * evaluates the current preset, mixed with the outgoing one while a blend runs. next(), previous()
 * and select() differ in how they pick a preset and treat the history, but all switch through
 * start(), which resets the timers. The random draws share one generator, so an added, removed or
 * reordered draw alters the later choices for the same seed.
 */
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"
#include "OndrelCore/Visualizer/Lumora/LumoTessellator.h"

namespace ondrel {

namespace {

constexpr std::size_t historyLimit = 50;
// Limits only the drawn waves; the audio analysis gets the whole window.
constexpr std::size_t waveSampleCount = 512;

// How far the incoming preset has taken over the vertex at clip position (x, y), at blend
// fraction t.
float blendWeight(LumoEngine::Pattern pattern, float t, float x, float y) noexcept {
  if (!(t > 0)) return 0;
  if (!(t < 1)) return std::min(1.0f, t);
  float d = 0;
  switch (pattern) {
    case LumoEngine::Pattern::even:
      return t;
    case LumoEngine::Pattern::outward:
      d = std::sqrt(x * x + y * y) / 1.4142135f;
      break;
    case LumoEngine::Pattern::sweep:
      d = (x + 1) / 2;
      break;
    case LumoEngine::Pattern::wipe:
      d = (1 - y) / 2;
      break;
  }
  // The takeover is a soft edge 0.3 wide that moves through d from 0 to 1. At t = 0.5, vertices up
  // to d = 0.35 have changed fully, those from 0.65 on not at all, and d = 0.5 is half way. The
  // factor 1.3 lets the edge clear d = 1 by t = 1.
  return std::clamp((1.3f * t - d) / 0.3f, 0.0f, 1.0f);
}

}  // namespace

LumoEngine::LumoEngine(std::vector<LumoPreset> presets, std::uint64_t seed,
                       std::optional<std::int64_t> current)
    : presets_(std::move(presets)), rng_{seed} {
  // Must come first: with no presets there is no index to draw or clamp to.
  if (presets_.empty()) throw std::invalid_argument("LumoEngine needs at least one preset");
  const auto count = static_cast<std::int64_t>(presets_.size());
  if (!current) {
    current_ = static_cast<std::int64_t>(rng_.below(static_cast<std::uint64_t>(count)));
  } else {
    current_ = std::clamp<std::int64_t>(*current, 0, count - 1);
  }
}

const std::string& LumoEngine::currentName() const noexcept {
  return presets_[static_cast<std::size_t>(current_)].name();
}

// The index must be valid, as it is not checked here. The blend has to record current_ and
// presetStart_ before they are overwritten. A blend already under way is replaced, so its outgoing
// preset disappears at once.
void LumoEngine::start(std::int64_t index, bool blend) {
  if (blend && index != current_) {
    blend_ = Blend{current_, presetStart_, now_, allPatterns[static_cast<std::size_t>(rng_.below(4))]};
  } else {
    blend_.reset();
  }
  current_ = index;
  presetStart_ = now_;
  nextChange_ = now_ + rng_.inClosedRange(presetDuration.lower, presetDuration.upper);
}

void LumoEngine::next(bool blend) {
  const auto count = static_cast<std::int64_t>(presets_.size());
  // With 5 presets the last 2 history entries are avoided, with 12 or more the last 6.
  const auto recent = static_cast<std::size_t>(std::min<std::int64_t>(count / 2, 6));
  const auto avoided = [&](std::int64_t index) {
    if (index == current_) return true;
    const std::size_t from = history_.size() - std::min(recent, history_.size());
    return std::find(history_.begin() + static_cast<std::ptrdiff_t>(from), history_.end(), index) !=
           history_.end();
  };
  std::vector<std::int64_t> candidates;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!avoided(i)) candidates.push_back(i);
  }
  // With two presets, the current one and the last one played can rule out everything. The history
  // is then ignored, but the current preset stays excluded; a single preset simply restarts.
  if (candidates.empty()) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (i != current_) candidates.push_back(i);
    }
  }
  const std::int64_t pick =
      candidates.empty() ? current_
                         : candidates[static_cast<std::size_t>(rng_.below(candidates.size()))];
  history_.push_back(current_);
  if (history_.size() > historyLimit) history_.erase(history_.begin());
  start(pick, blend);
}

// The preset being left is not recorded, so repeated calls walk further back instead of
// alternating between two presets.
void LumoEngine::previous(bool blend) {
  if (history_.empty()) return;
  const std::int64_t back = history_.back();
  history_.pop_back();
  start(back, blend);
}

void LumoEngine::select(std::int64_t index, bool blend) {
  if (index < 0 || index >= static_cast<std::int64_t>(presets_.size()) || index == current_) return;
  history_.push_back(current_);
  start(index, blend);
}

LumoEngine::Change LumoEngine::decide(const Moment& m) {
  const bool due = m.overdue >= 0;
  const double least = presetDuration.lower;
  // Without hard cuts, a due change goes ahead at once on an accent or when there is no steady
  // beat. Over a steady beat it holds out for an accent, and after accentWait seconds settles for
  // an ordinary beat.
  if (!hardCuts) {
    if (!m.hasSteadyBeat || m.isAccent) return due ? Change::blend : Change::none;
    return m.isBeat && due && m.overdue >= accentWait ? Change::blend : Change::none;
  }

  // The steps are tried from strongest to weakest reason, each falling through to a later one when
  // its condition fails. flag tells whether this moment suits a due change.
  enum class Step { toReturn, toDue, toAccent, none };
  Step step = Step::none;
  bool flag = false;
  if (!m.hasSteadyBeat || m.isAccent) {
    flag = true;
    step = m.isLumo ? Step::toReturn : due ? Step::toDue : Step::toAccent;
  } else if (m.isBeat) {
    flag = m.overdue >= accentWait;
    step = m.isLumo ? Step::toReturn : (due && flag) ? Step::toDue : Step::none;
  } else if (m.isLumo) {
    step = Step::toReturn;
  }

  if (step == Step::toReturn) {
    // A return cuts at once once the preset has had a fair run.
    if (m.elapsed > 0.5 * least) return Change::cut;
    step = (due && flag) ? Step::toDue : Step::toAccent;
  }
  if (step == Step::toDue) {
    // A due change waits for an awaited return, but not for ever.
    if (!m.awaitingLumo || m.overdue >= lumoWait) return Change::blend;
    step = Step::toAccent;
  }
  // With a lower duration of 20 s, an accent can cut after 15 s and a return after 10 s. The
  // random draw is made only when the other conditions hold.
  if (step == Step::toAccent && m.isAccent && m.elapsed > 0.75 * least) {
    if (rng_.unit() < 0.08) return Change::cut;
  }
  return Change::none;
}

void LumoEngine::drawOverlays(LumoTessellator& t, const LumoParams& params, const LumoInputs& inputs,
                              std::span<const float> waveSamples) const {
  for (const LumoShape& shape : params.shapes) t.shape(shape);
  for (const LumoCustomWave& wave : params.waves) t.customWave(wave, waveSamples, audio_.spectrum, inputs);
  t.wave(params.wave, waveSamples, inputs.time);
  if (params.darkenCenter) t.shape(LumoParams::centreDisc());
  t.borders(params.outerBorder, params.innerBorder);
}

LumoFrame LumoEngine::render(std::span<const float> samples, double sampleRate, double time,
                             std::int64_t width, std::int64_t height) {
  // The first call defines time zero and draws the first change time afresh, replacing one set by
  // an earlier start().
  if (!startTime_) {
    nextChange_ = rng_.inClosedRange(presetDuration.lower, presetDuration.upper);
    startTime_ = time;
  }
  // The clock never runs backwards, even if `time` does. After a 10 s stall now_ jumps by 10 s
  // while dt stops at 0.25, so preset timers count the stall but the audio smoothing hardly does.
  const double n = std::max(now_, time - *startTime_);
  const double dt = frameCount_ == 0 ? 1.0 / 60 : std::min(0.25, std::max(0.001, n - now_));
  now_ = n;
  frameCount_ += 1;
  fps_ = 0.9f * fps_ + 0.1f * (1.0f / static_cast<float>(dt));

  // Must precede decide(), which needs this frame's cues, and the overlays, which draw this
  // frame's spectrum.
  audio_.update(samples, sampleRate, dt);

  if (autoChange) {
    const Moment moment{audio_.cues.hasSteadyBeat(), audio_.cues.isAccent, audio_.cues.isLumo,
                        audio_.isBeat, audio_.cues.awaitingLumo(), now_ - presetStart_,
                        now_ - nextChange_};
    switch (decide(moment)) {
      case Change::none:
        break;
      case Change::blend:
        next(true);
        break;
      case Change::cut:
        next(false);
        break;
    }
  }

  const std::span<const float> waveSamples =
      samples.size() > waveSampleCount ? samples.last(waveSampleCount) : samples;

  LumoInputs inputs;
  // Wrapped once a day, because a float holding ever larger seconds would lose the fine steps that
  // smooth motion needs.
  inputs.time = static_cast<float>(std::fmod(now_, 86400.0));
  inputs.frame = frameCount_;
  inputs.fps = fps_;
  inputs.presetTime = static_cast<float>(now_ - presetStart_);
  inputs.bass = audio_.immediate.bass;
  inputs.mid = audio_.immediate.mid;
  inputs.treb = audio_.immediate.treb;
  inputs.bassAtt = audio_.attenuated.bass;
  inputs.midAtt = audio_.attenuated.mid;
  inputs.trebAtt = audio_.attenuated.treb;
  inputs.aspect = LumoMesh::aspect(width, height);

  const LumoPreset& preset = presets_[static_cast<std::size_t>(current_)];
  // A copy, so that what the frame function changes lasts for this frame only and the preset keeps
  // its starting values.
  LumoParams params = preset.params;
  if (preset.frame) preset.frame(params, inputs);

  LumoFrame frame;
  frame.samples = LumoMesh::samples(preset, params, inputs);
  frame.decay = params.decay;
  frame.wrap = params.wrap;
  frame.composite = params.composite;

  const auto w = static_cast<float>(std::max<std::int64_t>(width, 1));
  const auto h = static_cast<float>(std::max<std::int64_t>(height, 1));
  float t = 1;
  float t0 = 1;
  // A finished blend is dropped before the second test, which leaves t at 1 and skips the outgoing
  // preset. A blend begun in this frame has t0 = 0, so the picture still starts out entirely as
  // the old preset.
  if (blend_) {
    t0 = static_cast<float>((now_ - blend_->start) / blendDuration);
    if (t0 >= 1) blend_.reset();
  }
  if (blend_) {
    // Eases in and out: a quarter of the way through, t is only 0.15625.
    t = t0 * t0 * (3 - 2 * t0);
    const LumoPreset& outgoing = presets_[static_cast<std::size_t>(blend_->from)];
    LumoInputs outgoingInputs = inputs;
    // The outgoing preset keeps counting from its own start, so its motion does not jump when the
    // blend begins.
    outgoingInputs.presetTime = static_cast<float>(now_ - blend_->fromStart);
    LumoParams outgoingParams = outgoing.params;
    if (outgoing.frame) outgoing.frame(outgoingParams, outgoingInputs);
    const std::vector<LumoPoint> outgoingMesh = LumoMesh::samples(outgoing, outgoingParams, outgoingInputs);

    const std::vector<LumoPoint>& grid = LumoMesh::positions();
    // Relies on both meshes and the grid listing the same vertices in the same order. The pattern
    // shapes only this mesh; decay, composite and overlays follow t evenly.
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
      const float weight = blendWeight(blend_->pattern, t, grid[i].x, grid[i].y);
      LumoPoint& s = frame.samples[i];
      const LumoPoint f = outgoingMesh[i];
      s = {f.x + weight * (s.x - f.x), f.y + weight * (s.y - f.y)};
    }
    frame.decay = outgoingParams.decay + (params.decay - outgoingParams.decay) * t;
    // A choice that is not interpolated, so it switches half way.
    frame.wrap = t < 0.5f ? outgoingParams.wrap : params.wrap;
    frame.composite = outgoingParams.composite.mixed(params.composite, t);

    LumoTessellator fading(w, h, inputs.aspect, 1 - t);
    drawOverlays(fading, outgoingParams, outgoingInputs, waveSamples);
    frame.alphaTriangles = std::move(fading.alphaTriangles);
    frame.additiveTriangles = std::move(fading.additiveTriangles);
  }

  LumoTessellator incoming(w, h, inputs.aspect, t);
  drawOverlays(incoming, params, inputs, waveSamples);
  // The outgoing preset's triangles first, so that the incoming preset lies on top.
  const auto append = [](std::vector<LumoOverlayVertex>& to, std::vector<LumoOverlayVertex>& from) {
    // Without a blend the frame's lists are still empty, and the triangles are moved rather than
    // copied.
    if (to.empty()) {
      to = std::move(from);
    } else {
      to.insert(to.end(), from.begin(), from.end());
    }
  };
  append(frame.alphaTriangles, incoming.alphaTriangles);
  append(frame.additiveTriangles, incoming.additiveTriangles);
  return frame;
}

}  // namespace ondrel
