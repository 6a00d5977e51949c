// The access-point resolver's answer, read apart from the resolver: the entry lists of the three
// endpoint kinds, and one "host:port" entry split.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::core {

struct ApResolveData {
    std::vector<std::string> accesspoint;
    std::vector<std::string> dealer;
    std::vector<std::string> spclient;

    // Reads the resolver's JSON answer (an object of the three lists, or the positional form).
    // Throws Error(JsonError).
    static ApResolveData from_json(std::string_view text);
};

using ApEntry = std::pair<std::string, std::uint16_t>;

// host and port of "host:port" split at the last ':' (a leading '+' allowed, at most 65535), or
// nothing.
std::optional<ApEntry> parse_ap_entry(std::string_view text);

}  // namespace orvex::core
