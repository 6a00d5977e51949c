// Helpers of the radio plugin's tests: temporary folders, sound made by the ffmpeg tool (once per
// build tree), waiting with deadlines.
#pragma once

#include "tests/support/FixtureCache.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace radio::test {

inline std::filesystem::path tempFolder(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("ondrel-radio-" + name + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes a sine file with the ffmpeg tool: seconds, frequency, rate, channels, codec arguments.
inline std::filesystem::path makeTone(const std::filesystem::path& folder, const std::string& name, double seconds,
                                      int rate, int channels, const std::string& codec, double volume = 0.5)
{
    auto path = folder / name;
    std::ostringstream c;
    c << "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds
      << "' -af 'volume=" << volume << ",pan=" << (channels == 1 ? "mono|c0=c0" : "stereo|c0=c0|c1=c0") << "' "
      << codec << " '{out}'";
    if (!ondrel::fixtures::makeOnce(c.str(), path))
        return {};
    return path;
}

// Decodes a file with the ffmpeg tool to interleaved float stereo at 44.1 kHz.
inline std::vector<float> ffmpegDecode(const std::filesystem::path& file)
{
    auto out = file.string() + ".f32";
    auto input = ondrel::fixtures::keptByContent(file);
    if (!ondrel::fixtures::makeOnce("ffmpeg -nostdin -v error -y -i '" + input.string() + "' -f f32le -ac 2 -ar 44100 '{out}'",
                                    out))
        return {};
    std::string bytes = readFile(out);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Root mean square of every `stride`-th sample from `first`, in dBFS.
inline double levelDb(const float* samples, size_t count, size_t first = 0, size_t stride = 2)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = first; i < count; i += stride, ++n)
        sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(n ? n : 1));
}

// The frequency with the most energy among whole hertz 50..5000 (Goertzel), of the left channel.
inline double dominantHz(const float* stereo, size_t frames, int rate = 44100)
{
    double best = 0, bestPower = -1;
    for (int hz = 50; hz <= 5000; hz += 10) {
        double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            double s0 = stereo[2 * i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) { bestPower = power; best = hz; }
    }
    return best;
}

} // namespace radio::test
