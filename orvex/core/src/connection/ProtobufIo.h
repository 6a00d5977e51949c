// Protocol Buffers messages read and written by the connection, with failures as I/O errors:
// malformed bytes are invalid data, a missing required field is invalid input. Private to orvex.
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <span>
#include <string>

#include "orvex/core/src/error/IoError.h"

namespace orvex::core {

inline void parse(google::protobuf::MessageLite& message, std::span<const std::uint8_t> bytes) {
    if (!message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
        throw Error(IoError(IoCategory::InvalidData, "failed to decode " + message.GetTypeName()));
    if (!message.IsInitialized())
        throw Error(IoError(IoCategory::InvalidInput, "message " + message.GetTypeName() +
                                                           " is missing required fields: " +
                                                           message.InitializationErrorString()));
}

inline std::string serialize(const google::protobuf::MessageLite& message) {
    std::string out;
    if (!message.SerializeToString(&out))
        throw Error(IoError(IoCategory::InvalidInput, "failed to encode " + message.GetTypeName()));
    return out;
}

}  // namespace orvex::core
