// What the web-service components (SpClient, Login5Manager, the CDN resolution) ask of the session
// that owns them: its identity and account values, endpoint resolution, the HTTP client, the run
// time's timer and clocks, and its sibling components. The session implements it; tests give a
// fake of it that answers from a script.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/http/HttpRecords.h"
#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core {

class SpClient;
class Login5Manager;

using Bytes = std::vector<std::uint8_t>;

class WebSession {
public:
    virtual ~WebSession() = default;

    // Account and identity values, copied out; thread-safe and never blocking.
    virtual std::string client_id() const = 0;
    virtual const SessionConfig& config() const = 0;
    virtual std::string username() const = 0;
    virtual Bytes auth_data() const = 0;
    virtual std::string country() const = 0;
    virtual std::string connection_id() const = 0;

    // Base URLs ("https://host:port") of the login and client-token endpoints.
    virtual std::string login_base_url() const = 0;
    virtual std::string client_token_base_url() const = 0;

    // The access-point resolver: host and port of an endpoint kind ("spclient", "dealer").
    // Throws Error.
    virtual boost::asio::awaitable<std::pair<std::string, std::uint16_t>> resolve_endpoint(std::string kind) = 0;
    // The HTTP client's send with its rate-limit waits: the whole body of a 2xx answer, else
    // throws Error (a status outside 200 to 299 carries HttpClientError).
    virtual boost::asio::awaitable<Bytes> send_with_rate_limit_retry(HttpRequest request) = 0;

    virtual Timer& timer() = 0;
    virtual const Clocks& clocks() const = 0;

    virtual SpClient& spclient() = 0;
    virtual Login5Manager& login5() = 0;
};

}  // namespace orvex::core
