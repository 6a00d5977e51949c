/*
 * Turns the resolver's JSON answer into three lists of plain text and splits one entry into host
 * and port; the lists hold unsplit text, so a malformed entry shows only when it is split.
 */
#include "orvex/core/src/apresolve/ApResolveData.h"

#include <nlohmann/json.hpp>

#include "orvex/core/src/json/JsonRecord.h"

namespace orvex::core {

ApResolveData ApResolveData::from_json(std::string_view text) {
    const auto value = parse_json_strict(text);
    // The numbers passed to require below are positions in this name list, so the two must change
    // together.
    JsonRecord record(value, "struct ApResolveData", {{"accesspoint"}, {"dealer"}, {"spclient"}});
    ApResolveData data;
    data.accesspoint = JsonRecord::strings(record.require(0));
    data.dealer = JsonRecord::strings(record.require(1));
    data.spclient = JsonRecord::strings(record.require(2));
    return data;
}

std::optional<ApEntry> parse_ap_entry(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Five digits give at most 99999, so the sum cannot overflow; "00443" yields 443, while
    // "000443" is refused.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return ApEntry{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

}  // namespace orvex::core
