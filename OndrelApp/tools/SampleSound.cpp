// Writes the short sound that the run command plays when it is given nothing: a rising arpeggio
// of four soft tones, 16-bit stereo WAV at 44.1 kHz, about 2.5 seconds. Usage: ondrel_sample_sound OUT.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
    return 2;
  }
  constexpr int rate = 44100;
  constexpr int channels = 2;
  const double notes[] = {261.63, 329.63, 392.00, 523.25};  // C major, rising
  constexpr double noteSeconds = 0.5;
  constexpr double tailSeconds = 0.5;
  const auto frames = static_cast<std::int64_t>((4 * noteSeconds + tailSeconds) * rate);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    double value = 0;
    for (int n = 0; n < 4; ++n) {
      const double start = n * noteSeconds;
      if (t < start) continue;
      const double age = t - start;
      // A short attack and an exponential decay, so the notes ring into each other.
      const double envelope = std::min(1.0, age / 0.01) * std::exp(-age * 2.5);
      value += 0.2 * envelope * std::sin(2 * std::numbers::pi * notes[n] * age);
    }
    const double fadeOut = std::min(1.0, (double(frames - i) / rate) / 0.05);
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(value * fadeOut, -1.0, 1.0) * 32767));
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = s;
  }
  std::ofstream out(argv[1], std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
  if (!out) {
    std::fprintf(stderr, "ondrel_sample_sound: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
