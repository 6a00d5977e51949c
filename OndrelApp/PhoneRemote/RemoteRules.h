// The phone remote server's refusals, in their order: Transfer-Encoding (501), a body over the
// limit (413), a Host that is not this computer's (421), a foreign Origin (403), then the route
// table (401 without the key, 405 with "Allow", 404). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OndrelApp/PhoneRemote/HTTPHead.h"
#include "OndrelApp/PhoneRemote/HTTPResponse.h"

namespace ondrel::remote {

// Whether a Host value names this computer: any numeric address, "localhost" in any case, or
// `hostName` in any case.
bool allows(std::string_view host, const std::optional<std::string>& hostName);
// Whether the head carries "Authorization: Bearer <key>" with exactly this key (not empty),
// compared in constant time.
bool authorized(const HTTPHead& head, std::string_view key);
// Constant-time equality of two secrets: equal length, then every byte pair.
bool sameSecret(std::string_view presented, std::string_view expected) noexcept;
std::optional<HTTPResponse> refusal(const HTTPHead& head, const std::optional<std::string>& hostName,
                                    std::string_view key);

}  // namespace ondrel::remote
