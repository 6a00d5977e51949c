// Who may play a catalogue item where: catalogues and a country list that allows or forbids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::protocol::metadata {
class Restriction;
}

namespace orvex::metadata {

enum class RestrictionCatalogue { AD, SUBSCRIPTION, CATALOGUE_ALL, SHUFFLE, COMMERCIAL };

struct Restriction {
    std::vector<RestrictionCatalogue> catalogues;
    std::vector<std::string> catalogue_strs;
    // At most one of the two is present.
    std::optional<std::vector<std::string>> countries_allowed;
    std::optional<std::vector<std::string>> countries_forbidden;

    // Never fails: an unknown catalogue number is AD.
    static Restriction from(const protocol::metadata::Restriction& message);

    friend bool operator==(const Restriction&, const Restriction&) = default;
};

// "DEFRGB" -> DE, FR, GB: consecutive two-byte pieces; an odd last byte is left out.
std::vector<std::string> split_country_codes(std::string_view text);

}  // namespace orvex::metadata
