// The answer head of an HTTP proxy to a CONNECT request, read as an HTTP/1.x response head with
// room for 16 header fields. Pure; the access-point stream opener feeds it the bytes read so far.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvex::core {

struct ProxyHead {
    enum class State { Partial, Complete, Invalid };
    State state = State::Partial;
    std::optional<std::uint16_t> status;  // Complete
    std::optional<std::string> reason;    // Complete; nothing when the line has no reason
    std::string error;                    // Invalid: the parse error's text
};

inline constexpr std::size_t max_proxy_headers = 16;

ProxyHead parse_proxy_head(std::span<const std::uint8_t> bytes);

}  // namespace orvex::core
