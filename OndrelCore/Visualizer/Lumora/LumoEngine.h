// The heart of Lumora: turns each frame's window of samples into one LumoFrame for the renderer.
// Per frame it advances its clock, analyses the sound, decides from the musical cues whether to
// change presets (by a blend or a cut), runs the current preset's callbacks, warps the mesh,
// cross-fades with the outgoing preset while a blend lasts and collects the overlay triangles.
// A seeded generator makes the sequence of presets and blend patterns repeatable.
//
// A value owned by the visualizer view and used on the main thread only; render() runs the
// presets' callbacks synchronously. Nothing blocks; nothing throws but std::bad_alloc, and the
// constructor's std::invalid_argument for an empty preset list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/SeededGenerator.h"
#include "OndrelCore/Visualizer/Lumora/LumoAudio.h"
#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

namespace ondrel {

class LumoTessellator;

class LumoEngine {
 public:
  using SplitMix64 = SeededGenerator;

  // How the incoming preset takes over the picture during a blend.
  enum class Pattern { even, outward, sweep, wipe };
  static constexpr std::array<Pattern, 4> allPatterns = {Pattern::even, Pattern::outward,
                                                         Pattern::sweep, Pattern::wipe};

  struct Blend {
    std::int64_t from = 0;  // the outgoing preset
    double fromStart = 0;   // engine time at which it had started
    double start = 0;       // engine time at which the blend began
    Pattern pattern = Pattern::even;
    friend bool operator==(const Blend&, const Blend&) = default;
  };

  // Seconds, both bounds finite.
  struct Duration {
    double lower = 20;
    double upper = 35;
  };

  // What the automatic change does on one frame.
  enum class Change { none, blend, cut };
  // The cue and clock values the automatic change decides from.
  struct Moment {
    bool hasSteadyBeat = false;
    bool isAccent = false;
    bool isLumo = false;
    bool isBeat = false;
    bool awaitingLumo = false;
    double elapsed = 0;  // seconds the current preset has run
    double overdue = 0;  // seconds past the due time (due when >= 0)
  };

  // `presets` must not be empty. Without `current` the first preset is a seeded draw; a given one
  // is clamped to the list.
  LumoEngine(std::vector<LumoPreset> presets, std::uint64_t seed,
             std::optional<std::int64_t> current = std::nullopt);

  const std::vector<LumoPreset>& presets() const noexcept { return presets_; }
  std::int64_t current() const noexcept { return current_; }
  const std::string& currentName() const noexcept;
  bool isBlending() const noexcept { return blend_.has_value(); }
  const LumoAudio& audio() const noexcept { return audio_; }

  // The owner's settings, changeable at any time.
  bool autoChange = true;
  Duration presetDuration;  // how long a preset runs before a change is due
  double accentWait = 4;    // while the beat is steady, how long past due a change waits for a beat
  double lumoWait = 20;     // how long past due a change waits for an awaited return
  double blendDuration = 2.7;  // above 0
  bool hardCuts = true;     // cues may cut at once, and changes wait for awaited returns

  // Changes to a preset drawn at random, avoiding the current one and the most recent ones.
  void next(bool blend);
  // Returns to the most recently left preset; nothing when there is none.
  void previous(bool blend);
  // Nothing when `index` is out of range or current.
  void select(std::int64_t index, bool blend);

  // One frame: the window of mono samples (normally 1024) at `sampleRate`, a monotonic `time` in
  // seconds, and the drawable's size in pixels. Never allocates per vertex.
  LumoFrame render(std::span<const float> samples, double sampleRate, double time, std::int64_t width,
                   std::int64_t height);

  // The automatic change's decision for one frame. Draws from the generator only when an accent
  // may cut.
  Change decide(const Moment& moment);

  // The private state, readable for tests.
  const std::optional<Blend>& blend() const noexcept { return blend_; }
  double presetStart() const noexcept { return presetStart_; }
  double nextChange() const noexcept { return nextChange_; }
  const std::vector<std::int64_t>& history() const noexcept { return history_; }
  const SplitMix64& rng() const noexcept { return rng_; }
  double now() const noexcept { return now_; }
  std::int64_t frameCount() const noexcept { return frameCount_; }
  float fps() const noexcept { return fps_; }

 private:
  void start(std::int64_t index, bool blend);
  // The overlays of one preset in their fixed order: shapes, custom waves, the main wave, the
  // centre disc, the borders.
  void drawOverlays(LumoTessellator& tessellator, const LumoParams& params, const LumoInputs& inputs,
                    std::span<const float> waveSamples) const;

  std::vector<LumoPreset> presets_;
  std::int64_t current_ = 0;
  LumoAudio audio_;
  std::optional<Blend> blend_;
  double presetStart_ = 0;
  double nextChange_ = 0;
  std::vector<std::int64_t> history_;  // the presets left behind, newest last
  SplitMix64 rng_;
  std::optional<double> startTime_;
  double now_ = 0;  // engine seconds since the first frame; never decreases
  std::int64_t frameCount_ = 0;
  float fps_ = 60;
};

}  // namespace ondrel
