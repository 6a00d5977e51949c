/*
 * Turns a window of samples into band levels, a beat flag and musical cues. update() drives it
 * all: it averages the spectrum into three bands, sets each against its own long average and takes
 * the beat from the bass. It then works directly on the private state of LumoCues, where the order
 * matters: closeHit() runs last because it uses the results of followLoudness() and
 * followBreakdowns(). A silent update still advances the clocks but leaves before those three.
 */
#include "OndrelCore/Visualizer/Lumora/LumoAudio.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

namespace {

constexpr float audible = 0.000001f;

float& band(LumoAudio::Bands& bands, std::size_t i) noexcept {
  return i == 0 ? bands.bass : i == 1 ? bands.mid : bands.treb;
}

}  // namespace

bool LumoCues::hasSteadyBeat() const noexcept {
  int recent = 0;
  for (const Hit& h : hits_) {
    if (clock_ - h.time <= 8) ++recent;
  }
  return recent >= 4;
}

// Silent updates do not get here, so pauses take up no time in the window. If the older part
// averages 0.1, the last second must average at least 0.2.
bool LumoCues::followLoudness(double dt, float level) {
  loudness_.push_back({dt, level});
  double total = 0;
  double recentTime = 0, olderTime = 0;
  float recentSum = 0, olderSum = 0;
  for (auto it = loudness_.rbegin(); it != loudness_.rend(); ++it) {
    total += it->dt;
    const float product = static_cast<float>(it->dt) * it->level;
    if (total <= 1) {
      recentTime += it->dt;
      recentSum += product;
    } else {
      olderTime += it->dt;
      olderSum += product;
    }
  }
  std::size_t drop = 0;
  while (total > 7 && drop < loudness_.size()) total -= loudness_[drop++].dt;
  loudness_.erase(loudness_.begin(), loudness_.begin() + static_cast<std::ptrdiff_t>(drop));
  return recentTime > 0 && olderTime >= 5.5 && olderSum > 0 &&
         recentSum / recentTime >= 2 * olderSum / olderTime;
}

void LumoCues::followBreakdowns(double dt, float bassAverage) {
  if (bassLevel_ == 0) bassLevel_ = bassAverage;
  if (bassAverage < 0.35f * bassLevel_) {
    lowBass_ += dt;
    // Set back to 0 on each low update, so the 16 s limit below starts only when the bass is back.
    if (lowBass_ >= 2.5) sinceBreakdown_ = 0.0;
    if (lowBass_ > 45) {
      // The quiet part has lasted so long that it is the music now.
      sinceBreakdown_.reset();
      bassLevel_ = bassAverage;
      hitBass_ = 0;
    }
    return;
  }
  lowBass_ = 0;
  // The reference stands still while a return is awaited; otherwise it would drift towards the
  // breakdown's own level.
  if (!sinceBreakdown_) {
    const float d = std::pow(0.98f, static_cast<float>(14 * dt));
    bassLevel_ = bassAverage * (1 - d) + bassLevel_ * d;
  } else {
    *sinceBreakdown_ += dt;
    if (*sinceBreakdown_ > 16) sinceBreakdown_.reset();
  }
}

void LumoCues::closeHit(bool loud) {
  const OpenHit closed = *hit_;
  hit_.reset();

  // The hit is ranked against earlier ones only, as it is added afterwards. With 8 of them it must
  // exceed sorted_[6] and 1.25 times sorted_[4].
  sorted_.clear();
  for (const Hit& h : hits_) sorted_.push_back(h.strength);
  std::sort(sorted_.begin(), sorted_.end());
  const std::size_t n = sorted_.size();
  isAccent = n >= 8 && closed.strength > sorted_[85 * n / 100] && closed.strength > 1.25f * sorted_[n / 2];
  hits_.push_back({closed.start, closed.strength});

  bool candidate = loud;
  // The typical bass is learnt only outside breakdowns. During one, a hit with at least 80 percent
  // of it ends the wait, even if the 8 s gap below then holds back the cue.
  if (!sinceBreakdown_) {
    if (lowBass_ == 0) hitBass_ = hitBass_ == 0 ? closed.bass : 0.8f * hitBass_ + 0.2f * closed.bass;
  } else if (lowBass_ == 0 && closed.bass >= 0.8f * hitBass_) {
    sinceBreakdown_.reset();
    candidate = true;
  }
  if (candidate && sinceLumo_ >= 8) {
    isLumo = true;
    sinceLumo_ = 0;
  }
}

LumoAudio::LumoAudio() : spectrum(ClassicFFT::outputCount, 0.0f) {}

std::array<std::int64_t, 4> LumoAudio::bandLimits(double sampleRate) noexcept {
  const double binWidth = sampleRate / static_cast<double>(ClassicFFT::inputCount);
  // At 10240 Hz a bin is 10 Hz wide, so the limits are 2, 25, 250 and 512, the last one capped
  // from 1100.
  std::array<std::int64_t, 4> limits{};
  const double frequencies[4] = {20, 250, 2500, 11000};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto v = saturatingInteger<std::int64_t>(frequencies[i] / binWidth);
    limits[i] = v < 2 ? 1 : std::min<std::int64_t>(v, ClassicFFT::outputCount);
  }
  return limits;
}

void LumoAudio::update(std::span<const float> samples, double sampleRate, double dt) {
  fft_.spectrum(samples, std::span<float, ClassicFFT::outputCount>(spectrum.data(), ClassicFFT::outputCount));

  const auto limits = bandLimits(sampleRate);
  const double s = std::min(0.25, std::max(0.001, dt));
  // Exponents in proportion to time make the smoothing independent of the frame rate: after 1/14 s
  // a rising average keeps 0.2 of its old value, a falling one 0.5.
  const auto p = static_cast<float>(14 * s);
  const float previousBass = immediate.bass;
  const float riseRate = std::pow(0.2f, p);
  const float fallRate = std::pow(0.5f, p);
  const float longRate = heard_ < 50 ? 0.9f : std::pow(0.96f, p);

  bool isAudible = false;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t lo = limits[i];
    const std::int64_t hi = std::max(limits[i + 1], lo + 1);
    float sum = 0;
    for (std::int64_t k = lo; k < std::min<std::int64_t>(hi, ClassicFFT::outputCount); ++k) {
      sum += spectrum[static_cast<std::size_t>(k)];
    }
    // A band that meets a bin the transform overflowed is silence for this update: the window
    // is damaged, and the finite bins beside the overflowed ones are its rounding noise, large
    // enough to hold the long average up for minutes.
    float e = sum / static_cast<float>(hi - lo);
    if (!std::isfinite(e)) e = 0;
    band(energy_, i) = e;

    float& average = band(average_, i);
    const float r = e > average ? riseRate : fallRate;
    average = e * (1 - r) + average * r;
    float& longAverage = band(longAverage_, i);
    // Silence does not pull the long average down, so music after a pause is still measured
    // against the earlier level.
    if (e >= audible) longAverage = longAverage * longRate + e * (1 - longRate);
    const float q = longAverage > 0.0001f ? longAverage : 0.0001f;
    band(immediate, i) = e < audible ? 0 : std::min(10.0f, e / q);
    band(attenuated, i) = average < audible ? 0 : std::min(10.0f, average / q);
    isAudible = isAudible || e >= audible;
  }
  if (isAudible) ++heard_;
  // This has to follow the band loop, which recognises a damaged band by its non-finite bins.
  for (float& bin : spectrum) {
    if (!std::isfinite(bin)) bin = 0;
  }

  sinceBeat_ += s;
  isBeat = false;
  if (immediate.bass > 1.45f && immediate.bass > previousBass) {
    isBeat = sinceBeat_ > 0.3;
    if (isBeat) sinceBeat_ = 0;
  }

  LumoCues& c = cues;
  c.clock_ += s;
  c.sinceLumo_ += s;
  c.isAccent = false;
  c.isLumo = false;
  std::erase_if(c.hits_, [&](const LumoCues::Hit& h) { return c.clock_ - h.time > 16; });
  const float strength = immediate.bass + immediate.treb;
  if (isBeat) {
    // The hit stays open for at least 0.05 s to collect its peaks, so its accent is judged in a
    // later update than the beat.
    c.hit_ = LumoCues::OpenHit{c.clock_, strength, energy_.bass};
  } else if (c.hit_) {
    c.hit_->strength = std::max(c.hit_->strength, strength);
    c.hit_->bass = std::max(c.hit_->bass, energy_.bass);
  }

  if (!isAudible) return;
  const bool loud = c.followLoudness(s, energy_.bass + energy_.mid + energy_.treb);
  if (heard_ > 50) c.followBreakdowns(s, average_.bass);
  if (c.hit_ && c.clock_ - c.hit_->start >= 0.05) c.closeHit(loud);
}

}  // namespace ondrel
