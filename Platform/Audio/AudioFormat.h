// The PCM format that flows between the audio graph's nodes: non-interleaved 32-bit float at a
// sample rate with a channel count. Two formats are equal when rate and channel count are.
#pragma once

namespace ondrel::audio {

struct AudioFormat {
  double sampleRate = 44100;
  int channels = 2;

  // The graph's default format before any file is loaded.
  static AudioFormat standard() { return {44100, 2}; }
  bool valid() const { return sampleRate > 0 && channels > 0 && channels <= kMaxChannels; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

  static constexpr int kMaxChannels = 8;
};

}  // namespace ondrel::audio
