#include "orvex/core/src/token/Token.h"

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

bool Token::is_expired(const Clocks& clocks) const {
    auto lifetime = expires_in - std::chrono::seconds(10);
    if (lifetime < std::chrono::nanoseconds::zero()) lifetime = std::chrono::nanoseconds::zero();
    return timestamp + std::chrono::duration_cast<std::chrono::system_clock::duration>(lifetime) <
           clocks.wall_now();
}

std::string Token::debug() const {
    std::string text = "Token { expires_in: " + std::to_string(expires_in.count()) + "ns, token_type: " +
                       debug_quote(token_type) + ", scopes: [";
    for (std::size_t i = 0; i < scopes.size(); ++i) text += (i ? ", " : "") + debug_quote(scopes[i]);
    text += "], timestamp: " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count()) +
            "ms }";
    return text;
}

std::string_view get_next_query_separator(std::string_view url) noexcept {
    return url.find('?') == std::string_view::npos ? "?" : "&";
}

}  // namespace orvex::core
