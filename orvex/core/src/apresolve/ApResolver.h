// The access-point resolver: asks the resolver endpoint for host-and-port entries of the three
// endpoint kinds ("accesspoint", "dealer", "spclient") at once, keeps them as queues and hands out
// one entry per request. A failed fetch or an empty list is made up for by the fallback hosts on
// port 443. Thread-safe; the mutex is never held across the HTTP request.
//
// What it takes of an answer is bounded: the answer's body may be at most max_resolve_answer
// bytes (a longer one is a failed fetch), and each queue keeps only the first ap_entries_kept
// usable entries. Within one login the resolver is asked once: when the queues run empty again
// during that login, they are refilled from the entries its fetch gave.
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

#include "orvex/core/src/apresolve/ApResolveData.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::core {

// The largest resolver answer read. Real answers are a few kB (a handful of entries of each kind);
// 1 MiB leaves them ample room while bounding what reading and parsing one answer can cost (a few
// tens of MB at most) far below the general whole-body limit.
inline constexpr std::size_t max_resolve_answer = 1024 * 1024;
// Usable entries kept per kind: as many as the access-point attempts of one login (six), so a
// login never needs more than one answer.
inline constexpr std::size_t ap_entries_kept = 6;

struct AccessPoints {
    std::deque<ApEntry> accesspoint;
    std::deque<ApEntry> dealer;
    std::deque<ApEntry> spclient;
};

// The queues that one login's fetch filled (with their fallbacks), kept by the login so that it
// asks the resolver only once. Empty until that fetch.
struct ResolveOnce {
    std::optional<AccessPoints> queues;
};

class ApResolver {
public:
    explicit ApResolver(SessionWeak session);
    ~ApResolver();

    // One entry of `endpoint`; fetches all three lists first when any queue is empty, or, given
    // `once` that already holds a fetch's queues, refills them from it instead. Throws Error:
    // Unimplemented for an unknown kind, Unavailable when no entry is left.
    boost::asio::awaitable<ApEntry> resolve_endpoint(std::string endpoint, ResolveOnce* once = nullptr);
    bool is_any_empty();
    // The only port entries may have: the configured access-point port (443 when a proxy is set
    // without one), else none.
    std::optional<std::uint16_t> port_config() const;
    // The entries of each list that parse and fit the port rule, the first ap_entries_kept of them.
    AccessPoints parse_resolve_to_access_points(const ApResolveData& data) const;
    ApResolveData fallback() const;
    Session session() const { return session_.upgrade(); }

private:
    boost::asio::awaitable<ApResolveData> fetch_endpoint_lists();
    // Stores the queues made of `data` (with fallbacks) and returns a copy of them.
    AccessPoints resolve_access_points_or_fallback(std::optional<ApResolveData> data, const std::string& error);
    ApEntry pick_access_point_for_endpoint(const std::string& endpoint);

    SessionWeak session_;
    std::mutex mutex_;
    AccessPoints queues_;  // guarded by mutex_
};

}  // namespace orvex::core
