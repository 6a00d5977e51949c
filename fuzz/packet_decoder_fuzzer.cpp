// The packet decoder under libFuzzer: any bytes as an Ogg, MP3 or FLAC stream (each of the three
// hints), through set-up, the tags, a seek and every packet. Besides memory safety: failures are
// only the decoder's own errors, and every packet is interleaved stereo.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "orvex/core/src/error/Error.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"

using namespace orvex;

namespace {

class MemorySource final : public playback::ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = std::min(buffer.size(), size_ - std::min(position_, size_));
        if (n > 0) std::memcpy(buffer.data(), data_ + position_, n);
        position_ += n;
        return n;
    }
    std::uint64_t seek(std::int64_t offset, Whence whence) override {
        const std::int64_t base = whence == Whence::Start ? 0 : whence == Whence::End ? static_cast<std::int64_t>(size_) : static_cast<std::int64_t>(position_);
        if (base + offset < 0) throw core::Error::invalid_argument("seek before the start");
        position_ = static_cast<std::size_t>(base + offset);
        return position_;
    }
    bool is_seekable() const override { return true; }
    std::optional<std::uint64_t> byte_len() const override { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* hint : {"audio/ogg", "audio/mpeg", "flac"}) {
        try {
            auto decoder = playback::PacketDecoder::create(std::make_unique<MemorySource>(data, size), hint);
            (void)decoder->normalisation_data();
            (void)decoder->local_file_metadata();
            for (int i = 0; i < 64; ++i) {
                auto packet = decoder->next_packet();
                if (!packet) break;
                if (std::get<playback::DecodedPacket::Samples>(packet->second.data).size() % 2 != 0) std::abort();
                if (i == 2) (void)decoder->seek(100);
            }
        } catch (const core::Error& e) {
            if (e.kind() != core::ErrorKind::Aborted) std::abort();
        }
    }
    return 0;
}
