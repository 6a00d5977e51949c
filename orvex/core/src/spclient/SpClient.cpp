#include "orvex/core/src/spclient/SpClient.h"

#include <boost/url/parse.hpp>

#include <random>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "clienttoken.pb.h"
#include "extended_metadata.pb.h"

namespace asio = boost::asio;

namespace orvex::core {
namespace {

std::uint32_t random_salt() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

SpClient::SpClient(WebSession& session) : session_(session) { logger("orvex::component")->debug("new SpClient"); }

SpClient::~SpClient() { logger("orvex::component")->debug("drop SpClient"); }

std::optional<Token> SpClient::cached_client_token() {
    std::lock_guard lock(mutex_);
    if (client_token_ && client_token_->is_expired(session_.clocks())) client_token_.reset();
    return client_token_;
}

void SpClient::store_client_token(std::string token, const protocol::clienttoken::GrantedTokenResponse& granted) {
    Token stored;
    stored.access_token = std::move(token);
    stored.token_type = "client-token";
    const std::int32_t seconds = granted.refresh_after_seconds();
    stored.expires_in = std::chrono::seconds(seconds < 0 ? 7200 : seconds);
    for (const auto& domain : granted.domains()) stored.scopes.push_back(domain.domain());
    stored.timestamp = session_.clocks().wall_now();
    std::lock_guard lock(mutex_);
    client_token_ = std::move(stored);
}

std::optional<std::pair<std::string, std::uint16_t>> SpClient::cached_endpoint() {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

void SpClient::store_endpoint(std::string host, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    endpoint_.emplace(std::move(host), port);
}

void SpClient::forget_endpoint() {
    std::lock_guard lock(mutex_);
    endpoint_.reset();
}

unsigned SpClient::attempt_limit() {
    std::lock_guard lock(mutex_);
    return attempt_limit_;
}

asio::awaitable<Bytes> SpClient::issue_request(std::string method, std::string endpoint,
                                               std::optional<HttpHeaders> headers, std::optional<Bytes> body,
                                               RequestQueryOptions options) {
    auto log = logger("orvex_core::spclient");
    const unsigned limit = attempt_limit();
    for (unsigned attempt = 1;; ++attempt) {
        auto base = cached_endpoint();
        if (!base) {
            base = co_await session_.resolve_endpoint("spclient");
            store_endpoint(base->first, base->second);
            log->info("Resolved \"{}:{}\" as spclient access point", base->first, base->second);
        }
        std::string url = "https://" + base->first + ":" + std::to_string(base->second) + endpoint;
        if (options.add_product_country && url.find("product=0") == std::string::npos) {
            url += get_next_query_separator(url);
            url += "product=0&country=";
            url += session_.country();
        }
        if (options.add_salt && url.find("salt=") == std::string::npos) {
            url += get_next_query_separator(url);
            url += "salt=" + std::to_string(random_salt());
        }

        HttpRequest request;
        request.method = method;
        if (auto parsed = boost::urls::parse_uri(url); !parsed) {
            throw Error(HttpBuildError("invalid uri: " + parsed.error().message()));
        }
        request.url = url;
        request.body = body ? *body : Bytes{};
        HttpHeaders built;
        built.add("Content-Length", std::to_string(request.body.size()));

        const Token login_token = co_await session_.login5().acquire_token();

        HttpHeaders merged;
        auto caller_has = [&](std::string_view name) { return headers && headers->contains(name); };
        for (const auto& [name, value] : built.fields()) {
            if (!caller_has(name)) merged.add(name, value);
        }
        if (headers) {
            for (const auto& [name, value] : headers->fields()) merged.add(name, value);
        }
        const std::string authorization = login_token.token_type + " " + login_token.access_token;
        check_header_value(authorization);
        HttpHeaders with_auth;
        for (const auto& [name, value] : merged.fields()) {
            if (!iequals(name, "Authorization")) with_auth.add(name, value);
        }
        with_auth.add("Authorization", authorization);

        std::optional<std::string> client_token;
        try {
            client_token = co_await obtain_client_token();
        } catch (const Error& e) {
            log->warn("Unable to get client token: {} Trying to continue without...", e.display());
        }
        if (client_token) {
            check_header_value(*client_token);
            HttpHeaders final_headers;
            for (const auto& [name, value] : with_auth.fields()) {
                if (!iequals(name, "client-token")) final_headers.add(name, value);
            }
            final_headers.add("client-token", *client_token);
            request.headers = std::move(final_headers);
        } else {
            request.headers = std::move(with_auth);
        }

        try {
            co_return co_await session_.send_with_rate_limit_retry(std::move(request));
        } catch (const Error& e) {
            if (attempt >= limit) throw;
            if (e.kind() != ErrorKind::Unavailable && e.kind() != ErrorKind::DeadlineExceeded) throw;
            if (attempt % 3 == 0) forget_endpoint();
            log->debug("Error was: Err({})", e.debug());
        }
    }
}

asio::awaitable<Bytes> SpClient::request_default(std::string method, std::string endpoint,
                                                 std::optional<HttpHeaders> headers, std::optional<Bytes> body) {
    co_return co_await issue_request(std::move(method), std::move(endpoint), std::move(headers), std::move(body),
                                     RequestQueryOptions::standard());
}

asio::awaitable<Bytes> SpClient::get_json(std::string method, std::string endpoint, std::optional<HttpHeaders> headers,
                                          std::optional<Bytes> body) {
    HttpHeaders with_accept;
    if (headers) {
        for (const auto& [name, value] : headers->fields()) {
            if (!iequals(name, "Accept")) with_accept.add(name, value);
        }
    }
    with_accept.add("Accept", "application/json");
    co_return co_await request_default(std::move(method), std::move(endpoint), std::move(with_accept), std::move(body));
}

}  // namespace orvex::core
