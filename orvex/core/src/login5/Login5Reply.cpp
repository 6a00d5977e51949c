// The login endpoint's answers and errors, read apart from the exchange.
#include "login5.pb.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace l5 = orvex::protocol::login5;

namespace orvex::core {

// Codes outside 1 to 8, 0 included, fall to UNKNOWN_ERROR, so an unlisted code still gives
// readable text. The views point at string literals and stay valid for the whole run.
std::string_view login_error_name(std::int32_t code) noexcept {
    switch (code) {
    case 1: return "INVALID_CREDENTIALS";
    case 2: return "BAD_REQUEST";
    case 3: return "UNSUPPORTED_LOGIN_PROTOCOL";
    case 4: return "TIMEOUT";
    case 5: return "UNKNOWN_IDENTIFIER";
    case 6: return "TOO_MANY_ATTEMPTS";
    case 7: return "INVALID_PHONENUMBER";
    case 8: return "TRY_AGAIN_LATER";
    default: return "UNKNOWN_ERROR";
    }
}

// FaultyRequest and RetriesFailed share FailedPrecondition, so a caller that looks only at the
// kind cannot tell them apart.
ErrorKind Login5Error::error_kind() const noexcept {
    switch (variant_) {
    case Variant::FaultyRequest: return ErrorKind::FailedPrecondition;
    case Variant::CodeChallenge: return ErrorKind::Unimplemented;
    case Variant::NoStoredCredentials: return ErrorKind::Unavailable;
    case Variant::RetriesFailed: return ErrorKind::FailedPrecondition;
    }
    return ErrorKind::Unknown;
}

// The meaning of value_ depends on the variant: a login error code for FaultyRequest, a number of
// attempts for RetriesFailed. With value_ 6 the first text ends in TOO_MANY_ATTEMPTS and the
// second in "after 6 times".
std::string Login5Error::display() const {
    switch (variant_) {
    case Variant::FaultyRequest: return "Login request was denied: " + std::string(login_error_name(value_));
    case Variant::CodeChallenge: return "Code challenge is not supported";
    case Variant::NoStoredCredentials: return "Tried to acquire token without stored credentials";
    case Variant::RetriesFailed: return "Couldn't successfully authenticate after " + std::to_string(value_) + " times";
    }
    return {};
}

std::string Login5Error::debug() const {
    switch (variant_) {
    case Variant::FaultyRequest: return "FaultyRequest(" + std::string(login_error_name(value_)) + ")";
    case Variant::CodeChallenge: return "CodeChallenge";
    case Variant::NoStoredCredentials: return "NoStoredCredentials";
    case Variant::RetriesFailed: return "RetriesFailed(" + std::to_string(value_) + ")";
    }
    return {};
}

l5::LoginResponse read_login_response(const Bytes& body) {
    l5::LoginResponse response;
    // A false result means the bytes did not parse; throwing here keeps a partly filled response
    // from reaching the caller.
    if (!response.ParseFromArray(body.data(), static_cast<int>(body.size())))
        throw Error(ProtobufError("failed to decode LoginResponse"));
    return response;
}

Token Login5Manager::token_from_login(std::string token, std::int32_t expires_in, const Clocks& clocks) {
    Token t;
    t.access_token = std::move(token);
    t.token_type = "Bearer";
    // Just a negative lifetime is replaced, by one hour: -1 gives 3600 seconds, while 0 stays 0
    // and 1800 stays 1800.
    t.expires_in = std::chrono::seconds(expires_in < 0 ? 3600 : expires_in);
    t.timestamp = clocks.wall_now();
    return t;
}

}  // namespace orvex::core
