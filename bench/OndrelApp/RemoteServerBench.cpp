// The phone remote's server on loopback, one connection per request as the page makes them: the
// page's poll ("POST /api" with "status", answered by a fake control handler on a timed main
// queue) and "GET /". Reference, in the same run: a bare Beast server on the same Asio set-up that
// answers each request with the same bytes, prepared beforehand. Goals: at most 2 times the bare
// server's time per request, and the poll's main-queue step within a 16 ms frame.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <future>
#include <thread>

#include "OndrelApp/PhoneRemote/RemotePage.h"
#include "OndrelApp/PhoneRemote/RemoteServer.h"
#include "bench/OndrelCore/TimedMainQueue.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

const std::string kKey(43, 'k');
const std::string kPoll = "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                          "\r\nContent-Type: application/json\r\nContent-Length: 31\r\n\r\n"
                          R"({"version":1,"action":"status"})";
const std::string kPage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A server of the same set-up that answers every request with prepared bytes.
class BareServer {
 public:
  explicit BareServer(std::string answer) : answer_(std::move(answer)) {
    acceptor_.open(tcp::v6());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::address_v6::any(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
  };
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      auto connection = std::make_shared<Connection>(std::move(socket));
      http::async_read(connection->socket, connection->buffer, connection->request,
                       [this, connection](boost::system::error_code e, std::size_t) {
                         if (e) return;
                         asio::async_write(connection->socket, asio::buffer(answer_),
                                           [connection](boost::system::error_code, std::size_t) {
                                             boost::system::error_code ignored;
                                             connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                                           });
                       });
      accept();
    });
  }
  std::string answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// One request per connection on a client thread while the main queue runs.
template <typename Queue>
void request(Queue& queue, std::uint16_t port, const std::string& bytes) {
  auto answer = std::async(std::launch::async, [port, &bytes] { return testing::httpExchange(port, bytes); });
  queue.runUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  std::optional<std::string> answered = answer.get();
  if (!answered || answered->empty()) std::abort();
}

void remote(benchmark::State& state, const std::string& bytes) {
  TimedMainQueue queue;
  RemoteServer::Handlers handlers;
  handlers.api = [](ControlRequest) -> Task<ControlResponse> {
    ControlResponse reply;
    reply.ok = true;
    reply.state.emplace();
    co_return reply;
  };
  RemoteServer::Peers peers{[] { return std::optional<std::string>(); }, [](const std::string&) { return true; }};
  RemoteServer server(0, kKey, std::nullopt, handlers, peers);
  std::uint16_t port = 0;
  server.start([&](std::variant<std::uint16_t, std::error_code> outcome) { port = std::get<std::uint16_t>(outcome); },
               [](std::error_code) {});
  queue.runUntil([&] { return port != 0; }, 10);
  for (auto _ : state) request(queue, port, bytes);
  state.counters["longest_step_ms"] = queue.longest;
  state.counters["longest_step_cpu_ms"] = queue.longestCPU;
}

void bare(benchmark::State& state, const std::string& bytes, const std::string& answer) {
  TimedMainQueue queue;
  BareServer server(answer);
  for (auto _ : state) request(queue, server.port(), bytes);
}

void BM_RemotePoll(benchmark::State& state) { remote(state, kPoll); }
void BM_BarePoll(benchmark::State& state) {
  bare(state, kPoll, HTTPResponse(200, "application/json", R"({"version":1,"ok":true,"state":{}})").data());
}
void BM_RemotePage(benchmark::State& state) { remote(state, kPage); }
void BM_BarePage(benchmark::State& state) {
  bare(state, kPage,
       HTTPResponse(200, "text/html; charset=utf-8", RemotePage::html(), std::nullopt,
                    {{"Content-Security-Policy", RemotePage::policy()}, {"X-Frame-Options", "DENY"}})
           .data());
}

BENCHMARK(BM_RemotePoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BarePoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RemotePage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BarePage)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace ondrel
