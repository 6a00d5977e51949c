// One netlink read with its sender's port id (0: the kernel). Internal to Platform/Network.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace ondrel::network {

// recvmsg(2) into `buffer`; the byte count or -1 with errno. `truncated` tells of a message cut
// short by the buffer's size.
inline ssize_t receiveNetlink(int fd, void* buffer, std::size_t size, std::uint32_t& sender, bool& truncated) {
  sockaddr_nl from{};
  iovec vector{buffer, size};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  ssize_t got = ::recvmsg(fd, &message, 0);
  sender = from.nl_pid;
  truncated = (message.msg_flags & MSG_TRUNC) != 0;
  return got;
}

}  // namespace ondrel::network
