// The access point's answer to the Login packet, read apart from the connection: the reusable
// credentials of a welcome, or the reason of a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/connection/Credentials.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::core {

enum class LoginErrorCode : std::int32_t {
    ProtocolError = 0,
    TryAnotherAP = 2,
    BadConnectionId = 5,
    TravelRestriction = 9,
    PremiumAccountRequired = 11,
    BadCredentials = 12,
    CouldNotValidateCredentials = 13,
    AccountExists = 14,
    ExtraVerificationRequired = 15,
    InvalidAppKey = 16,
    ApplicationBanned = 17,
};

std::string_view display(LoginErrorCode code) noexcept;  // "Try another access point"
std::string_view name(LoginErrorCode code) noexcept;     // "TryAnotherAP"

class AuthenticationError final : public ErrorSource {
public:
    enum class Kind { LoginFailed, Packet, Transport };
    static AuthenticationError login_failed(LoginErrorCode code) { return {Kind::LoginFailed, code, 0}; }
    static AuthenticationError packet(std::uint8_t command) { return {Kind::Packet, LoginErrorCode::ProtocolError, command}; }
    static AuthenticationError transport() { return {Kind::Transport, LoginErrorCode::ProtocolError, 0}; }

    Kind kind() const noexcept { return kind_; }
    LoginErrorCode code() const noexcept { return code_; }
    std::uint8_t command() const noexcept { return command_; }
    ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;

private:
    AuthenticationError(Kind kind, LoginErrorCode code, std::uint8_t command)
        : kind_(kind), code_(code), command_(command) {}
    Kind kind_;
    LoginErrorCode code_;
    std::uint8_t command_;
};

// The access point's answer to a Login packet: the reusable credentials of an APWelcome, or a
// throw: AuthenticationError LoginFailed for an APLoginFailed, Packet for any other command, and a
// FailedPrecondition error for a message that does not decode.
Credentials read_login_answer(std::uint8_t command, const std::vector<std::uint8_t>& payload);

}  // namespace orvex::core
