// The byte source that a decoder reads: an audio file seen from `offset` on, so that the 167-byte
// header in front of a catalogue Ogg stream stays out of the decoder's sight.
#pragma once

#include <cstdint>

#include "orvex/audio/src/fetch/AudioFile.h"
#include "orvex/playback/src/decoder/ByteSource.h"

namespace orvex::playback {

class OffsetReader final : public ByteSource {
public:
    // Seeks the file to `offset`; `length` is the whole file's size. Throws core::Error.
    OffsetReader(audio::AudioFile file, std::uint64_t offset, std::uint64_t length);

    std::size_t read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }
    // Positions are the file's minus `offset`. An end-relative seek landing before `offset` fails
    // with InvalidInput, "newpos would be < self.offset".
    std::uint64_t seek(std::int64_t offset, Whence whence) override;
    bool is_seekable() const override { return true; }
    // The bytes from `offset` to the end.
    std::optional<std::uint64_t> byte_len() const override { return length_ - offset_; }

    audio::AudioFile& file() noexcept { return file_; }

private:
    audio::AudioFile file_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

}  // namespace orvex::playback
