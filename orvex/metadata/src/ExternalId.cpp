/*
 * Copies an external-id message into a record, checking neither of its two texts.
 */
#include "orvex/metadata/src/ExternalId.h"

#include "metadata.pb.h"

namespace orvex::metadata {

ExternalId ExternalId::from(const protocol::metadata::ExternalId& message) {
    return ExternalId{message.type_(), message.id()};
}

}  // namespace orvex::metadata
