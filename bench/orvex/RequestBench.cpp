// The web API request path: SpClient::request_default fetching 1 KiB over loopback HTTPS with both
// tokens cached, beside HttpClient::send_with_rate_limit_retry sending the same URL form and
// headers. Batches of 250 requests, each on a fresh session (within the HTTP client's burst) after
// one untimed request that fetches the tokens and opens the connection. Prints requests per second
// and the request path's time per request over the bare client's. Goal: at most 1.3x.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "tests/orvex/support/HttpsFake.h"
#include "tests/orvex/support/WebWire.h"

using namespace orvex::core;
using orvex::test::HttpsFake;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr int batch = 250;
constexpr int batches = 8;

double rate(Clock::duration d) { return batch * batches / std::chrono::duration<double>(d).count(); }

Session fresh_session(Runtime& runtime, unsigned short service, const std::filesystem::path& ca) {
    SessionOptions o;
    const std::string origin = "localhost:" + std::to_string(service);
    o.endpoints.resolver_host = origin;
    o.endpoints.login_url = "https://" + origin;
    o.endpoints.client_token_url = "https://" + origin;
    o.http.extra_ca_file = ca;
    SessionConfig config = SessionConfig::default_config();
    Session session = *runtime.block_on([&]() -> asio::awaitable<std::optional<Session>> { co_return Session::create(config, nullptr, o); });
    session.set_auth_data({1, 2, 3});
    session.set_username("bench");
    session.set_country("SE");
    return session;
}

// One batch on a fresh session: a warm-up request, then `batch` timed ones.
Clock::duration request_path(Runtime& runtime, unsigned short service, const std::filesystem::path& ca) {
    Clock::duration total{};
    {
        Session session = fresh_session(runtime, service, ca);
        runtime.block_on([&]() -> asio::awaitable<void> {
            SpClient& client = session.spclient();
            co_await client.request_default("GET", "/warm");
            const auto start = Clock::now();
            for (int i = 0; i < batch; ++i) {
                const Bytes body = co_await client.request_default("GET", "/r/" + std::to_string(i));
                if (body.size() != 1024) std::fprintf(stderr, "short body\n");
            }
            total += Clock::now() - start;
        });
    }
    return total;
}

Clock::duration bare_client(Runtime& runtime, unsigned short spclient, const std::filesystem::path& ca, int b) {
    Clock::duration total{};
    {
        Session session = fresh_session(runtime, spclient, ca);
        runtime.block_on([&]() -> asio::awaitable<void> {
            HttpClient& client = session.http_client();
            auto request = [&](const std::string& path) {
                HttpRequest r;
                r.url = "https://localhost:" + std::to_string(spclient) + path + "?product=0&country=SE&salt=" +
                        std::to_string(1234567 + b);
                r.headers.add("Content-Length", "0");
                r.headers.add("Authorization", "Bearer granted-login");
                r.headers.add("client-token", "client-tok");
                return r;
            };
            co_await client.send_with_rate_limit_retry(request("/warm"));
            const auto start = Clock::now();
            for (int i = 0; i < batch; ++i) {
                const Bytes body = co_await client.send_with_rate_limit_retry(request("/r/" + std::to_string(i)));
                if (body.size() != 1024) std::fprintf(stderr, "short body\n");
            }
            total += Clock::now() - start;
        });
    }
    return total;
}

}  // namespace

void request_bench() {
    orvex::test::TestCa ca;
    HttpsFake service(&ca);
    HttpsFake spclient(&ca);
    const std::string body(1024, 'b');
    spclient.on([&](const auto&, auto& out) { out.write(HttpsFake::answer(200, body)); });
    const std::string resolved =
        nlohmann::json{{"accesspoint", {"localhost:1"}}, {"dealer", {"localhost:1"}}, {"spclient", {"localhost:" + std::to_string(spclient.port)}}}
            .dump();
    service.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        if (r.target == "/v3/login") return out.write(HttpsFake::answer(200, orvex::test::granted_login("granted-login")));
        if (r.target == "/v1/clienttoken") return out.write(HttpsFake::answer(200, orvex::test::granted_client_token("client-tok")));
        out.write(HttpsFake::answer(200, resolved));
    });
    Runtime runtime;
    // The two alternate batch by batch, so that both meet the same load of the machine.
    Clock::duration ours{}, bare{};
    for (int b = 0; b < batches; ++b) {
        ours += request_path(runtime, service.port, ca.ca_file());
        bare += bare_client(runtime, spclient.port, ca.ca_file(), b);
    }
    std::printf("spclient GET 1 KiB, both tokens cached, %d batches of %d on a fresh session each:\n", batches, batch);
    std::printf("  SpClient::request_default          %9.0f requests/s\n", rate(ours));
    std::printf("  HttpClient::send_with_rate_limit_retry %5.0f requests/s\n", rate(bare));
    std::printf("  request path / HTTP client time per request: %.2fx (goal <= 1.3x)\n",
                std::chrono::duration<double>(ours) / std::chrono::duration<double>(bare));
}
