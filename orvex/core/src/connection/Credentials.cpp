/*
 * Turns login types into text and checked numbers back into login types, and describes a
 * credentials record for logs. The record's debug text uses name() for the type and gives just the
 * presence of the username and the length of the secret.
 */
#include "orvex/core/src/connection/Credentials.h"

namespace orvex::core {

std::string_view name(AuthType type) noexcept {
    switch (type) {
    case AuthType::AUTHENTICATION_USER_PASS: return "AUTHENTICATION_USER_PASS";
    case AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS: return "AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS";
    case AuthType::AUTHENTICATION_STORED_FACEBOOK_CREDENTIALS: return "AUTHENTICATION_STORED_FACEBOOK_CREDENTIALS";
    case AuthType::AUTHENTICATION_SPOTIFY_TOKEN: return "AUTHENTICATION_SPOTIFY_TOKEN";
    case AuthType::AUTHENTICATION_FACEBOOK_TOKEN: return "AUTHENTICATION_FACEBOOK_TOKEN";
    }
    // Reached for a value outside the enum, which a cast can produce.
    return "AUTHENTICATION_USER_PASS";
}

std::optional<AuthType> auth_type_from(std::int64_t value) noexcept {
    // The check runs on the full 64-bit value before the cast narrows it, so 4294967297 gives
    // nothing instead of wrapping to 1.
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<AuthType>(value);
}

std::string Credentials::debug() const {
    return "Credentials { username: " + std::string(username ? "<set>" : "None") +
           ", auth_type: " + std::string(name(auth_type)) + ", auth_data: <" +
           std::to_string(auth_data.size()) + " bytes> }";
}

}  // namespace orvex::core
