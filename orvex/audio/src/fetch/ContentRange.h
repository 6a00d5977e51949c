// The Content-Range header of a CDN's 206 answer.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::audio {

// Reads a Content-Range value "bytes <first>-<last>/<size>" (each number unsigned decimal with an
// optional "+"). Throws core::Error: FailedPrecondition for a value with a byte outside visible
// ASCII, blank and tab, or one that does not read.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
};
ContentRange parse_content_range(std::string_view value);
// The Content-Range of the answer that opens a file: it must start at byte 0 and end inside the
// file it names. Throws core::Error (FailedPrecondition) otherwise, or as parse_content_range.
ContentRange parse_first_content_range(std::string_view value);

}  // namespace orvex::audio
