#include "orvex/core/src/spclient/ContextJson.h"

#include <google/protobuf/util/json_util.h>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "context.pb.h"

namespace orvex::core {

void context_from_json(std::string_view text, spotify::player::proto::Context& context) {
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    const auto status = google::protobuf::util::JsonStringToMessage(
        google::protobuf::StringPiece(text.data(), text.size()), &context, options);
    if (status.ok()) return;
    logger("orvex_core::spclient")->trace("failed parsing context: {}", log_excerpt(text));
    throw Error(ProtobufJsonError(std::string(status.message())));
}

}  // namespace orvex::core
