// The phone remote's HTTP/1.1 server: one request per connection, then the connection closes. It
// serves the page and its home-screen icon, takes pairing codes, carries control requests to the
// control handler and hands out the cover. It refuses peers that are not on the local link,
// Host names that are not its own, cross-origin requests and requests without the pairing key.
//
// Threads: the listener and every connection live on one thread of the server's own,
// "Ondrel.remote" (Boost.Asio, an IPv6 socket that also takes IPv4 peers, which arrive as
// "::ffff:a.b.c.d"). The handlers run on the main queue: the server hops there for each request
// that needs them and back to its thread to write the answer. `ready` and `failed` are posted to
// the main queue. The key is the only state shared with other threads, guarded by a lock.
//
// Limits: a head of at most 16384 bytes within 3 s; a body of at most 65536 bytes (refused from
// Content-Length before it is read); 10 s per connection; at most 16 connections open, 4 from one
// peer (an IPv4 address, an IPv6 /64, a link-local IPv6 address). When all 16 are open, a
// newcomer takes the slot of a connection that has not sent its request head yet (of the peer
// with the most open, the oldest), and is refused only when every open one has sent its head. A body that does not decode, or a reply that cannot be written, is answered with
// the control protocol's failure reply and one short log line naming the fault (a bounded
// excerpt, never the head: requests carry the key); nothing else is logged.
//
// Lifetime: created and released on the main thread. Releasing the server closes the listener
// and every open connection and joins its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "OndrelApp/PhoneRemote/HTTPHead.h"
#include "OndrelApp/PhoneRemote/HTTPResponse.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "Platform/Foundation/Task.h"

namespace ondrel {

struct HTTPRequest {
  HTTPHead head;
  std::string body;
};

class RemoteServer {
 public:
  static constexpr std::size_t kReadLimit = 16384;
  static constexpr std::int64_t kBodyLimit = 65536;
  static constexpr int kOpenLimit = 15;     // more than this many open: refused
  static constexpr int kPerPeerLimit = 3;   // more than this many from one peer: refused
  static constexpr double kHeadSeconds = 3;
  static constexpr double kConnectionSeconds = 10;

  // Called on the main thread.
  struct Handlers {
    std::function<Task<ControlResponse>(ControlRequest)> api;
    std::function<std::optional<std::string>()> cover;                // the cover file's path
    std::function<std::optional<std::string>(std::string code)> pair;  // the key, or none
  };
  // Called on the server's thread (and, for hostName, in the request's answer).
  struct Peers {
    std::function<std::optional<std::string>()> hostName;   // default: LocalNetwork::localHostName
    std::function<bool(const std::string& address)> admits;  // default: LocalNetwork::isOnLink
    static Peers defaults();
  };
  using Ready = std::function<void(std::variant<std::uint16_t, std::error_code>)>;
  using Failed = std::function<void(std::error_code)>;

  // Main thread. Nothing listens before start(). Throws std::system_error when the thread cannot
  // be made.
  RemoteServer(std::uint16_t port, std::string key, std::optional<std::string> icon, Handlers handlers,
               Peers peers = Peers::defaults());
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Main thread. Binds and listens; `ready` gets the bound port or the first error, `failed`
  // every error after that; both on the main queue.
  void start(Ready ready, Failed failed);
  // Any thread. Requests judged from now on need this key.
  void setKey(std::string key);

  // The rules, for the server's own use and for tests. Any thread.
  std::optional<HTTPResponse> refusal(const HTTPHead& head) const;
  bool allows(std::string_view host) const;
  bool authorized(const HTTPHead& head) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ondrel
