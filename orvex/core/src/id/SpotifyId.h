// Identifiers of the Spotify catalogue: SpotifyId (128 bits, 22 base-62 digits), FileId (20 bytes,
// 40 hexadecimal digits) and their errors. Plain values; no locks, no allocation but their texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvex/core/src/error/Error.h"

namespace orvex::protocol::metadata {
class Image;
class AudioFile;
class VideoFile;
}  // namespace orvex::protocol::metadata

namespace orvex::core {

class SpotifyIdError final : public ErrorSource {
public:
    enum class Case { InvalidId, InvalidFormat };
    explicit SpotifyIdError(Case c) : case_(c) {}
    Case error_case() const noexcept { return case_; }
    ErrorKind error_kind() const noexcept { return ErrorKind::InvalidArgument; }
    std::string display() const override;
    std::string debug() const override;

private:
    Case case_;
};

class SpotifyId {
public:
    using Value = unsigned __int128;

    SpotifyId() = default;
    explicit SpotifyId(Value id) : id_(id) {}

    // Throws Error(InvalidArgument, SpotifyIdError::InvalidId) unless `text` is 22 base-62 digits
    // whose value fits in 128 bits.
    static SpotifyId from_base62(std::string_view text);
    // Exactly 16 bytes, most significant first; else the same InvalidId error.
    static SpotifyId from_raw(std::span<const std::uint8_t> bytes);

    std::string to_base62() const;
    std::array<std::uint8_t, 16> to_raw() const;
    Value value() const noexcept { return id_; }

    friend bool operator==(const SpotifyId&, const SpotifyId&) = default;

private:
    Value id_ = 0;
};

class FileId {
public:
    FileId() = default;
    // At most 20 bytes are copied into a zeroed id; a longer slice gives the all-zero id.
    static FileId from_raw(std::span<const std::uint8_t> bytes) noexcept;
    static FileId from(const protocol::metadata::Image& record);
    static FileId from(const protocol::metadata::AudioFile& record);
    static FileId from(const protocol::metadata::VideoFile& record);

    std::string to_base16() const;
    // FileId("0a0b...")
    std::string debug() const;
    const std::array<std::uint8_t, 20>& bytes() const noexcept { return bytes_; }

    friend bool operator==(const FileId&, const FileId&) = default;

private:
    std::array<std::uint8_t, 20> bytes_{};
};

}  // namespace orvex::core
