// HTTPS GETs of 1 KiB over loopback with the connection reused: batches of 250 requests, each batch
// on a fresh HttpClient (within its burst) and so on one new connection, beside a bare Beast and
// OpenSSL client and the curl tool (the same 250 URLs on one command line), each opening one
// connection per batch. Prints requests per second and the HttpClient's time over the bare client's.
// Goal: at most 1.5x.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "tests/orvex/support/HttpsFake.h"

using namespace orvex::core;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr int batch = 250;
constexpr int batches = 8;

double rate(Clock::duration d) { return batch * batches / std::chrono::duration<double>(d).count(); }

Clock::duration orvex_client(Runtime& runtime, unsigned short port, const std::filesystem::path& ca) {
    const auto start = Clock::now();
    for (int b = 0; b < batches; ++b) {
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
    }
    return Clock::now() - start;
}

Clock::duration bare_client(unsigned short port, const std::filesystem::path& ca) {
    const auto start = Clock::now();
    asio::io_context io;
    for (int b = 0; b < batches; ++b) {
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
        }
    }
    return Clock::now() - start;
}

Clock::duration curl_client(unsigned short port, const std::filesystem::path& ca) {
    std::string command = "curl -s --cacert '" + ca.string() + "'";
    for (int i = 0; i < batch; ++i) command += " https://localhost:" + std::to_string(port) + "/" + std::to_string(i) + " -o /dev/null";
    const auto start = Clock::now();
    for (int b = 0; b < batches; ++b) {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    }
    return Clock::now() - start;
}

}  // namespace

void http_bench() {
    orvex::test::TestCa ca;
    orvex::test::HttpsFake server(&ca);
    const std::string body(1024, 'b');
    server.on([&](const auto&, auto& out) { out.write(orvex::test::HttpsFake::answer(200, body)); });
    Runtime runtime;
    const auto ours = orvex_client(runtime, server.port, ca.ca_file());
    const auto bare = bare_client(server.port, ca.ca_file());
    const auto curl = curl_client(server.port, ca.ca_file());
    std::printf("HTTPS GET 1 KiB, %d batches of %d on one connection each:\n", batches, batch);
    std::printf("  HttpClient   %9.0f requests/s\n", rate(ours));
    std::printf("  Beast+OpenSSL%9.0f requests/s\n", rate(bare));
    std::printf("  curl         %9.0f requests/s\n", rate(curl));
    std::printf("  HttpClient / Beast+OpenSSL time: %.2fx (goal <= 1.5x); / curl: %.2fx\n",
                std::chrono::duration<double>(ours) / std::chrono::duration<double>(bare),
                std::chrono::duration<double>(ours) / std::chrono::duration<double>(curl));
}
