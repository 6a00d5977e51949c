// The audio fixtures that the playback tests decode and compare with.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"

namespace orvex::playback::fixtures {

inline std::filesystem::path audio_fixture(const std::string& name) {
    return std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / name;
}

// The 16-bit source as doubles, interleaved.
inline std::vector<double> source_samples() {
    std::ifstream in(audio_fixture("source.wav"), std::ios::binary);
    const std::string wav(std::istreambuf_iterator<char>(in), {});
    std::vector<double> out;
    for (std::size_t i = wav.find("data") + 8; i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, wav.data() + i, 2);
        out.push_back(v / 32768.0);
    }
    return out;
}

}  // namespace orvex::playback::fixtures
