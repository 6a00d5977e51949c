/*
 * Parses the Content-Range header strictly, by locating the blank, the dash and the slash and
 * reading the three numbers between them. The check for a file's first answer builds on the
 * general parser and adds the limits that the opening code relies on.
 */
#include "orvex/audio/src/fetch/ContentRange.h"

#include <charconv>
#include <optional>
#include <string>

#include "orvex/core/src/error/Error.h"

namespace orvex::audio {
namespace {

// An unsigned decimal with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // from_chars accepts no plus sign, so one is dropped here; a second one still fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses overflow as well as trailing characters, such as "12a".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

core::Error unreadable_range(std::string_view value) {
    return core::Error::failed_precondition("unreadable Content-Range " + core::debug_quote(value));
}

}  // namespace

ContentRange parse_content_range(std::string_view value) {
    for (unsigned char c : value) {
        if (!((c >= 33 && c <= 126) || c == ' ' || c == '\t')) {
            throw core::Error::failed_precondition("Content-Range is not visible ASCII");
        }
    }
    const auto unit_end = value.find(' ');
    const auto dash = value.find('-');
    if (unit_end == std::string_view::npos || dash == std::string_view::npos || dash < unit_end) throw unreadable_range(value);
    const auto slash = value.find('/', dash + 1);
    if (slash == std::string_view::npos) throw unreadable_range(value);
    // In "bytes 0-65535/1000000" the blank is at 5, the dash at 7 and the slash at 13, which gives
    // "0", "65535" and "1000000".
    const auto first = parse_u64(value.substr(unit_end + 1, dash - unit_end - 1));
    const auto last = parse_u64(value.substr(dash + 1, slash - dash - 1));
    const auto size = parse_u64(value.substr(slash + 1));
    if (value.substr(0, unit_end) != "bytes" || !first || !last || !size) throw unreadable_range(value);
    return ContentRange{*first, *last, *size};
}

ContentRange parse_first_content_range(std::string_view value) {
    const ContentRange range = parse_content_range(value);
    // `last` is inclusive, so it must be below the size; a size of 0 can therefore never pass.
    if (range.first != 0 || range.last >= range.size) {
        throw core::Error::failed_precondition("first answer's Content-Range " + core::debug_quote(value) +
                                               " is not a range from byte 0 within the file");
    }
    return range;
}

}  // namespace orvex::audio
