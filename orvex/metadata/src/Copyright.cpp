#include "orvex/metadata/src/Copyright.h"

#include "metadata.pb.h"

namespace orvex::metadata {

Copyright Copyright::from(const protocol::metadata::Copyright& message) {
    return Copyright{message.type_() == 1 ? CopyrightType::C : CopyrightType::P, message.text()};
}

}  // namespace orvex::metadata
