// A period in which a catalogue item is on sale, with its restrictions.
#pragma once

#include <vector>

#include "orvex/core/src/date/Date.h"
#include "orvex/metadata/src/Restriction.h"

namespace orvex::protocol::metadata {
class SalePeriod;
}

namespace orvex::metadata {

struct SalePeriod {
    std::vector<Restriction> restrictions;
    core::Date start;
    core::Date end;

    // An absent date is year 0, January 1, 00:00. Throws Error(OutOfRange) naming the bad
    // component of `start`, then of `end`.
    static SalePeriod try_from(const protocol::metadata::SalePeriod& message);
};

using SalePeriods = std::vector<SalePeriod>;

}  // namespace orvex::metadata
