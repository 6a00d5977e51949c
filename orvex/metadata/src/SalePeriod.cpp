/*
 * Builds a sale period from its message; the two dates are converted independently and not
 * compared with each other.
 */
#include "orvex/metadata/src/SalePeriod.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

SalePeriod SalePeriod::try_from(const protocol::metadata::SalePeriod& message) {
    SalePeriod period;
    period.restrictions = detail::convert_all(message.restriction(), Restriction::from);
    period.start = core::Date::try_from(message.start());
    period.end = core::Date::try_from(message.end());
    return period;
}

}  // namespace orvex::metadata
