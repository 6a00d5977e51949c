// One packet of audio between the decoder and the sink: interleaved 64-bit float samples (stereo,
// 44100 frames per second) or encoded bytes passed through. Moved, never copied, on its way.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace orvex::playback {

struct DecodedPacket {
    using Samples = std::vector<double>;
    using Raw = std::vector<std::uint8_t>;
    std::variant<Samples, Raw> data;

    bool is_empty() const noexcept {
        return std::visit([](const auto& d) { return d.empty(); }, data);
    }
};

}  // namespace orvex::playback
