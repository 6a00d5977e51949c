/*
 * Parses an HTTP/1.0 or 1.1 response head in one forward pass and keeps no state between calls. A
 * caller passes the whole buffer again from its first byte when more has arrived: running out of
 * bytes gives Partial, a byte that breaks the grammar gives Invalid at once, and the empty line
 * after the fields gives Complete. Header names and values are checked but not kept, and bytes
 * after that empty line are not looked at.
 */
#include "orvex/core/src/connection/ProxyHead.h"

#include <string_view>

namespace orvex::core {
namespace {

bool is_token_char(unsigned char c) {
    return c > 32 && c < 127 && std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

ProxyHead invalid(std::string text) {
    ProxyHead head;
    head.state = ProxyHead::State::Invalid;
    head.error = std::move(text);
    return head;
}

}  // namespace

ProxyHead parse_proxy_head(std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t i = 0;
    // Empty lines before the status line are allowed.
    while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) {
        // A CR that is the last byte so far is let through, because its LF may still come; the
        // version check then returns Partial.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] != '\n') return invalid("invalid new line");
        ++i;
    }
    constexpr std::string_view version = "HTTP/1.";
    for (std::size_t k = 0; k < version.size(); ++k, ++i) {
        // A default ProxyHead is Partial, so returning {} asks for more bytes.
        if (i == s.size()) return {};
        if (s[i] != version[k]) return invalid("invalid HTTP version");
    }
    if (i == s.size()) return {};
    if (s[i] != '0' && s[i] != '1') return invalid("invalid HTTP version");
    if (++i == s.size()) return {};
    if (s[i] != ' ') return invalid("invalid token");
    ++i;
    std::uint16_t status = 0;
    for (int k = 0; k < 3; ++k, ++i) {
        if (i == s.size()) return {};
        if (s[i] < '0' || s[i] > '9') return invalid("invalid HTTP status-code parsed");
        status = static_cast<std::uint16_t>(status * 10 + (s[i] - '0'));
    }
    // The byte after the third digit must be seen too: it has to be a space or a line end, so
    // "2000" is refused.
    if (i == s.size()) return {};
    std::optional<std::string> reason;
    if (s[i] == ' ') {
        ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != '\r' && s[i] != '\n') {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if ((c < 32 && c != '\t') || c == 127) return invalid("invalid token");
            ++i;
        }
        if (i == s.size()) return {};
        if (i > start) reason = std::string(s.substr(start, i - start));
    } else if (s[i] != '\r' && s[i] != '\n') {
        return invalid("invalid HTTP status-code parsed");
    }
    // Needs i on a CR or LF inside the buffer, and moves past the line end only when it returns 1.
    auto line_end = [&]() -> int {  // 1 done, 0 partial, -1 invalid
        if (s[i] == '\n') {
            ++i;
            return 1;
        }
        if (i + 1 == s.size()) return 0;
        if (s[i + 1] != '\n') return -1;
        i += 2;
        return 1;
    };
    if (int r = line_end(); r <= 0) return r == 0 ? ProxyHead{} : invalid("invalid new line");
    std::size_t fields = 0;
    for (;;) {
        if (i == s.size()) return {};
        if (s[i] == '\r' || s[i] == '\n') {
            if (int r = line_end(); r <= 0) return r == 0 ? ProxyHead{} : invalid("invalid new line");
            ProxyHead head;
            head.state = ProxyHead::State::Complete;
            head.status = status;
            head.reason = std::move(reason);
            return head;
        }
        // Checked once a further field has begun: sixteen fields and the empty line are accepted,
        // the first byte of a seventeenth is refused.
        if (fields == max_proxy_headers) return invalid("too many headers");
        if (s[i] == ':') return invalid("invalid header name");
        while (i < s.size() && s[i] != ':') {
            // Space, CR and LF are not token characters, so a line without a colon and a folded
            // continuation line both fail here.
            if (!is_token_char(static_cast<unsigned char>(s[i]))) return invalid("invalid header name");
            ++i;
        }
        if (i == s.size()) return {};
        ++i;
        while (i < s.size() && s[i] != '\r' && s[i] != '\n') {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if ((c < 32 && c != '\t') || c == 127) return invalid("invalid header value");
            ++i;
        }
        if (i == s.size()) return {};
        if (int r = line_end(); r <= 0) return r == 0 ? ProxyHead{} : invalid("invalid new line");
        ++fields;
    }
}

}  // namespace orvex::core
