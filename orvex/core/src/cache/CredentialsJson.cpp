// The stored credentials' JSON form, read and written apart from the cache's files.
#include <nlohmann/json.hpp>

#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/json/JsonRecord.h"

namespace orvex::core {

Credentials credentials_from_json(std::string_view text) {
    const auto value = parse_json_strict(text);
    // The order of this list sets the index each field is read by below: 0 is username, 1 is
    // auth_type and 2 is auth_data, which is listed with encoded_auth_blob as a second name.
    JsonRecord record(value, "struct Credentials", {{"username"}, {"auth_type"}, {"auth_data", {"encoded_auth_blob"}}});
    Credentials credentials;
    // A missing username and an explicit null both leave the optional unset.
    if (const auto* name = record.get(0); name && !name->is_null()) credentials.username = JsonRecord::string(*name);
    const auto& type = record.require(1);
    if (!type.is_number_integer()) throw_json(json_type_error(type, "an integer"));
    // A number above INT64_MAX does not fit the signed type, so it is passed on as -1 instead of
    // being converted.
    const auto parsed = auth_type_from(type.is_number_unsigned() && type.get<std::uint64_t>() > INT64_MAX
                                           ? -1
                                           : type.get<std::int64_t>());
    if (!parsed) throw_json("Invalid enum value");
    credentials.auth_type = *parsed;
    credentials.auth_data = base64_decode(JsonRecord::string(record.require(2)));
    return credentials;
}

std::string credentials_to_json(const Credentials& credentials) {
    std::string out = "{\"username\":";
    // dump() adds the quotes and escapes and throws for a name that is not valid UTF-8; the number
    // and the base64 text need no escaping.
    out += credentials.username ? nlohmann::json(*credentials.username).dump() : "null";
    out += ",\"auth_type\":" + std::to_string(static_cast<int>(credentials.auth_type));
    out += ",\"auth_data\":\"" + base64_encode(credentials.auth_data) + "\"}";
    return out;
}

}  // namespace orvex::core
