// The context reader (the Protocol Buffers JSON mapping of a context, unknown keys refused) under
// libFuzzer. Any text either fills a context or fails with FailedPrecondition; a filled context
// encodes, and its encoding reads back to an equal context.
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "context.pb.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/spclient/ContextJson.h"

using namespace orvex::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    spotify::player::proto::Context context;
    try {
        context_from_json(text, context);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::FailedPrecondition) std::abort();
        return 0;
    }
    std::string wire;
    if (!context.SerializeToString(&wire)) std::abort();
    spotify::player::proto::Context again;
    if (!again.ParseFromString(wire)) std::abort();
    if (!google::protobuf::util::MessageDifferencer::Equals(context, again)) std::abort();
    return 0;
}
