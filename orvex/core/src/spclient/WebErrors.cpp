#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::core {

std::string SpClientError::display() const {
    switch (variant_) {
    case Variant::Attribute: return "missing attribute " + text_;
    case Variant::NoData: return "expected data but received none";
    case Variant::ExpectedEntry: return "expected an entry to exist in " + text_;
    }
    return {};
}

std::string SpClientError::debug() const {
    switch (variant_) {
    case Variant::Attribute: return "Attribute(" + debug_quote(text_) + ")";
    case Variant::NoData: return "NoData";
    case Variant::ExpectedEntry: return "ExpectedEntry(" + debug_quote(text_) + ")";
    }
    return {};
}

bool is_valid_header_value(std::string_view value) noexcept {
    for (unsigned char c : value) {
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

void check_header_value(std::string_view value) {
    if (!is_valid_header_value(value)) throw Error(InvalidHeaderValue{});
}

void check_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char c = at(i);
        std::size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 1 < n) {
                const unsigned char d = at(i + 1);
                const bool ok = (c == 0xE0) ? (d >= 0xA0 && d <= 0xBF) : (c == 0xED) ? (d >= 0x80 && d <= 0x9F)
                                                                                     : cont(i + 1);
                len = (ok && cont(i + 2)) ? 3 : 0;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 1 < n) {
                const unsigned char d = at(i + 1);
                const bool ok = (c == 0xF0) ? (d >= 0x90 && d <= 0xBF) : (c == 0xF4) ? (d >= 0x80 && d <= 0x8F)
                                                                                     : cont(i + 1);
                len = (ok && cont(i + 2) && cont(i + 3)) ? 4 : 0;
            }
        }
        if (len == 0) throw Error(Utf8Error(i));
        i += len;
    }
}

std::string log_excerpt(std::string_view text) {
    constexpr std::size_t limit = 1024;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text.substr(0, limit)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace orvex::core
