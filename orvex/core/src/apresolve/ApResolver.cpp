/*
 * Hands out host-and-port entries from three queues that are filled together. A request first
 * checks whether any queue is empty; if so, all three are replaced, either from the queues saved
 * by the same login or from a new fetch, and then one entry is taken from the front of the wanted
 * queue. Fetched and fallback lists pass through the same parsing and port filter. The mutex
 * guards only the queues and is taken anew for each step, so it is free while a coroutine waits
 * for the answer.
 */
#include "orvex/core/src/apresolve/ApResolver.h"

#include <spdlog/spdlog.h>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/runtime/Runtime.h"

namespace orvex::core {
namespace {

const std::shared_ptr<spdlog::logger>& ap_resolver_log() {
    static const auto logger = core::logger("orvex_core::apresolve");
    return logger;
}

}  // namespace

ApResolver::ApResolver(SessionWeak session) : session_(std::move(session)) {
    logger("orvex::component")->debug("new ApResolver");
}
ApResolver::~ApResolver() { logger("orvex::component")->debug("drop ApResolver"); }

bool ApResolver::is_any_empty() {
    std::lock_guard lock(mutex_);
    return queues_.accesspoint.empty() || queues_.dealer.empty() || queues_.spclient.empty();
}

std::optional<std::uint16_t> ApResolver::port_config() const {
    const auto s = session();
    const auto& config = s.config();
    // With a proxy and no configured port this gives 443; a configured port of 80 gives 80 with or
    // without a proxy.
    if (config.proxy || config.ap_port) return config.ap_port.value_or(443);
    return std::nullopt;
}

AccessPoints ApResolver::parse_resolve_to_access_points(const ApResolveData& data) const {
    const auto only = port_config();
    auto parse = [&](const std::vector<std::string>& texts) {
        std::deque<ApEntry> out;
        for (const auto& text : texts) {
            // The limit counts accepted entries, so skipped ones use up no place, and the
            // resolver's order is kept as the order of picking.
            if (out.size() == ap_entries_kept) break;
            auto entry = parse_ap_entry(text);
            if (!entry || (only && entry->second != *only)) continue;
            out.push_back(std::move(*entry));
        }
        return out;
    };
    // The values are matched to the fields by position, so this order must follow the declaration
    // of AccessPoints.
    return {parse(data.accesspoint), parse(data.dealer), parse(data.spclient)};
}

ApResolveData ApResolver::fallback() const {
    const auto& e = session().options().endpoints;
    return {{e.accesspoint_fallback + ":443"}, {e.dealer_fallback + ":443"}, {e.spclient_fallback + ":443"}};
}

boost::asio::awaitable<ApResolveData> ApResolver::fetch_endpoint_lists() {
    // The local handle stays in the coroutine frame and so is held across the wait for the answer.
    const auto s = session();
    const auto& e = s.options().endpoints;
    HttpRequest request;
    request.url = e.resolver_scheme + "://" + e.resolver_host + "/?type=accesspoint&type=dealer&type=spclient";
    const auto body = co_await s.http_client().send_with_rate_limit_retry(std::move(request), max_resolve_answer);
    co_return ApResolveData::from_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

AccessPoints ApResolver::resolve_access_points_or_fallback(std::optional<ApResolveData> data, const std::string& error) {
    // A failed fetch counts as three empty lists, which leads to the fallbacks below.
    AccessPoints parsed = parse_resolve_to_access_points(data.value_or(ApResolveData{}));
    const bool any_empty = parsed.accesspoint.empty() || parsed.dealer.empty() || parsed.spclient.empty();
    std::optional<AccessPoints> extra;
    if (any_empty) extra = parse_resolve_to_access_points(fallback());
    std::lock_guard lock(mutex_);
    queues_ = std::move(parsed);
    if (any_empty) {
        ap_resolver_log()->warn("Failed to resolve all access points, using fallbacks");
        if (!data) ap_resolver_log()->warn("Resolve access points error: {}", error);
        // Fallbacks are appended to all three queues even if only one was empty, and behind the
        // fetched entries, so a queue with six entries grows to seven and its fallback is picked
        // last.
        for (auto& entry : extra->accesspoint) queues_.accesspoint.push_back(std::move(entry));
        for (auto& entry : extra->dealer) queues_.dealer.push_back(std::move(entry));
        for (auto& entry : extra->spclient) queues_.spclient.push_back(std::move(entry));
    }
    return queues_;
}

ApEntry ApResolver::pick_access_point_for_endpoint(const std::string& endpoint) {
    std::lock_guard lock(mutex_);
    std::deque<ApEntry>* queue = nullptr;
    if (endpoint == "accesspoint") queue = &queues_.accesspoint;
    else if (endpoint == "dealer") queue = &queues_.dealer;
    else if (endpoint == "spclient") queue = &queues_.spclient;
    else throw Error::unimplemented("No implementation to resolve access point " + endpoint);
    if (queue->empty()) throw Error::unavailable("No access point available for endpoint " + endpoint);
    ApEntry entry = std::move(queue->front());
    queue->pop_front();
    return entry;
}

// The name is taken by value because the caller's string might be gone after a suspension. `once`
// is written after the wait, so it must outlive this coroutine.
boost::asio::awaitable<ApEntry> ApResolver::resolve_endpoint(std::string endpoint, ResolveOnce* once) {
    if (is_any_empty()) {
        if (once && once->queues) {
            std::lock_guard lock(mutex_);
            queues_ = *once->queues;
        } else {
            std::optional<ApResolveData> data;
            std::string error;
            try {
                data = co_await fetch_endpoint_lists();
            } catch (const Error& e) {
                error = e.display();
            }
            AccessPoints stored = resolve_access_points_or_fallback(std::move(data), error);
            // The copy is made before the pick below, so a later refill offers the entry handed
            // out now once more.
            if (once) once->queues = std::move(stored);
        }
    }
    co_return pick_access_point_for_endpoint(endpoint);
}

}  // namespace orvex::core
