// The reusable login record: sent at login, returned by the access point, stored by the cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::core {

enum class AuthType : std::int32_t {
    AUTHENTICATION_USER_PASS = 0,
    AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS = 1,
    AUTHENTICATION_STORED_FACEBOOK_CREDENTIALS = 2,
    AUTHENTICATION_SPOTIFY_TOKEN = 3,
    AUTHENTICATION_FACEBOOK_TOKEN = 4,
};

// The type's name ("AUTHENTICATION_USER_PASS"); also its display form.
std::string_view name(AuthType type) noexcept;
// The type of a value 0 to 4, else nothing.
std::optional<AuthType> auth_type_from(std::int64_t value) noexcept;

struct Credentials {
    std::optional<std::string> username;
    AuthType auth_type = AuthType::AUTHENTICATION_USER_PASS;
    std::vector<std::uint8_t> auth_data;

    // Credentials { username: <set|none>, auth_type: ..., auth_data: <N bytes> }: neither the name
    // nor the secret.
    std::string debug() const;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

}  // namespace orvex::core
