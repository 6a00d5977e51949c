// The session component that obtains and keeps the account's login token: a Protocol Buffers
// exchange with the login endpoint that proves the account with the session's stored
// authentication blob, answering hash-cash challenges and waiting out TIMEOUT answers, at most
// three requests per call. No background refresh: the first call after expiry logs in again.
//
// acquire_token runs on the caller's task; many may run at once. The mutex is held only inside
// cached_auth_token and store_auth_token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/spclient/WebSession.h"
#include "orvex/core/src/token/Token.h"

namespace orvex::protocol::login5 {
class LoginRequest;
class LoginResponse;
}  // namespace orvex::protocol::login5

namespace orvex::core {

class Login5Error final : public ErrorSource {
public:
    enum class Variant { FaultyRequest, CodeChallenge, NoStoredCredentials, RetriesFailed };
    static Login5Error faulty_request(std::int32_t code) { return {Variant::FaultyRequest, code}; }
    static Login5Error code_challenge() { return {Variant::CodeChallenge, 0}; }
    static Login5Error no_stored_credentials() { return {Variant::NoStoredCredentials, 0}; }
    static Login5Error retries_failed(std::uint8_t attempts) { return {Variant::RetriesFailed, attempts}; }

    Variant variant() const noexcept { return variant_; }
    ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;

private:
    Login5Error(Variant v, std::int32_t value) : variant_(v), value_(value) {}
    Variant variant_;
    std::int32_t value_;
};

// The name of a login error code; a number outside 0 to 8 reads as UNKNOWN_ERROR.
std::string_view login_error_name(std::int32_t code) noexcept;

// Decodes one answer of the login endpoint. Throws Error (ProtobufError "failed to decode
// LoginResponse").
protocol::login5::LoginResponse read_login_response(const Bytes& body);

class Login5Manager {
public:
    // Logs "new Login5Manager". `session` owns this component and outlives it.
    explicit Login5Manager(WebSession& session);
    ~Login5Manager();
    Login5Manager(const Login5Manager&) = delete;
    Login5Manager& operator=(const Login5Manager&) = delete;

    // The current login token, logging in when there is none or it has expired. Throws Error.
    boost::asio::awaitable<Token> acquire_token();

    std::optional<Token> cached_auth_token();
    Token store_auth_token(Token token);
    // A Bearer token granted now; a negative lifetime counts as 3600 s.
    static Token token_from_login(std::string token, std::int32_t expires_in, const Clocks& clocks);

private:
    boost::asio::awaitable<Bytes> post_login(const protocol::login5::LoginRequest& request);
    boost::asio::awaitable<void> handle_challenges(protocol::login5::LoginRequest& request,
                                                   const protocol::login5::LoginResponse& response);

    WebSession& session_;
    std::mutex mutex_;
    std::optional<Token> auth_token_;  // guarded by mutex_
};

}  // namespace orvex::core
