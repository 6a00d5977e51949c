// The session as the web-service components see it: account values, the login and client-token
// addresses, the access-point resolver, the HTTP client, the run time's timer and the sibling
// components, all read from the session that owns this adapter. Internal to the session's sources.
#pragma once

#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace orvex::core {

class SessionWeb final : public WebSession {
public:
    // Holds the session weakly: the session owns this adapter and the components that use it.
    explicit SessionWeb(SessionWeak session) : session_(std::move(session)) {}

    std::string client_id() const override;
    const SessionConfig& config() const override { return config_; }
    std::string username() const override;
    Bytes auth_data() const override;
    std::string country() const override;
    std::string connection_id() const override;
    std::string login_base_url() const override;
    std::string client_token_base_url() const override;
    boost::asio::awaitable<std::pair<std::string, std::uint16_t>> resolve_endpoint(std::string kind) override;
    boost::asio::awaitable<Bytes> send_with_rate_limit_retry(HttpRequest request) override;
    Timer& timer() override;
    const Clocks& clocks() const override;
    SpClient& spclient() override;
    Login5Manager& login5() override;

    // Set once, right after construction, from the session's configuration (which never changes).
    void bind(const Session& session);

private:
    SessionWeak session_;
    SessionConfig config_;
    std::string login_url_;
    std::string client_token_url_;
    Timer* timer_ = nullptr;
    const Clocks* clocks_ = nullptr;
};

}  // namespace orvex::core
