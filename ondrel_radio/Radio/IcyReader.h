// Splits an ICY body into sound bytes and metadata blocks, and takes the stream title from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace radio {

// Body layout with an interval N: N sound bytes, a length byte L, L x 16 metadata bytes, again N
// sound bytes, and so on. Runs and blocks may be split across any number of buffers.
class IcyReader {
public:
    IcyReader() = default;
    explicit IcyReader(std::optional<int64_t> interval) : interval_(interval), untilMetadata_(interval.value_or(0)) {}

    // Reads the value of an "icy-metaint" header: an optional sign and digits, greater than 0.
    static std::optional<int64_t> interval(std::string_view header);

    // Calls `sound` and `title` in stream order; a title equal to the last one passed is skipped.
    void read(const uint8_t* data, size_t size,
              const std::function<void(const uint8_t*, size_t)>& sound,
              const std::function<void(const std::string&)>& title);

    // The text between "StreamTitle='" and the next "';" (or NUL, or the end), trimmed; UTF-8 when
    // the block is valid UTF-8, else read as Latin-1. Nothing when the field is missing.
    static std::optional<std::string> title(std::string_view block);

private:
    std::optional<int64_t> interval_;
    int64_t untilMetadata_ = 0;
    std::optional<int64_t> metadataLeft_;
    std::string metadata_;
    std::optional<std::string> lastTitle_;
};

} // namespace radio
