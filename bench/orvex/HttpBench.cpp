// HTTPS GETs of 1 KiB over loopback with the connection reused: batches of 250 requests, each batch
// on a fresh HttpClient (within its burst) and so on one new connection, beside a bare Beast and
// OpenSSL client and the curl tool (the same 250 URLs on one command line), each opening one
// connection per batch. The three take turns batch by batch, so that a change in the machine's load
// falls on all of them alike. A first, untimed round warms up the server; the first HttpClient of
// the process also loads the system's trusted roots, which later clients share: that one-time cost
// is printed on its own. The HttpClient runs on the session's run time (two threads) and, beside
// it, on a run time of one thread like the bare client's: the difference is what handing work
// between the two threads costs. Prints requests per second and the HttpClient's time over the
// bare client's, in all and as the median of the batch pairs (which a burst of load on a shared
// machine moves less). Goal: at most 1.5x.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "tests/orvex/support/HttpsFake.h"

using namespace orvex::core;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr int batch = 250;
constexpr int batches = 12;

double rate(Clock::duration d) { return batch * batches / std::chrono::duration<double>(d).count(); }

// One batch on a fresh client.
Clock::duration orvex_batch(Runtime& runtime, unsigned short port, const std::filesystem::path& ca) {
    const auto start = Clock::now();
    HttpClientOptions options;
    options.extra_ca_file = ca;
    options.timer = runtime.shared_timer();
    HttpClient client(std::nullopt, options);
    runtime.block_on([&]() -> asio::awaitable<void> {
        for (int i = 0; i < batch; ++i) {
            HttpRequest request;
            request.url = "https://localhost:" + std::to_string(port) + "/" + std::to_string(i);
            auto body = co_await client.send_with_rate_limit_retry(std::move(request));
            if (body.size() != 1024) std::fprintf(stderr, "short body\n");
        }
    });
    if (client.connections_opened() != 1) std::fprintf(stderr, "HttpClient opened %zu connections\n", client.connections_opened());
    return Clock::now() - start;
}

Clock::duration bare_batch(asio::io_context& io, unsigned short port, const std::filesystem::path& ca) {
    const auto start = Clock::now();
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(ca.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    asio::ip::tcp::resolver resolver(io);
    asio::connect(stream.lowest_layer(), resolver.resolve("localhost", std::to_string(port)));
    stream.handshake(asio::ssl::stream_base::client);
    boost::beast::flat_buffer buffer;
    for (int i = 0; i < batch; ++i) {
        http::request<http::empty_body> request(http::verb::get, "/" + std::to_string(i), 11);
        request.set(http::field::host, "localhost:" + std::to_string(port));
        http::write(stream, request);
        http::response<http::vector_body<std::uint8_t>> response;
        http::read(stream, buffer, response);
        if (response.body().size() != 1024) std::fprintf(stderr, "short body\n");
        if (!response.keep_alive()) std::fprintf(stderr, "the server did not keep the connection\n");
    }
    return Clock::now() - start;
}

Clock::duration curl_batch(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    return Clock::now() - start;
}

}  // namespace

void http_bench() {
    orvex::test::TestCa ca;
    orvex::test::HttpsFake server(&ca);
    const std::string body(1024, 'b');
    server.on([&](const auto&, auto& out) { out.write(orvex::test::HttpsFake::answer(200, body)); });
    std::string curl = "curl -s --cacert '" + ca.ca_file().string() + "'";
    for (int i = 0; i < batch; ++i) curl += " https://localhost:" + std::to_string(server.port) + "/" + std::to_string(i) + " -o /dev/null";
    Runtime runtime;  // the session's run time: two threads
    Runtime single(nullptr, 1);
    asio::io_context io;

    const auto first = orvex_batch(runtime, server.port, ca.ca_file());
    const auto second = orvex_batch(runtime, server.port, ca.ca_file());
    orvex_batch(single, server.port, ca.ca_file());
    bare_batch(io, server.port, ca.ca_file());
    Clock::duration ours{}, ours_single{}, bare{}, tool{};
    std::vector<double> ratios, single_ratios;
    for (int b = 0; b < batches; ++b) {
        const auto one = orvex_batch(runtime, server.port, ca.ca_file());
        const auto alone = orvex_batch(single, server.port, ca.ca_file());
        const auto other = bare_batch(io, server.port, ca.ca_file());
        ours += one;
        ours_single += alone;
        bare += other;
        ratios.push_back(std::chrono::duration<double>(one) / std::chrono::duration<double>(other));
        single_ratios.push_back(std::chrono::duration<double>(alone) / std::chrono::duration<double>(other));
        tool += curl_batch(curl);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    };
    auto over = [](Clock::duration a, Clock::duration b) { return std::chrono::duration<double>(a) / std::chrono::duration<double>(b); };
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("HTTPS GET 1 KiB, %d batches of %d on one connection each, taking turns:\n", batches, batch);
    std::printf("  HttpClient, run time of 2 threads %9.0f requests/s\n", rate(ours));
    std::printf("  HttpClient, run time of 1 thread  %9.0f requests/s\n", rate(ours_single));
    std::printf("  Beast+OpenSSL (one thread)        %9.0f requests/s\n", rate(bare));
    std::printf("  curl                              %9.0f requests/s\n", rate(tool));
    std::printf("  first HttpClient batch of the process %.0f ms (loads the system's trusted roots), the second %.0f ms\n",
                ms(first), ms(second));
    std::printf("  HttpClient / Beast+OpenSSL time (goal <= 1.5x): 2 threads %.2fx (median of the batch pairs %.2fx), "
                "1 thread %.2fx (median %.2fx); / curl: %.2fx\n",
                over(ours, bare), median(ratios), over(ours_single, bare), median(single_ratios), over(ours, tool));
}
