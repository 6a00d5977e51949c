// The access-point resolver: asks the resolver endpoint for host-and-port entries of the three
// endpoint kinds ("accesspoint", "dealer", "spclient") at once, keeps them as queues and hands out
// one entry per request. A failed fetch or an empty list is made up for by the fallback hosts on
// port 443. Thread-safe; the mutex is never held across the HTTP request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvex/core/src/session/Session.h"

namespace orvex::core {

struct ApResolveData {
    std::vector<std::string> accesspoint;
    std::vector<std::string> dealer;
    std::vector<std::string> spclient;

    // Reads the resolver's JSON answer (an object of the three lists, or the positional form).
    // Throws Error(JsonError).
    static ApResolveData from_json(std::string_view text);
};

using ApEntry = std::pair<std::string, std::uint16_t>;

struct AccessPoints {
    std::deque<ApEntry> accesspoint;
    std::deque<ApEntry> dealer;
    std::deque<ApEntry> spclient;
};

class ApResolver {
public:
    explicit ApResolver(SessionWeak session);
    ~ApResolver();

    // One entry of `endpoint`; fetches all three lists first when any queue is empty. Throws
    // Error: Unimplemented for an unknown kind, Unavailable when no entry is left.
    boost::asio::awaitable<ApEntry> resolve_endpoint(std::string endpoint);
    bool is_any_empty();
    // The only port entries may have: the configured access-point port (443 when a proxy is set
    // without one), else none.
    std::optional<std::uint16_t> port_config() const;
    AccessPoints parse_resolve_to_access_points(const ApResolveData& data) const;
    ApResolveData fallback() const;
    Session session() const { return session_.upgrade(); }

private:
    boost::asio::awaitable<ApResolveData> fetch_endpoint_lists();
    void resolve_access_points_or_fallback(std::optional<ApResolveData> data, const std::string& error);
    ApEntry pick_access_point_for_endpoint(const std::string& endpoint);

    SessionWeak session_;
    std::mutex mutex_;
    AccessPoints queues_;  // guarded by mutex_
};

// host and port of "host:port" split at the last ':' (a leading '+' allowed, at most 65535), or
// nothing.
std::optional<ApEntry> parse_ap_entry(std::string_view text);

}  // namespace orvex::core
