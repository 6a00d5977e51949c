// The access-point frame decoder under libFuzzer. The first byte picks the mode:
// even: raw bytes fed to the decoder in pieces whose sizes come from the input; it may only give
//       packets or "MAC mismatch";
// odd:  packets built from the input are encoded, split at chosen points and sometimes one bit is
//       flipped; the decoder must give exactly those packets, or "MAC mismatch" after a flip (a
//       flipped length may also leave it waiting for more bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvex/core/src/connection/ApCodec.h"
#include "orvex/core/src/error/IoError.h"

using namespace orvex::core;

namespace {

const std::vector<std::uint8_t> key_a(32, 0xa5), key_b(32, 0x5a);

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

bool is_mac_mismatch(const Error& e) {
    auto* io = e.find<IoError>();
    return io && io->display() == "MAC mismatch";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t mode = in.byte();
    ApCodec decoder(key_a, key_b);
    ByteBuffer buffer;

    if (mode % 2 == 0) {
        try {
            while (in.size > 0) {
                const std::size_t piece = std::min<std::size_t>(in.size, 1 + in.byte() % 64);
                buffer.append({in.data, std::min(piece, in.size)});
                in.data += std::min(piece, in.size);
                in.size -= std::min(piece, in.size);
                while (decoder.decode(buffer)) {
                }
            }
        } catch (const Error& e) {
            if (!is_mac_mismatch(e)) std::abort();
        }
        return 0;
    }

    ApCodec encoder(key_b, key_a);
    std::vector<Packet> sent;
    std::vector<std::uint8_t> wire;
    const std::size_t count = 1 + in.byte() % 4;
    for (std::size_t i = 0; i < count; ++i) {
        Packet p;
        p.command = in.byte();
        const std::size_t length = std::size_t{in.byte()} << 4 | in.byte() % 16;
        for (std::size_t k = 0; k < length; ++k) p.payload.push_back(in.byte());
        encoder.encode(p.command, p.payload, wire);
        sent.push_back(std::move(p));
    }
    const bool flip = in.byte() % 4 == 0;
    if (flip) {
        const std::size_t bit = (std::size_t{in.byte()} << 8 | in.byte()) % (wire.size() * 8);
        wire[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    std::vector<Packet> got;
    try {
        std::size_t at = 0;
        while (at < wire.size()) {
            const std::size_t piece = std::min<std::size_t>(wire.size() - at, 1 + in.byte() % 200);
            buffer.append({wire.data() + at, piece});
            at += piece;
            while (auto p = decoder.decode(buffer)) got.push_back(std::move(*p));
        }
    } catch (const Error& e) {
        if (!flip || !is_mac_mismatch(e)) std::abort();
        return 0;
    }
    if (!flip) {
        if (got.size() != sent.size()) std::abort();
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i].command != sent[i].command || got[i].payload != sent[i].payload) std::abort();
    } else {
        // Without an error the flip can only have made the decoder wait: fewer packets, all right.
        if (got.size() >= sent.size()) std::abort();
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i].command != sent[i].command || got[i].payload != sent[i].payload) std::abort();
    }
    return 0;
}
