// Reading a context from the JSON text that the context-resolve service answers, by the Protocol
// Buffers JSON mapping (snake_case and lowerCamelCase keys alike); a key that the context message
// does not define is an error, not skipped.
#pragma once

#include <string_view>

namespace spotify::player::proto {
class Context;
}  // namespace spotify::player::proto

namespace orvex::core {

// Fills `context` from `text`. On failure logs one trace line, target "orvex_core::spclient",
// "failed parsing context: " with an excerpt of the text, and throws Error(FailedPrecondition,
// ProtobufJsonError).
void context_from_json(std::string_view text, spotify::player::proto::Context& context);

}  // namespace orvex::core
