// When and for which catalogues an item becomes playable, and why an item is not playable.
#pragma once

#include <string>
#include <vector>

#include "orvex/core/src/date/Date.h"

namespace orvex::protocol::metadata {
class Availability;
}

namespace orvex::metadata {

struct Availability {
    std::vector<std::string> catalogue_strs;
    core::Date start;

    // An absent start is year 0, January 1, 00:00; an invalid one throws Error(OutOfRange).
    static Availability try_from(const protocol::metadata::Availability& message);
};

enum class UnavailabilityReason { CountryForbidden, NotYetAvailable, DataMissing, CountryNotAllowed };

// "blacklist present and country on it", ...
std::string display(UnavailabilityReason reason);
// The variant's name.
std::string debug(UnavailabilityReason reason);

}  // namespace orvex::metadata
