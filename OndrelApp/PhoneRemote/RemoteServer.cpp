// The listener and its connections on the thread "Ondrel.remote", and the answers.
#include "OndrelApp/PhoneRemote/RemoteServer.h"

#include <pthread.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "OndrelApp/PhoneRemote/LocalNetwork.h"
#include "OndrelApp/PhoneRemote/RemotePage.h"
#include "OndrelApp/PhoneRemote/RemoteRules.h"
#include "OndrelControl/ControlCoding.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/LogLimiter.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s) : socket(std::move(s)), headTimer(socket.get_executor()), wholeTimer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer headTimer;
  asio::steady_timer wholeTimer;
  std::string peer;
  std::string group;           // the peer's key in the server's count (peerGroup)
  std::uint64_t order = 0;     // acceptance order: lower is older
  std::string buffer;
  std::optional<HTTPHead> head;
  std::array<char, RemoteServer::kReadLimit> chunk{};
  std::string out;
  bool closed = false;
};

// A control failure reply with the coded error text, as the control socket answers it; the
// status is the HTTP one that fits.
HTTPResponse controlFailure(int status, const std::string& text) {
  try {
    return HTTPResponse(status, "application/json", encodeJSON(ControlResponse::failure(text)));
  } catch (const std::exception&) {
    return HTTPResponse::plain(status);
  }
}

std::string peerText(const asio::ip::address& address) {
  // Asio writes a link-local IPv6 address with "%" and its interface's name, an IPv4-mapped one
  // as "::ffff:a.b.c.d".
  return address.to_string();
}

// Which peer a connection counts for: an IPv4 address (also IPv4-mapped) is one peer; an IPv6
// host may use any number of addresses of its /64, so the /64 is one peer. Link-local addresses
// all share fe80::/64 on a link, so each of them counts alone: as a group they would let one
// host's connections refuse every other device on the link.
std::string peerGroup(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  if (v6.is_link_local()) return v6.to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

// Everything the server's thread works on. The thread's handlers hold it by plain pointer: it
// outlives them, because its destructor stops and joins the thread first.
struct RemoteServer::State : std::enable_shared_from_this<RemoteServer::State> {
  asio::io_context io;  // first: destroyed last
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::optional<std::string> icon;
  Handlers handlers;
  Peers peers;
  Ready ready;
  Failed failed;
  bool reported = false;  // main thread: ready was called
  // Main thread: the log lines about bad requests, which a peer can cause as often as it likes.
  LogLimiter refusals;

  mutable std::mutex keyLock;
  std::string key;  // guarded by keyLock

  // Server thread only. `open` counts the open connections of each peer (peerGroup).
  std::map<std::string, int> open;
  std::set<std::shared_ptr<Connection>> live;
  std::uint64_t accepted = 0;
  std::thread thread;

  ~State() { shutDown(); }

  // Stops the thread and closes the listener and every connection. Not on the server's thread;
  // idempotent.
  void shutDown() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& connection : live) connection->socket.close(ignored);
    live.clear();
    open.clear();
  }

  std::string currentKey() const {
    std::lock_guard<std::mutex> lock(keyLock);
    return key;
  }

  std::optional<HTTPResponse> refusal(const HTTPHead& head) const {
    return remote::refusal(head, peers.hostName ? peers.hostName() : std::nullopt, currentKey());
  }

  void report(std::error_code error) {
    std::weak_ptr<State> weak = weak_from_this();
    MainQueue::shared().post([weak, error] {
      std::shared_ptr<State> self = weak.lock();
      if (!self) return;
      if (self->reported) {
        if (self->failed) self->failed(error);
      } else {
        self->reported = true;
        if (self->ready) self->ready(error);
      }
    });
  }

  void acceptNext() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) {
        if (error == asio::error::operation_aborted) return;
        // A passing failure of one accept (no descriptors, a peer gone): go on listening.
        if (error == asio::error::no_descriptors || error == asio::error::connection_aborted) {
          acceptNext();
          return;
        }
        boost::system::error_code ignored;
        acceptor.close(ignored);
        report(std::error_code(error.value(), std::generic_category()));
        return;
      }
      accept(std::move(socket));
      acceptNext();
    });
  }

  void accept(tcp::socket socket) {
    boost::system::error_code error;
    tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;
    std::string address = peerText(remote.address());
    std::string group = peerGroup(remote.address());
    int total = 0;
    for (const auto& [peer, count] : open) total += count;
    auto found = open.find(group);
    int fromPeer = found == open.end() ? 0 : found->second;
    if ((peers.admits && !peers.admits(address)) || fromPeer > kPerPeerLimit) {
      socket.close(error);
      return;
    }
    if (total > kOpenLimit) {
      // Full: a connection that has not yet sent its request head gives up its slot, one of the
      // peer with the most connections open, the oldest of them; so idle connections cannot keep
      // a phone that asks out. Without such a connection the newcomer is refused.
      std::shared_ptr<Connection> idle = idlest();
      if (!idle) {
        socket.close(error);
        return;
      }
      close(idle);
    }
    ++open[group];
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->peer = address;
    connection->group = std::move(group);
    connection->order = ++accepted;
    live.insert(connection);
    std::weak_ptr<Connection> weak = connection;
    connection->headTimer.expires_after(std::chrono::milliseconds(static_cast<int>(kHeadSeconds * 1000)));
    connection->headTimer.async_wait([this, weak](boost::system::error_code e) {
      auto c = weak.lock();
      if (!e && c && !c->head) close(c);
    });
    connection->wholeTimer.expires_after(std::chrono::milliseconds(static_cast<int>(kConnectionSeconds * 1000)));
    connection->wholeTimer.async_wait([this, weak](boost::system::error_code e) {
      auto c = weak.lock();
      if (!e && c) close(c);
    });
    receive(connection);
  }

  // The connection without a request head to give up first; none when all have sent theirs.
  std::shared_ptr<Connection> idlest() const {
    std::shared_ptr<Connection> pick;
    int pickCount = 0;
    for (const auto& connection : live) {
      if (connection->head || connection->closed) continue;
      auto found = open.find(connection->group);
      const int count = found == open.end() ? 0 : found->second;
      if (!pick || count > pickCount || (count == pickCount && connection->order < pick->order)) {
        pick = connection;
        pickCount = count;
      }
    }
    return pick;
  }

  void close(const std::shared_ptr<Connection>& connection) {
    if (connection->closed) return;
    connection->closed = true;
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    connection->headTimer.cancel();
    connection->wholeTimer.cancel();
    auto found = open.find(connection->group);
    if (found != open.end() && --found->second <= 0) open.erase(found);
    live.erase(connection);
  }

  void receive(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->chunk), [this, connection](boost::system::error_code error, std::size_t got) {
          if (connection->closed) return;
          connection->buffer.append(connection->chunk.data(), got);
          bool more = !error;
          if (!connection->head) {
            HTTPHead::Parsed parsed = HTTPHead::parse(connection->buffer);
            if (std::holds_alternative<HTTPHead::Incomplete>(parsed)) {
              if (more) receive(connection);
              else close(connection);
              return;
            }
            if (auto* invalid = std::get_if<HTTPHead::Invalid>(&parsed)) {
              send(connection, HTTPResponse::plain(invalid->status));
              return;
            }
            connection->head = std::move(std::get<HTTPHead>(parsed));
            connection->headTimer.cancel();
            if (std::optional<HTTPResponse> refused = refusal(*connection->head)) {
              send(connection, std::move(*refused));
              return;
            }
          }
          const HTTPHead& head = *connection->head;
          std::size_t have = connection->buffer.size() - head.bodyStart;
          if (have < static_cast<std::size_t>(head.contentLength)) {
            if (more) receive(connection);
            else close(connection);
            return;
          }
          HTTPRequest request{head, connection->buffer.substr(head.bodyStart, static_cast<std::size_t>(head.contentLength))};
          connection->buffer.clear();
          answer(connection, std::move(request));
        });
  }

  void send(const std::shared_ptr<Connection>& connection, const HTTPResponse& response) {
    if (connection->closed) return;
    connection->out = response.data();
    asio::async_write(connection->socket, asio::buffer(connection->out),
                      [this, connection](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        close(connection);
                      });
  }

  // Back on the server's thread with an answer made elsewhere; a connection closed meanwhile
  // gets none.
  void sendLater(std::weak_ptr<Connection> weak, HTTPResponse response) {
    asio::post(io, [this, weak = std::move(weak), response = std::move(response)] {
      if (auto connection = weak.lock()) send(connection, response);
    });
  }

  void answer(const std::shared_ptr<Connection>& connection, HTTPRequest request) {
    const std::string& path = request.head.path;
    if (path == "/" || path == "/index.html") {
      send(connection, HTTPResponse(200, "text/html; charset=utf-8", RemotePage::html(), std::nullopt,
                                    {{"Content-Security-Policy", RemotePage::policy()}, {"X-Frame-Options", "DENY"}}));
      return;
    }
    if (path == "/apple-touch-icon.png") {
      send(connection, icon ? HTTPResponse(200, "image/png", *icon) : HTTPResponse::plain(404));
      return;
    }
    // The routes of the handlers: on the main queue.
    std::weak_ptr<State> self = weak_from_this();
    std::weak_ptr<Connection> weak = connection;
    MainQueue::shared().post([self, weak, request = std::move(request)]() mutable {
      if (std::shared_ptr<State> state = self.lock()) answerOnMain(state, std::move(weak), std::move(request));
    });
  }

  // On the main queue: the pairing check, the cover's file, or the control handler.
  static void answerOnMain(const std::shared_ptr<State>& self, std::weak_ptr<Connection> connection,
                           HTTPRequest request) {
    // The key may have changed since the head was read.
    if (std::optional<HTTPResponse> refused = self->refusal(request.head)) {
      self->sendLater(std::move(connection), std::move(*refused));
      return;
    }
    const std::string& path = request.head.path;
    if (path == "/api/pair") {
      self->sendLater(std::move(connection), self->pairing(request.body));
    } else if (path == "/api") {
      std::optional<ControlRequest> decoded;
      std::string problem;
      try {
        decoded = decodeJSON<ControlRequest>(request.body);
      } catch (const std::exception& error) {
        problem = error.what();
      }
      if (!decoded) {
        self->note("refused a control request: {}", problem);
        self->sendLater(std::move(connection), controlFailure(400, problem));
        return;
      }
      if (!self->handlers.api) {
        self->sendLater(std::move(connection), HTTPResponse::plain(400));
        return;
      }
      startDetached(control(self, std::move(connection), std::move(*decoded)));
    } else if (path == "/api/cover") {
      std::optional<std::string> file = self->handlers.cover ? self->handlers.cover() : std::nullopt;
      if (!file) {
        self->sendLater(std::move(connection), HTTPResponse::plain(404));
        return;
      }
      // Read off the main thread; the answer goes back to the server's thread.
      std::weak_ptr<State> weak = self;
      MainQueue::shared().background([weak, connection, file = *file] {
        std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in || in.bad()) {
          state->sendLater(connection, HTTPResponse::plain(404));
          return;
        }
        std::string extension = std::filesystem::path(file).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        state->sendLater(connection, HTTPResponse(200, std::string(HTTPResponse::imageType(extension)), bytes.str()));
      });
    }
  }

  // Main thread. One short log line, unless too many came lately.
  template <typename... Args>
  void note(fmt::format_string<Args...> format, Args&&... args) {
    std::size_t heldBack = 0;
    if (!refusals.admit(heldBack)) return;
    if (heldBack > 0) logNotice("Phone remote: {} more lines about bad requests were held back", heldBack);
    logNotice("Phone remote: {}", fmt::format(format, std::forward<Args>(args)...));
  }

  HTTPResponse pairing(const std::string& body) {
    std::optional<std::string> code;
    try {
      nlohmann::json parsed = nlohmann::json::parse(body);
      if (parsed.is_object() && parsed.contains("code") && parsed["code"].is_string()) code = parsed["code"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    if (!code) {
      static constexpr const char* problem = "A pairing request needs a text member \"code\".";
      note("refused a pairing request: {}", problem);
      return HTTPResponse::json({{"error", problem}}, 400);
    }
    std::optional<std::string> key;
    if (handlers.pair) key = handlers.pair(*code);
    if (key) return HTTPResponse::json({{"key", *key}}, 200);
    return HTTPResponse::json({{"error", "That code doesn't work. Pair again in Ondrel's Settings."}}, 403);
  }

  static Task<void> control(std::shared_ptr<State> self, std::weak_ptr<Connection> connection, ControlRequest request) {
    ControlResponse reply = co_await self->handlers.api(std::move(request));
    std::string bytes;
    try {
      bytes = encodeJSON(reply);
    } catch (const std::exception& error) {
      // As the control socket does: the failure to write the reply is the answer.
      self->note("the reply to a control request could not be written: {}", error.what());
      self->sendLater(std::move(connection), controlFailure(200, error.what()));
      co_return;
    }
    self->sendLater(std::move(connection), HTTPResponse(200, "application/json", std::move(bytes)));
  }
};

RemoteServer::Peers RemoteServer::Peers::defaults() {
  return Peers{[] { return LocalNetwork::localHostName(); },
               [](const std::string& address) { return LocalNetwork::isOnLink(address, LocalNetwork::primaryInterface()); }};
}

RemoteServer::RemoteServer(std::uint16_t port, std::string key, std::optional<std::string> icon, Handlers handlers,
                           Peers peers)
    : state_(std::make_shared<State>()) {
  state_->port = port;
  state_->key = std::move(key);
  state_->icon = std::move(icon);
  state_->handlers = std::move(handlers);
  state_->peers = std::move(peers);
}

RemoteServer::~RemoteServer() {
  // An answer still awaited on the main queue is dropped with its connection.
  state_->ready = nullptr;
  state_->failed = nullptr;
  state_->shutDown();
}

void RemoteServer::start(Ready ready, Failed failed) {
  State& state = *state_;
  state.ready = std::move(ready);
  state.failed = std::move(failed);
  boost::system::error_code error;
  tcp::acceptor& acceptor = state.acceptor;
  // One IPv6 socket for both families; where the kernel has no IPv6, an IPv4 one.
  tcp::endpoint where(asio::ip::address_v6::any(), state.port);
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.set_option(asio::ip::v6_only(false), error);
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    where = tcp::endpoint(asio::ip::address_v4::any(), state.port);
    error.clear();
    acceptor.open(tcp::v4(), error);
  }
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(where, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    state.report(std::error_code(error.value(), std::generic_category()));
    return;
  }
  std::uint16_t bound = acceptor.local_endpoint(error).port();
  State* raw = state_.get();
  asio::post(state.io, [raw] { raw->acceptNext(); });
  if (!state.thread.joinable()) {
    state.thread = std::thread([raw] {
      ::pthread_setname_np(::pthread_self(), "Ondrel.remote");
      raw->io.run();
    });
  }
  std::weak_ptr<State> weak = state_;
  MainQueue::shared().post([weak, bound] {
    std::shared_ptr<State> self = weak.lock();
    if (!self || self->reported) return;
    self->reported = true;
    if (self->ready) self->ready(bound);
  });
}

void RemoteServer::setKey(std::string key) {
  std::lock_guard<std::mutex> lock(state_->keyLock);
  state_->key = std::move(key);
}

std::optional<HTTPResponse> RemoteServer::refusal(const HTTPHead& head) const { return state_->refusal(head); }

bool RemoteServer::allows(std::string_view host) const {
  return remote::allows(host, state_->peers.hostName ? state_->peers.hostName() : std::nullopt);
}

bool RemoteServer::authorized(const HTTPHead& head) const { return remote::authorized(head, state_->currentKey()); }

}  // namespace ondrel
