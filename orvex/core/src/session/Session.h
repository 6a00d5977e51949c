// The Session: the one object through which every orvex part talks to Spotify. A cheap shared
// handle to one SessionInternal: the configuration, the account data learned at login and
// afterwards (behind the session data lock), the HTTP client, the send queue towards the
// access-point connection and the components, each made on first use and kept for the session's
// life. Components hold a SessionWeak and never keep the session alive.
//
// Threads: every operation may be called from any thread. Getters copy values out under the
// session data lock (a reader-writer lock) and never hold it across a wait or a call into a
// component. A session must be created on a run-time thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/connection/Credentials.h"
#include "orvex/core/src/connection/Deadline.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/HttpClient.h"

namespace orvex::core {

class ApResolver;
class Cache;
class ChannelManager;
class DealerManager;
class Login5Manager;
class MercuryManager;
class Runtime;
class SessionInternal;
class SpClient;

using AccountAttributes = std::unordered_map<std::string, std::string>;

struct AccountData {
    std::string country;
    std::string username;
    AccountAttributes attributes;
};

// Where the session finds the service: the access-point resolver host and the fallback host of
// each endpoint kind (used on port 443). The defaults are build settings; tests pass their own.
struct ApEndpoints {
    std::string resolver_host;
    std::string accesspoint_fallback;
    std::string dealer_fallback;
    std::string spclient_fallback;
    // The resolver's URL scheme; tests of the plain fallbacks may use "http".
    std::string resolver_scheme = "https";
    // Base URLs ("https://host[:port]") of the login and client-token endpoints.
    std::string login_url;
    std::string client_token_url;

    static ApEndpoints from_build();
};

// What tests replace: endpoints, the HTTP client's options, the access point's RSA key and the
// time limits of the key exchange and login.
struct SessionOptions {
    ApEndpoints endpoints = ApEndpoints::from_build();
    HttpClientOptions http;
    std::optional<std::vector<std::uint8_t>> server_key;  // nothing: the build setting
    DeadlineFactory deadlines;                            // empty: on the run time's Timer
    const Clocks* clocks = &system_clocks();              // the wall clock of Ping times
};

class SessionError final : public ErrorSource {
public:
    enum class Case { AuthenticationError, IoError, NotConnected, Packet };
    static SessionError not_connected() { return SessionError(Case::NotConnected, nullptr, 0); }
    static SessionError packet(std::uint8_t command) { return SessionError(Case::Packet, nullptr, command); }
    static SessionError io(std::shared_ptr<const ErrorSource> e) { return SessionError(Case::IoError, std::move(e), 0); }
    static SessionError authentication(std::shared_ptr<const ErrorSource> e) {
        return SessionError(Case::AuthenticationError, std::move(e), 0);
    }

    Case error_case() const noexcept { return case_; }
    ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;
    std::shared_ptr<const ErrorSource> source() const override { return case_ == Case::IoError ? inner_ : nullptr; }

private:
    SessionError(Case c, std::shared_ptr<const ErrorSource> inner, std::uint8_t command)
        : case_(c), inner_(std::move(inner)), command_(command) {}
    Case case_;
    std::shared_ptr<const ErrorSource> inner_;
    std::uint8_t command_;
};

class Session;

// A weak handle that counts itself, so that debug_info can report the weak handles.
class SessionWeak {
public:
    SessionWeak() = default;
    SessionWeak(const SessionWeak& other);
    SessionWeak& operator=(const SessionWeak& other);
    ~SessionWeak();
    std::optional<Session> try_upgrade() const;
    // The session, which must still exist: a component used after its session is gone is fatal.
    Session upgrade() const;

private:
    friend class Session;
    SessionWeak(std::weak_ptr<SessionInternal> inner, std::shared_ptr<std::atomic<long>> count);
    std::weak_ptr<SessionInternal> inner_;
    std::shared_ptr<std::atomic<long>> count_;
};

class Session {
public:
    // Builds the session; fatal off a run-time thread. Cannot fail.
    static Session create(SessionConfig config, std::shared_ptr<Cache> cache = nullptr, SessionOptions options = {});

    SessionWeak weak() const;

    // Components, created on first use (once, also under concurrent first calls).
    std::shared_ptr<ApResolver> apresolver() const;
    std::shared_ptr<MercuryManager> mercury() const;
    std::shared_ptr<ChannelManager> channel() const;
    // The web API client and the login-token component; they live as long as the session, so the
    // references hold while the caller holds this session.
    SpClient& spclient() const;
    Login5Manager& login5() const;
    // The dealer's component over the real WebSocket; once started, its dealer holds the session
    // until it is closed.
    DealerManager& dealer() const;
    const std::shared_ptr<Cache>& cache() const;
    HttpClient& http_client() const;
    const SessionConfig& config() const;
    const SessionOptions& options() const;
    Runtime& runtime() const;

    std::string session_id() const;
    void set_session_id(std::string id) const;
    std::string client_id() const;
    std::string client_name() const;
    std::string client_brand_name() const;
    std::string client_model_name() const;
    std::string connection_id() const;
    void set_connection_id(std::string id) const;
    std::vector<std::uint8_t> auth_data() const;
    void set_auth_data(std::vector<std::uint8_t> data) const;
    std::string username() const;
    void set_username(std::string name) const;
    std::string country() const;
    void set_country(std::string country) const;
    std::int64_t time_delta() const;
    void set_time_delta(std::int64_t delta) const;
    AccountData user_data() const;
    std::optional<std::string> get_user_attribute(const std::string& key) const;
    // Both run the account-type check first, which ends the process for a non-premium type.
    std::optional<std::string> set_user_attribute(std::string key, std::string value) const;
    void set_user_attributes(const AccountAttributes& attributes) const;
    // Replaces every attribute (the access point's product information).
    void replace_user_attributes(AccountAttributes attributes) const;
    bool filter_explicit_content() const;
    bool autoplay() const;
    bool is_invalid() const;
    // Calls `watcher` once the session is invalid: at once, on the calling thread, when it already
    // is; else on the thread that shuts the session down, right after the flag is set. So a task
    // waiting for other inputs can notice the loss. Thread-safe; the watcher must not block.
    void when_invalid(std::function<void()> watcher) const;

    // Queues one packet. Throws Error: Unavailable "Session is not connected" before connect,
    // Internal "channel closed" once the send task has ended. Never blocks.
    void send_packet(std::uint8_t command, std::vector<std::uint8_t> payload) const;
    // Marks the session invalid and shuts down the mercury and channel layers (creating them).
    void shutdown() const;
    // Logs "Session strong={} weak={}" at debug level.
    void debug_info() const;
    // An account type other than "premium" logs two lines and ends the process with status 1.
    static void check_catalogue(const AccountAttributes& attributes);

    // Brings the session online: resolve, connect, key exchange, login (moving on to other access
    // points as told), store the credentials, start the send task and the receive loop.
    boost::asio::awaitable<void> connect(Credentials credentials, bool store_credentials) const;

    // The number of strong handles (for debug_info and tests).
    long strong_count() const noexcept;
    long weak_count() const noexcept;

private:
    friend class SessionWeak;
    explicit Session(std::shared_ptr<SessionInternal> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<SessionInternal> inner_;
};

}  // namespace orvex::core
