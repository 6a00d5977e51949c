// What Lumora hears in the music: each frame's window of mono samples becomes a 512-bin spectrum,
// three band levels (bass, mid, treble), immediate and attenuated, each relative to a slow
// long-term average of its band, a beat flag, and the musical cues: whether the beat is steady,
// whether a hit is an accent, whether a breakdown waits for the bass to return, and whether it
// returns now.
//
// Plain values owned by the engine and updated once per frame on the main thread; nothing blocks
// or throws but std::bad_alloc. Every stored average, strength and level stays finite, whatever the
// samples hold: the stored spectrum shows a bin that is not finite as 0, and a band that meets such
// a bin, or whose energy is not finite, counts as silence for that update.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "OndrelCore/Visualizer/ClassicFFT.h"

namespace ondrel {

class LumoAudio;

// The cues of the music. The engine reads isAccent, isLumo, hasSteadyBeat() and awaitingLumo();
// the rest is the cue state, readable for tests and changed only by LumoAudio.
class LumoCues {
 public:
  struct Hit {
    double time = 0;
    float strength = 0;
  };
  struct OpenHit {
    double start = 0;
    float strength = 0;
    float bass = 0;
  };
  struct Loudness {
    double dt = 0;
    float level = 0;
  };

  bool isAccent = false;  // this update judged a hit an accent
  bool isLumo = false;    // this update detected a return

  // At least 4 hits in the last 8 s of cue time.
  bool hasSteadyBeat() const noexcept;
  // A breakdown waits for the bass to return.
  bool awaitingLumo() const noexcept { return sinceBreakdown_.has_value(); }

  double clock() const noexcept { return clock_; }
  const std::vector<Hit>& hits() const noexcept { return hits_; }
  const std::optional<OpenHit>& hit() const noexcept { return hit_; }
  float hitBass() const noexcept { return hitBass_; }
  float bassLevel() const noexcept { return bassLevel_; }
  double lowBass() const noexcept { return lowBass_; }
  const std::optional<double>& sinceBreakdown() const noexcept { return sinceBreakdown_; }
  const std::vector<Loudness>& loudness() const noexcept { return loudness_; }
  double sinceLumo() const noexcept { return sinceLumo_; }

 private:
  friend class LumoAudio;

  // True when the loudness has just risen sharply: the last second at least twice as loud as the
  // 5.5 s or more before it.
  bool followLoudness(double dt, float level);
  void followBreakdowns(double dt, float bassAverage);
  void closeHit(bool loud);

  double clock_ = 0;
  std::vector<Hit> hits_;  // closed hits of the last 16 s, oldest first
  std::optional<OpenHit> hit_;
  float hitBass_ = 0;    // the typical bass energy of hits
  float bassLevel_ = 0;  // the reference bass level for breakdowns; 0 = not yet known
  double lowBass_ = 0;   // seconds of low bass
  std::optional<double> sinceBreakdown_;  // seconds since the bass came back; present = awaited
  std::vector<Loudness> loudness_;        // at most 7 s, oldest first
  double sinceLumo_ = std::numeric_limits<double>::infinity();
  std::vector<float> sorted_;  // scratch for the accent test
};

class LumoAudio {
 public:
  struct Bands {
    float bass = 0;
    float mid = 0;
    float treb = 0;
    friend bool operator==(const Bands&, const Bands&) = default;
  };

  LumoAudio();

  // One frame: `samples` (normally 1024) at `sampleRate` Hz, `dt` seconds after the previous
  // update (used clamped to 0.001...0.25).
  void update(std::span<const float> samples, double sampleRate, double dt);

  // The first bins of bass, mid and treble and the end of treble: bass covers [0], [1]), mid
  // [1], [2]), treble [2], [3]). Bin 0 never counts. Converting the rate saturates.
  static std::array<std::int64_t, 4> bandLimits(double sampleRate) noexcept;

  Bands immediate;   // this update's energies over their long averages, 0...10
  Bands attenuated;  // the smoothed energies over the same averages, 0...10
  std::vector<float> spectrum;  // 512 magnitudes of the last window
  bool isBeat = false;
  LumoCues cues;

  // The analysis state, readable for tests.
  const Bands& energy() const noexcept { return energy_; }
  const Bands& average() const noexcept { return average_; }
  const Bands& longAverage() const noexcept { return longAverage_; }
  std::int64_t heard() const noexcept { return heard_; }
  double sinceBeat() const noexcept { return sinceBeat_; }

 private:
  ClassicFFT fft_;
  Bands energy_;
  Bands average_;
  Bands longAverage_;
  std::int64_t heard_ = 0;  // updates in which any band reached 0.000001
  double sinceBeat_ = std::numeric_limits<double>::infinity();
};

}  // namespace ondrel
