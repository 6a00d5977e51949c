// A readable, seekable stream of bytes that a decoder or the normalisation reader reads: the track
// loader's reader over an audio file, or a local file. Used by one thread at a time; reads may
// block until the bytes have arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvex::playback {

class ByteSource {
public:
    enum class Whence { Start, Current, End };

    virtual ~ByteSource() = default;
    // Up to `buffer.size()` bytes from the current position; 0 at the end. Throws core::Error.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // Moves the position; returns the new one. Throws core::Error.
    virtual std::uint64_t seek(std::int64_t offset, Whence whence) = 0;
    virtual bool is_seekable() const = 0;
    // The length in bytes, when known.
    virtual std::optional<std::uint64_t> byte_len() const = 0;
};

}  // namespace orvex::playback
