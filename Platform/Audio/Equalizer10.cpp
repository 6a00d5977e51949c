#include "Platform/Audio/Equalizer10.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondrel::audio {

void Equalizer10::setParameters(const EqualizerParameters& p) {
  parameters_ = p;
  publish();
}

void Equalizer10::prepare(const AudioFormat& format) noexcept {
  format_ = format;
  state_ = {};
  publish();
}

// Peaking filter of the audio cookbook, with the bandwidth given in octaves.
void Equalizer10::publish() noexcept {
  Settings& out = slots_[std::size_t(back_)];
  const double fs = format_.sampleRate;
  for (std::size_t i = 0; i < out.coeffs.size(); ++i) {
    const EqualizerBand& band = parameters_.bands[i];
    Coefficients c;
    if (!band.bypass && band.gain != 0 && band.frequency > 0 && band.frequency < fs / 2) {
      const double A = std::pow(10.0, band.gain / 40.0);
      const double w0 = 2 * std::numbers::pi * band.frequency / fs;
      const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * band.bandwidth * w0 / std::sin(w0));
      const double a0 = 1 + alpha / A;
      c.b0 = (1 + alpha * A) / a0;
      c.b1 = -2 * std::cos(w0) / a0;
      c.b2 = (1 - alpha * A) / a0;
      c.a1 = -2 * std::cos(w0) / a0;
      c.a2 = (1 - alpha / A) / a0;
      c.identity = false;
    }
    out.coeffs[i] = c;
  }
  out.globalLinear = static_cast<float>(std::pow(10.0, parameters_.globalGain / 20.0));
  out.bypass = parameters_.bypass;
  back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

namespace {

// Two doubles per operation (GCC vector extension): the two channels of a pair side by side.
typedef double Pair __attribute__((vector_size(16)));

struct PairCoefficients {
  Pair b0, b1, b2, a1, a2;
};

// One step of band `k` in transposed direct form II, both lanes at once. The operations and their
// order are those of the plain per-sample cascade, so the results are the same bit for bit.
inline Pair stepBand(const PairCoefficients& c, Pair (&s)[2], Pair v) noexcept {
  const Pair y = c.b0 * v + s[0];
  s[0] = c.b1 * v - c.a1 * y + s[1];
  s[1] = c.b2 * v - c.a2 * y;
  return y;
}

// Filters a channel pair (`right` null: one channel, in the first lane) through `N` bands. The
// cascade is latency-bound when each frame goes through every band before the next frame starts:
// every band waits for the one before it. Here the bands form a wavefront instead: at step t band k
// filters frame t - k, whose input band k - 1 produced in step t - 1, so the N bands of one step
// are independent of each other and fill the pipeline. Every band still sees its frames in order
// with the same operations, so the output is exactly the cascade's.
template <int N, bool Two>
void filterPair(float* left, float* right, std::int64_t frames, const PairCoefficients* coeffs,
                Pair (*state)[2]) noexcept {
  PairCoefficients c[N];
  Pair s[N][2];
  for (int k = 0; k < N; ++k) {
    c[k] = coeffs[k];
    s[k][0] = state[k][0];
    s[k][1] = state[k][1];
  }
  Pair in[N + 1];  // in[k]: band k's input for this step; in[N]: the last band's output
  auto load = [&](std::int64_t i) { return Two ? Pair{left[i], right[i]} : Pair{left[i], 0.0}; };
  auto store = [&](std::int64_t i, Pair y) {
    left[i] = static_cast<float>(y[0]);
    if (Two) right[i] = static_cast<float>(y[1]);
  };
  // Bands run from the last to the first within a step, so that each takes its input before the
  // band in front of it overwrites it with the next frame's.
  auto edgeStep = [&](std::int64_t t) {
    for (int k = N - 1; k >= 0; --k) {
      const std::int64_t i = t - k;
      if (i < 0 || i >= frames) continue;
      const Pair v = k == 0 ? load(i) : in[k];
      const Pair y = stepBand(c[k], s[k], v);
      if (k == N - 1) store(i, y);
      else in[k + 1] = y;
    }
  };
  const std::int64_t steps = frames + N - 1;
  const std::int64_t fullFrom = std::min<std::int64_t>(N - 1, steps);
  const std::int64_t fullTo = std::max<std::int64_t>(fullFrom, frames);  // steps where every band has a frame
  std::int64_t t = 0;
  for (; t < fullFrom; ++t) edgeStep(t);
  for (; t < fullTo; ++t) {
#pragma GCC unroll 16
    for (int k = N - 1; k >= 1; --k) in[k + 1] = stepBand(c[k], s[k], in[k]);
    in[1] = stepBand(c[0], s[0], load(t));
    store(t - (N - 1), in[N]);
  }
  for (; t < steps; ++t) edgeStep(t);
  for (int k = 0; k < N; ++k) {
    state[k][0] = s[k][0];
    state[k][1] = s[k][1];
  }
}

template <bool Two>
void filterPairAnyCount(int count, float* left, float* right, std::int64_t frames, const PairCoefficients* c,
                        Pair (*s)[2]) noexcept {
  switch (count) {
    case 1: return filterPair<1, Two>(left, right, frames, c, s);
    case 2: return filterPair<2, Two>(left, right, frames, c, s);
    case 3: return filterPair<3, Two>(left, right, frames, c, s);
    case 4: return filterPair<4, Two>(left, right, frames, c, s);
    case 5: return filterPair<5, Two>(left, right, frames, c, s);
    case 6: return filterPair<6, Two>(left, right, frames, c, s);
    case 7: return filterPair<7, Two>(left, right, frames, c, s);
    case 8: return filterPair<8, Two>(left, right, frames, c, s);
    case 9: return filterPair<9, Two>(left, right, frames, c, s);
    case 10: return filterPair<10, Two>(left, right, frames, c, s);
    default: return;
  }
}

// The same wavefront four lanes wide with fused multiply-adds, for processors that have them:
// lanes [band j left, band j right, band j + H left, band j + H right] for j below H, the bands
// padded to 2H with pass-through bands (which give back their input exactly). At step t band j
// filters frame t - j and band j + H frame t - j - H: the second half of the wavefront is the first
// half's continuation, fed by the first half's last band. Fused multiply-adds round once where the
// cascade rounds twice, so samples can differ from it in the last bit of a float.
#define ONDREL_WIDE __attribute__((target("avx2,fma"), always_inline)) inline

ONDREL_WIDE __m256d wideLanes(Pair lo, Pair hi) noexcept {
  return _mm256_set_m128d(_mm_set_pd(hi[1], hi[0]), _mm_set_pd(lo[1], lo[0]));
}

template <int H>
struct WideChain {
  __m256d b0[H], b1[H], b2[H], a1[H], a2[H], s0[H], s1[H];
  __m256d in[H];  // this step's inputs
};

// One step of the four-lane wavefront at step t. With `Edge`, lanes whose frame lies outside the
// block keep their memory (their outputs only ever reach lanes that are outside too) and nothing
// outside the block is read or written.
template <int H, bool Two, bool Edge>
ONDREL_WIDE void wideStep(WideChain<H>& w, float* left, float* right, std::int64_t frames, std::int64_t t) noexcept {
  __m128d input = _mm_setzero_pd();
  if (!Edge || t < frames) input = _mm_set_pd(Two ? double(right[t]) : 0.0, double(left[t]));
  w.in[0] = _mm256_insertf128_pd(w.in[0], input, 0);
  __m256d y[H];
#pragma GCC unroll 8
  for (int j = 0; j < H; ++j) {
    y[j] = _mm256_fmadd_pd(w.b0[j], w.in[j], w.s0[j]);
    __m256d n0 = _mm256_fnmadd_pd(w.a1[j], y[j], _mm256_fmadd_pd(w.b1[j], w.in[j], w.s1[j]));
    __m256d n1 = _mm256_fnmadd_pd(w.a2[j], y[j], _mm256_mul_pd(w.b2[j], w.in[j]));
    if constexpr (Edge) {
      const std::int64_t lo = t - j, hi = t - j - H;
      const long long l = lo >= 0 && lo < frames ? -1 : 0, h = hi >= 0 && hi < frames ? -1 : 0;
      const __m256d keep = _mm256_castsi256_pd(_mm256_set_epi64x(h, h, l, l));
      n0 = _mm256_blendv_pd(w.s0[j], n0, keep);
      n1 = _mm256_blendv_pd(w.s1[j], n1, keep);
    }
    w.s0[j] = n0;
    w.s1[j] = n1;
  }
  const std::int64_t out = t - (2 * H - 1);
  if (!Edge || (out >= 0 && out < frames)) {
    const __m128d o = _mm256_extractf128_pd(y[H - 1], 1);
    left[out] = float(_mm_cvtsd_f64(o));
    if (Two) right[out] = float(_mm_cvtsd_f64(_mm_unpackhi_pd(o, o)));
  }
  // Next step's inputs: band j + 1 takes band j's output; band H (the upper half of the first
  // vector) takes band H - 1's.
#pragma GCC unroll 8
  for (int j = H - 1; j >= 1; --j) w.in[j] = y[j - 1];
  w.in[0] = _mm256_insertf128_pd(w.in[0], _mm256_castpd256_pd128(y[H - 1]), 1);
}

// The same wavefront four lanes wide with fused multiply-adds, for processors that have them:
// lanes [band j left, band j right, band j + H left, band j + H right] for j below H, the bands
// padded to 2H with pass-through bands (which give back their input exactly). At step t band j
// filters frame t - j and band j + H frame t - j - H: the second half of the wavefront is the first
// half's continuation, fed by the first half's last band. Fused multiply-adds round once where the
// cascade rounds twice, so samples can differ from it in the last bit of a float.
template <int H, bool Two>
__attribute__((target("avx2,fma"))) void filterPairWide(float* left, float* right, std::int64_t frames,
                                                        const PairCoefficients* coeffs, int count,
                                                        Pair (*state)[2]) noexcept {
  WideChain<H> w;
  const Pair one{1.0, 1.0}, zero{0.0, 0.0};
  for (int j = 0; j < H; ++j) {
    const int lo = j, hi = j + H;
    const bool hiActive = hi < count;
    w.b0[j] = wideLanes(coeffs[lo].b0, hiActive ? coeffs[hi].b0 : one);
    w.b1[j] = wideLanes(coeffs[lo].b1, hiActive ? coeffs[hi].b1 : zero);
    w.b2[j] = wideLanes(coeffs[lo].b2, hiActive ? coeffs[hi].b2 : zero);
    w.a1[j] = wideLanes(coeffs[lo].a1, hiActive ? coeffs[hi].a1 : zero);
    w.a2[j] = wideLanes(coeffs[lo].a2, hiActive ? coeffs[hi].a2 : zero);
    w.s0[j] = wideLanes(state[lo][0], hiActive ? state[hi][0] : zero);
    w.s1[j] = wideLanes(state[lo][1], hiActive ? state[hi][1] : zero);
    w.in[j] = _mm256_setzero_pd();
  }
  const std::int64_t steps = frames + 2 * H - 1;
  const std::int64_t fullFrom = std::min<std::int64_t>(2 * H - 1, steps);
  const std::int64_t fullTo = std::max<std::int64_t>(fullFrom, frames);
  std::int64_t t = 0;
  for (; t < fullFrom; ++t) wideStep<H, Two, true>(w, left, right, frames, t);
  for (; t < fullTo; ++t) wideStep<H, Two, false>(w, left, right, frames, t);
  for (; t < steps; ++t) wideStep<H, Two, true>(w, left, right, frames, t);
  for (int j = 0; j < H; ++j) {
    alignas(32) double v0[4], v1[4];
    _mm256_store_pd(v0, w.s0[j]);
    _mm256_store_pd(v1, w.s1[j]);
    state[j][0] = Pair{v0[0], v0[1]};
    state[j][1] = Pair{v1[0], v1[1]};
    if (j + H < count) {
      state[j + H][0] = Pair{v0[2], v0[3]};
      state[j + H][1] = Pair{v1[2], v1[3]};
    }
  }
}
#undef ONDREL_WIDE

template <bool Two>
void filterPairWideAnyCount(int count, float* left, float* right, std::int64_t frames, const PairCoefficients* c,
                            Pair (*s)[2]) noexcept {
  switch ((count + 1) / 2) {
    case 1: return filterPairWide<1, Two>(left, right, frames, c, count, s);
    case 2: return filterPairWide<2, Two>(left, right, frames, c, count, s);
    case 3: return filterPairWide<3, Two>(left, right, frames, c, count, s);
    case 4: return filterPairWide<4, Two>(left, right, frames, c, count, s);
    case 5: return filterPairWide<5, Two>(left, right, frames, c, count, s);
    default: return;
  }
}

bool processorHasWideKernel() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

}  // namespace

Equalizer10::Equalizer10() : wide_(processorHasWideKernel()) {}

bool Equalizer10::useKernel(Kernel kernel) noexcept {
  wide_ = kernel == Kernel::wide && processorHasWideKernel();
  return wide_ == (kernel == Kernel::wide);
}

void Equalizer10::process(float* const* channels, int channelCount, std::int64_t frames) noexcept {
  if (middle_.load(std::memory_order_acquire) & kFresh) {
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    // A band that stops filtering forgets its memory, so that raising it again starts clean.
    const Settings& fresh = slots_[std::size_t(front_)];
    for (std::size_t b = 0; b < identity_.size(); ++b) {
      if (fresh.coeffs[b].identity && !identity_[b])
        for (auto& channel : state_) channel[b] = {};
      identity_[b] = fresh.coeffs[b].identity;
    }
  }
  const Settings& settings = slots_[std::size_t(front_)];
  const auto& coeffs = settings.coeffs;
  const float globalLinear = settings.globalLinear;
  if (settings.bypass) return;
  // The active bands only, in order.
  std::array<std::size_t, 10> active{};
  int count = 0;
  for (std::size_t b = 0; b < coeffs.size(); ++b)
    if (!coeffs[b].identity) active[std::size_t(count++)] = b;
  const int chCount = std::min(channelCount, AudioFormat::kMaxChannels);
  if (count > 0 && frames > 0) {
    PairCoefficients c[10];
    for (int k = 0; k < count; ++k) {
      const Coefficients& b = coeffs[active[std::size_t(k)]];
      c[k] = {Pair{b.b0, b.b0}, Pair{b.b1, b.b1}, Pair{b.b2, b.b2}, Pair{b.a1, b.a1}, Pair{b.a2, b.a2}};
    }
    for (int ch = 0; ch < chCount; ch += 2) {
      const bool two = ch + 1 < chCount;
      auto& l = state_[std::size_t(ch)];
      Pair s[10][2];
      for (int k = 0; k < count; ++k)
        for (std::size_t j = 0; j < 2; ++j)
          s[k][j] = Pair{l[active[std::size_t(k)]][j], two ? state_[std::size_t(ch + 1)][active[std::size_t(k)]][j] : 0.0};
      if (wide_) {
        if (two) filterPairWideAnyCount<true>(count, channels[ch], channels[ch + 1], frames, c, s);
        else filterPairWideAnyCount<false>(count, channels[ch], nullptr, frames, c, s);
      } else {
        if (two) filterPairAnyCount<true>(count, channels[ch], channels[ch + 1], frames, c, s);
        else filterPairAnyCount<false>(count, channels[ch], nullptr, frames, c, s);
      }
      // Keep denormals out of the feedback path between blocks.
      auto flushed = [](double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; };
      for (int k = 0; k < count; ++k)
        for (std::size_t j = 0; j < 2; ++j) {
          l[active[std::size_t(k)]][j] = flushed(s[k][j][0]);
          if (two) state_[std::size_t(ch + 1)][active[std::size_t(k)]][j] = flushed(s[k][j][1]);
        }
    }
  }
  if (globalLinear != 1.0f)
    for (int ch = 0; ch < chCount; ++ch)
      for (std::int64_t i = 0; i < frames; ++i) channels[ch][i] *= globalLinear;
}

}  // namespace ondrel::audio
