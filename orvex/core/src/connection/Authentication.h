// The login on a fresh encrypted access-point connection: one Login packet, one answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/connection/ApConnection.h"
#include "orvex/core/src/connection/Credentials.h"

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

// Sends the Login packet and reads exactly one answer within `limit` (from the Login packet to the
// end of the answer; on expiry the connection is closed and the result is DeadlineExceeded).
// Returns the reusable credentials; throws Error (AuthenticationError, I/O and Protocol Buffers
// errors). The user's name and secret are never logged.
boost::asio::awaitable<Credentials> authenticate_with_ap(ApConnection& connection, Credentials credentials,
                                                         std::string device_id,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                         DeadlineFactory deadlines = {});

}  // namespace orvex::core
