// The catalogue record conversions under libFuzzer: any bytes are decoded as a Track and as an
// Episode message; each decoded message either converts into its record or fails with an orvex
// Error, and its debug text can always be built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata.pb.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/metadata/src/Episode.h"
#include "orvex/metadata/src/Fetch.h"
#include "orvex/metadata/src/Track.h"

namespace {

template <class Record>
void convert(const std::uint8_t* data, std::size_t size) {
    typename Record::Message message;
    if (!message.ParseFromArray(data, static_cast<int>(size))) return;
    if (orvex::metadata::detail::debug_text(message).empty()) std::abort();
    try {
        Record::try_from(message);
    } catch (const orvex::core::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    convert<orvex::metadata::Track>(data, size);
    convert<orvex::metadata::Episode>(data, size);
    return 0;
}
