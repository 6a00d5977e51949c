/*
 * Walks the text byte by byte: a byte is copied, a blank may become a plus, and the rest turn into
 * a percent sign with two hex digits.
 */
#include "orvex/core/src/http/PercentEncoding.h"

namespace orvex::core {

std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that the shift below yields a table index of 0 to 15 even for bytes above
        // 127: 0xE9 gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || (c != 0 && kept.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace orvex::core
