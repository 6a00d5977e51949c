// The browser login: an OAuth 2.0 authorisation-code grant with PKCE for a public client. It
// prints the authorisation URL (and may open it in the browser), takes the browser's redirect on a
// one-shot loopback listener (or, when the redirect URI allows none, a pasted redirect URL from
// the input), checks the redirect's state, answers the browser with a short page and exchanges the
// code at the token endpoint. The "Browse to" line, the prompt and the pasted line go through an
// output and an input that the caller passes, so that a plugin whose standard streams are its
// pipes can use other ones. Log target: orvex_oauth.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::oauth {

class OAuthError final : public std::exception {
public:
    enum class Variant {
        AuthCodeBadUri,
        AuthCodeNotFound,
        AuthCodeStdinRead,
        AuthCodeListenerBind,
        AuthCodeListenerTerminated,
        AuthCodeListenerRead,
        AuthCodeListenerParse,
        AuthCodeListenerWrite,
        InvalidSpotifyUri,
        InvalidRedirectUri,
        Recv,
        ExchangeCode,
        DeviceCode,
        ExchangeDeviceCode,
        AuthStateMismatch,
    };
    // `uri` or `addr` and the fault `e`, as the variant has them.
    OAuthError(Variant variant, std::string subject = {}, std::string fault = {});

    Variant variant() const noexcept { return variant_; }
    const char* what() const noexcept override { return display_.c_str(); }
    std::string display() const { return display_; }
    // The variant's name with its fields by name.
    std::string debug() const;

private:
    Variant variant_;
    std::string subject_;
    std::string fault_;
    std::string display_;
};

struct OAuthTokenInfo {
    std::string access_token;
    std::string refresh_token;  // empty when the answer has none
    std::chrono::steady_clock::time_point expires_at;
    std::string token_type;
    std::vector<std::string> scopes;
};

// The token endpoint's answer, as read from its JSON.
struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::vector<std::string>> scopes;
};

// Where the login goes and what it talks through. Defaults: the build's accounts address, the
// system's trust store, standard output and input, xdg-open.
struct OAuthOptions {
    std::string accounts_url;  // empty: the build setting; "/authorize" and "/api/token" on it
    // For tests only: one more certificate authority (PEM file) to trust.
    std::optional<std::filesystem::path> extra_ca_file;
    int output_fd = 1;
    int input_fd = 0;
    // Opens a URL in the browser; called on a thread of its own, not awaited. Empty: xdg-open.
    std::function<void(const std::string&)> open_url;
    // How long the browser may take to send its request line once connected.
    std::chrono::milliseconds listener_read_limit{10'000};
    // The token request's limit for each step.
    std::chrono::milliseconds exchange_limit{30'000};
};

class OAuthClient;

class OAuthClientBuilder {
public:
    OAuthClientBuilder(std::string client_id, std::string redirect_uri, std::vector<std::string> scopes);
    OAuthClientBuilder& with_custom_message(std::string message);
    OAuthClientBuilder& open_in_browser();
    OAuthClientBuilder& with_options(OAuthOptions options);
    // Throws OAuthError (InvalidSpotifyUri, InvalidRedirectUri).
    OAuthClient build() const;

private:
    std::string client_id_;
    std::string redirect_uri_;
    std::vector<std::string> scopes_;
    bool open_browser_ = false;
    std::string message_ = "Go back to your terminal :)";
    OAuthOptions options_;
};

// What set_auth_url made: the URL shown, the PKCE verifier and the state the redirect must carry.
struct AuthUrl {
    std::string url;
    std::string verifier;
    std::string state;
};

class OAuthClient {
public:
    // Builds and shows the authorisation URL (and opens it when asked to).
    AuthUrl set_auth_url() const;
    // The whole login, its blocking steps on a thread of their own. Throws OAuthError.
    boost::asio::awaitable<OAuthTokenInfo> get_access_token() const;
    // The same, blocking the calling thread.
    OAuthTokenInfo get_access_token_blocking() const;
    OAuthTokenInfo build_token(const TokenResponse& response) const;

private:
    friend class OAuthClientBuilder;
    OAuthClient() = default;
    std::string client_id_;
    std::string redirect_uri_;
    std::vector<std::string> scopes_;
    bool open_browser_ = false;
    std::string message_;
    std::string authorize_url_;
    std::string token_url_;
    OAuthOptions options_;
};

OAuthTokenInfo build_token(const TokenResponse& response, const std::vector<std::string>& requested_scopes);

// A loopback address to listen on for `redirect_uri` ("http" with an explicit port), or nothing.
struct ListenAddress {
    std::string host;  // numeric
    std::uint16_t port = 0;
    std::string text() const;  // "127.0.0.1:8898", "[::1]:8898"
};
std::optional<ListenAddress> get_socket_address(const std::string& redirect_uri);

// The code of the first connection's redirect, whose state must be `state`; the page goes back
// in every case. Blocking. Throws OAuthError.
std::string get_authcode_listener(const ListenAddress& address, const std::string& page, const std::string& state,
                                  std::chrono::milliseconds read_limit = std::chrono::seconds(10));
// Asks for the redirect URL on `output` and reads one line from `input`. Blocking. Throws OAuthError.
std::string get_authcode_stdin(int input_fd, int output_fd, const std::string& state);
// The token endpoint's JSON answer. Throws std::runtime_error naming the fault.
TokenResponse parse_token_response(const std::string& body);
// The authorisation code of the redirect's request line (method, target, version), its "state"
// checked against `state`. Throws OAuthError: AuthCodeListenerRead (not UTF-8),
// AuthCodeListenerParse (no target), else as get_authcode_from_url, or AuthStateMismatch.
std::string authcode_from_request_line(const std::string& line, const std::string& state);
// The "code" query value of `url`. Throws OAuthError (AuthCodeBadUri, AuthCodeNotFound).
std::string get_authcode_from_url(const std::string& url);

// The S256 challenge of a PKCE verifier: unpadded URL-safe base64 of its SHA-256.
std::string pkce_challenge(const std::string& verifier);

}  // namespace orvex::oauth
