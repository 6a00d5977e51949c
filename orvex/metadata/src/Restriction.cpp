/*
 * Converts a restriction message to its record and cuts packed country lists into two-byte codes.
 */
#include "orvex/metadata/src/Restriction.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;

std::vector<std::string> split_country_codes(std::string_view text) {
    std::vector<std::string> codes;
    codes.reserve(text.size() / 2);
    // Adding to the position instead of subtracting from the size keeps an empty text from
    // wrapping below zero.
    for (std::size_t at = 0; at + 2 <= text.size(); at += 2) codes.emplace_back(text.substr(at, 2));
    return codes;
}

Restriction Restriction::from(const md::Restriction& message) {
    Restriction r;
    r.catalogues = detail::convert_all(message.catalogue(), [](std::int32_t number) {
        return number >= 0 && number <= 4 ? static_cast<RestrictionCatalogue>(number) : RestrictionCatalogue::AD;
    });
    r.catalogue_strs = detail::texts_of(message.catalogue_str());
    // Presence decides, not content: an allowed list that is set but empty gives a present, empty
    // vector, and the forbidden list is then not read.
    if (message.has_countries_allowed()) r.countries_allowed = split_country_codes(message.countries_allowed());
    else if (message.has_countries_forbidden()) r.countries_forbidden = split_country_codes(message.countries_forbidden());
    return r;
}

}  // namespace orvex::metadata
