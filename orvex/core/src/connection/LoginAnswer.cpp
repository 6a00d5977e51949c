/*
 * Interprets the one packet that answers a login. read_login_answer chooses by command: a welcome
 * becomes reusable credentials, a failure becomes an AuthenticationError with a login error code,
 * and any other command becomes an AuthenticationError with that command. The functions before it
 * supply the texts and the general error kind of those errors. A payload that cannot be parsed
 * ends in a failed-precondition error instead.
 */
#include "orvex/core/src/connection/LoginAnswer.h"

#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "authentication.pb.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/connection/ApCodec.h"
#include "orvex/core/src/connection/ProtobufIo.h"

namespace orvex::core {

namespace auth = orvex::protocol::authentication;

// The wording for people, used in the error's display text; name below gives the identifier for
// the debug text.
std::string_view display(LoginErrorCode code) noexcept {
    switch (code) {
    case LoginErrorCode::ProtocolError: return "Protocol error";
    case LoginErrorCode::TryAnotherAP: return "Try another access point";
    case LoginErrorCode::BadConnectionId: return "Bad connection ID";
    case LoginErrorCode::TravelRestriction: return "Travel restriction";
    case LoginErrorCode::PremiumAccountRequired: return "Premium account required";
    case LoginErrorCode::BadCredentials: return "Bad credentials";
    case LoginErrorCode::CouldNotValidateCredentials: return "Could not validate credentials";
    case LoginErrorCode::AccountExists: return "Account exists";
    case LoginErrorCode::ExtraVerificationRequired: return "Extra verification required";
    case LoginErrorCode::InvalidAppKey: return "Invalid app key";
    case LoginErrorCode::ApplicationBanned: return "Application banned";
    }
    return "Protocol error";
}

std::string_view name(LoginErrorCode code) noexcept {
    switch (code) {
    case LoginErrorCode::ProtocolError: return "ProtocolError";
    case LoginErrorCode::TryAnotherAP: return "TryAnotherAP";
    case LoginErrorCode::BadConnectionId: return "BadConnectionId";
    case LoginErrorCode::TravelRestriction: return "TravelRestriction";
    case LoginErrorCode::PremiumAccountRequired: return "PremiumAccountRequired";
    case LoginErrorCode::BadCredentials: return "BadCredentials";
    case LoginErrorCode::CouldNotValidateCredentials: return "CouldNotValidateCredentials";
    case LoginErrorCode::AccountExists: return "AccountExists";
    case LoginErrorCode::ExtraVerificationRequired: return "ExtraVerificationRequired";
    case LoginErrorCode::InvalidAppKey: return "InvalidAppKey";
    case LoginErrorCode::ApplicationBanned: return "ApplicationBanned";
    }
    return "ProtocolError";
}

// Maps the cause to the general kind callers can act on: a refused login is a denied permission,
// an unexpected packet is unimplemented, and a missing answer is unavailable.
ErrorKind AuthenticationError::error_kind() const noexcept {
    switch (kind_) {
    case Kind::LoginFailed: return ErrorKind::PermissionDenied;
    case Kind::Packet: return ErrorKind::Unimplemented;
    case Kind::Transport: return ErrorKind::Unavailable;
    }
    return ErrorKind::Unknown;
}

std::string AuthenticationError::display() const {
    switch (kind_) {
    // The qualification is needed because the member function display hides the free function of
    // the same name.
    case Kind::LoginFailed: return "Login failed with reason: " + std::string(core::display(code_));
    // The command is printed in decimal here, while the trace line in read_login_answer prints it
    // in hexadecimal.
    case Kind::Packet: return "invalid packet " + std::to_string(command_);
    case Kind::Transport: return "transport returned no data";
    }
    return {};
}

std::string AuthenticationError::debug() const {
    switch (kind_) {
    case Kind::LoginFailed: return "LoginFailed(" + std::string(name(code_)) + ")";
    case Kind::Packet: return "Packet(" + std::to_string(command_) + ")";
    case Kind::Transport: return "Transport";
    }
    return {};
}

namespace {

// Protocol Buffers failures of the login are Protocol Buffers errors, not I/O errors.
template <class Message>
Message parse_answer(const std::vector<std::uint8_t>& payload) {
    Message message;
    try {
        parse(message, payload);
    } catch (const Error& e) {
        // Only the text of the underlying error is carried over; its original kind is replaced.
        throw Error::failed_precondition(e.error()->display());
    }
    return message;
}

LoginErrorCode login_error_code(const auth::APLoginFailed& failed) {
    // An absent code is told apart from a code of 0, though both end up as a protocol error.
    if (!failed.has_error_code()) return LoginErrorCode::ProtocolError;
    switch (const int v = failed.error_code()) {
    // Only these numbers are cast, so the values of LoginErrorCode must match the codes on the
    // wire. Others, such as 3 or 18, become a protocol error and never an enum value without a
    // name.
    case 2: case 5: case 9: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
        return static_cast<LoginErrorCode>(v);
    default:
        return LoginErrorCode::ProtocolError;
    }
}

}  // namespace

Credentials read_login_answer(std::uint8_t command, const std::vector<std::uint8_t>& payload) {
    switch (command) {
    case static_cast<std::uint8_t>(PacketCommand::APWelcome): {
        const auto welcome = parse_answer<auth::APWelcome>(payload);
        Credentials reusable;
        // The returned name is the one the access point reports, which may differ from the name
        // that was sent.
        reusable.username = welcome.canonical_username();
        // Stays in force when the welcome has no type or one outside 0 to 4; a type of 7, for
        // example, is dropped without an error.
        reusable.auth_type = AuthType::AUTHENTICATION_USER_PASS;
        if (welcome.has_reusable_credentials_type())
            if (auto t = auth_type_from(welcome.reusable_credentials_type())) reusable.auth_type = *t;
        const auto& data = welcome.reusable_auth_credentials();
        reusable.auth_data.assign(data.begin(), data.end());
        return reusable;
    }
    case static_cast<std::uint8_t>(PacketCommand::AuthFailure):
        // The payload is parsed first, so a malformed failure packet is reported as a parse error
        // and not as a refused login.
        throw Error(AuthenticationError::login_failed(login_error_code(parse_answer<auth::APLoginFailed>(payload))));
    default: {
        // An excerpt only: the peer decides how long the payload is.
        const std::size_t shown = std::min<std::size_t>(payload.size(), 64);
        // The n flag keeps the hex dump on one line. A payload of 100 bytes shows its first 64
        // followed by the dots; one of 64 or fewer is shown whole.
        logger("orvex_core::connection")
            ->trace("Unexpected packet 0x{:02x} of {} bytes: {:n}{}", command, payload.size(),
                    spdlog::to_hex(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(shown)),
                    shown < payload.size() ? " ..." : "");
        throw Error(AuthenticationError::packet(command));
    }
    }
}

}  // namespace orvex::core
