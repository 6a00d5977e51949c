/*
 * Turns kernel notifications of network changes into calls of a callback on the main queue. The
 * constructor subscribes a socket, makes an eventfd and only then starts the thread, which
 * therefore finds both descriptors set. The thread sleeps in poll on the two, drains the socket
 * after a wake-up and posts the callback at most once per drain. The destructor writes the
 * eventfd, joins the thread and closes the descriptors last.
 */
#include "Platform/Network/NetworkWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Network/NetlinkReceive.h"

namespace ondrel {
namespace {

std::system_error systemError(const char* operation) { return {errno, std::generic_category(), operation}; }

}  // namespace

NetworkWatcher::NetworkWatcher(MainQueue& queue, std::function<void()> changed)
    : queue_(queue), changed_(std::move(changed)) {
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_ < 0) throw systemError("socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                    RTMGRP_IPV6_ROUTE | RTMGRP_NEIGH;
  socklen_t size = sizeof local;
  // nl_pid was left at 0, so the kernel picks the port id during bind; getsockname reads it back
  // for port_.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    // Built before close(), which may overwrite errno.
    std::system_error error = systemError("bind");
    ::close(socket_);
    throw error;
  }
  port_ = local.nl_pid;
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    std::system_error error = systemError("eventfd");
    ::close(socket_);
    throw error;
  }
  // A constructor that throws gets no destructor call, so both descriptors are closed here.
  try {
    thread_ = std::thread([this] { read(); });
  } catch (...) {
    ::close(socket_);
    ::close(stop_);
    throw;
  }
}

NetworkWatcher::~NetworkWatcher() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(socket_);
  ::close(stop_);
}

void NetworkWatcher::read() noexcept {
  ::pthread_setname_np(::pthread_self(), "Ondrel.network");
  // On the heap, not in thread-local storage: a thread-local buffer is laid out (and cleared) for
  // every thread of the process, which made each new thread pay for it.
  std::vector<std::uint64_t> words(65536 / sizeof(std::uint64_t));
  // The 64-bit words give the buffer the alignment nlmsghdr needs; 8192 of them make 65536 bytes.
  char* const buffer = reinterpret_cast<char*>(words.data());
  const std::size_t bufferSize = words.size() * sizeof(std::uint64_t);
  for (;;) {
    pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a stop wins over messages still waiting.
    if (waits[1].revents) return;
    bool heard = false;
    for (;;) {
      std::uint32_t sender = 0;
      bool truncated = false;
      ssize_t got = network::receiveNetlink(socket_, buffer, bufferSize, sender, truncated);
      if (got < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: the kernel dropped messages; something changed all the same.
        if (errno == ENOBUFS) heard = true;
        // Usually EAGAIN: the non-blocking socket is empty and the drain is over.
        break;
      }
      if (sender != 0) continue;  // not from the kernel
      int left = static_cast<int>(got);
      // One read can carry several messages. Types below RTM_BASE are netlink's own control
      // messages, such as NLMSG_DONE, and do not count as a change.
      for (auto* entry = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(entry, left); entry = NLMSG_NEXT(entry, left))
        if (entry->nlmsg_type >= RTM_BASE) heard = true;
    }
    if (heard) queue_.post(changed_);
  }
}

}  // namespace ondrel
