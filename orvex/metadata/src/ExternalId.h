// An id of a catalogue item in another system (ISRC, UPC, ...).
#pragma once

#include <string>

namespace orvex::protocol::metadata {
class ExternalId;
}

namespace orvex::metadata {

struct ExternalId {
    std::string external_type;
    std::string id;

    static ExternalId from(const protocol::metadata::ExternalId& message);

    friend bool operator==(const ExternalId&, const ExternalId&) = default;
};

}  // namespace orvex::metadata
