// Tells the main queue when the computer's network changes: a netlink socket subscribed to link,
// address, route and neighbour changes, read on a thread of its own ("Ondrel.network"). All the
// messages of one read become one call of `changed` on the main queue. Messages that do not come
// from the kernel (sender port id 0) are ignored.
//
// Construction and destruction on the main thread; the destructor stops and joins the thread
// (a call already posted may still run: `changed` must hold its owner weakly).
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace ondrel {

class MainQueue;

class NetworkWatcher {
 public:
  // Throws std::system_error when the socket or the thread cannot be made.
  NetworkWatcher(MainQueue& queue, std::function<void()> changed);
  ~NetworkWatcher();
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  // The socket's netlink port id (for tests that write to it). Any thread.
  std::uint32_t portID() const noexcept { return port_; }

 private:
  void read() noexcept;

  MainQueue& queue_;
  std::function<void()> changed_;
  int socket_ = -1;
  int stop_ = -1;  // eventfd that ends the thread
  std::uint32_t port_ = 0;
  std::thread thread_;
};

}  // namespace ondrel
