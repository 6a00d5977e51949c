/*
 * Turns an availability message into its record and gives each unavailability reason two texts, a
 * phrase for people and the enumerator's own name for debug output.
 */
#include "orvex/metadata/src/Availability.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

Availability Availability::try_from(const protocol::metadata::Availability& message) {
    // Braced initialisers run left to right, so the catalogue texts are copied before the date is
    // converted; a bad date throws and no record comes out.
    return Availability{detail::texts_of(message.catalogue_str()), core::Date::try_from(message.start())};
}

std::string display(UnavailabilityReason reason) {
    switch (reason) {
    case UnavailabilityReason::CountryForbidden: return "blacklist present and country on it";
    case UnavailabilityReason::NotYetAvailable: return "available date is in the future";
    case UnavailabilityReason::DataMissing: return "required data was not present";
    case UnavailabilityReason::CountryNotAllowed: return "whitelist present and country not on it";
    }
    // Reached only by a value outside the enumeration, such as a cast number, which gives an empty
    // text.
    return {};
}

std::string debug(UnavailabilityReason reason) {
    switch (reason) {
    case UnavailabilityReason::CountryForbidden: return "CountryForbidden";
    case UnavailabilityReason::NotYetAvailable: return "NotYetAvailable";
    case UnavailabilityReason::DataMissing: return "DataMissing";
    case UnavailabilityReason::CountryNotAllowed: return "CountryNotAllowed";
    }
    return {};
}

}  // namespace orvex::metadata
