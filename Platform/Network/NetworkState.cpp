// Netlink dumps: one request, answers until NLMSG_DONE, filtered by sender and sequence number.
#include "Platform/Network/NetworkState.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "Platform/Network/NetlinkReceive.h"

namespace ondrel::network {
namespace {

// Owns one routing netlink descriptor for the length of a dump. Construction doesn't throw on
// failure but leaves fd_ at -1, so valid() must be checked before fd() is used. Copying is barred
// because two owners would close the same descriptor.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ < 0) return;
    // Limits each receive to one second, so a dump whose final message never arrives fails instead
    // of blocking for ever. The limit is per read, not for the whole dump.
    timeval timeout{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl local{};
    // The port id stays 0, which asks the kernel to assign a unique one; several sockets can thus
    // be open at once.
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) close();
  }
  ~NetlinkSocket() { close(); }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  bool valid() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }

 private:
  void close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Resetting keeps the destructor from closing the number again after a failed bind, when it
    // might already belong to another descriptor.
    fd_ = -1;
  }
  int fd_;
};

// Sends a dump request whose body is `body` and hands each answer message to `each`. False when
// the dump fails (socket, send, receive, time-out or an error answer).
bool dump(std::uint16_t type, const void* body, std::size_t bodySize,
          const std::function<void(const nlmsghdr&)>& each) {
  // A fresh socket for each dump means that unread answers of a failed one vanish with it.
  NetlinkSocket socket;
  if (!socket.valid()) return false;
  static std::atomic<std::uint32_t> sequence{1};
  // Threads share the counter and need only distinct numbers, not any ordering of other memory, so
  // relaxed is enough.
  std::uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed);

  // Room for a body of up to 64 bytes; bodySize is not checked against it, so a larger query
  // struct needs a larger array. The callers pass an rtmsg or an ndmsg, 12 bytes each.
  alignas(nlmsghdr) char request[NLMSG_SPACE(64)] = {};
  auto* head = reinterpret_cast<nlmsghdr*>(request);
  // Header plus body without the trailing padding: 16 + 12 = 28 for those queries.
  head->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodySize));
  head->nlmsg_type = type;
  head->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  head->nlmsg_seq = seq;
  std::memcpy(NLMSG_DATA(head), body, bodySize);
  // Port id 0 in the destination addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd(), request, head->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;

  // On the heap, not in thread-local storage (which every thread of the process would carry).
  std::vector<std::uint64_t> words(32768 / sizeof(std::uint64_t));
  // The storage is made of 64-bit words so that the message headers read from it are properly
  // aligned: 4096 words give 32768 bytes.
  char* const buffer = reinterpret_cast<char*>(words.data());
  const std::size_t bufferSize = words.size() * sizeof(std::uint64_t);
  for (;;) {
    std::uint32_t sender = 0;
    bool truncated = false;
    ssize_t got = receiveNetlink(socket.fd(), buffer, bufferSize, sender, truncated);
    if (got < 0) {
      // A signal only restarts the read. The time-out comes as a different errno and ends the
      // dump.
      if (errno == EINTR) continue;
      return false;
    }
    // The cut-off part of a datagram is lost, so going on would give an incomplete table that
    // looks complete.
    if (truncated) return false;
    if (sender != 0) continue;  // not from the kernel
    int left = static_cast<int>(got);
    // One datagram can carry many messages. NLMSG_NEXT also lowers left, and when it runs out
    // without NLMSG_DONE the outer loop reads the next datagram.
    for (auto* answer = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(answer, left); answer = NLMSG_NEXT(answer, left)) {
      if (answer->nlmsg_seq != seq) continue;  // not an answer to this request
      if (answer->nlmsg_type == NLMSG_DONE) return true;
      // Earlier messages have already gone to each by now, so callers must discard what they
      // collected when the result is false.
      if (answer->nlmsg_type == NLMSG_ERROR) return false;
      each(*answer);
    }
  }
}

// Walks the attributes that follow the fixed Record struct in a message. Record must match the
// message type, because its aligned size determines where the first attribute is looked for.
template <typename Record>
void attributes(const nlmsghdr& message, const std::function<void(const rtattr&)>& each) {
  // Without this check the unsigned subtraction below would wrap on a message too short for its
  // record.
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(Record))) return;
  int left = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(sizeof(Record)));
  const auto* record = static_cast<const Record*>(NLMSG_DATA(&message));
  for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(record) + NLMSG_ALIGN(sizeof(Record)));
       RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
    each(*attribute);
}

// Writes an address as text without any name lookup. text is set only on success, and families
// other than IPv4 and IPv6 are refused.
bool numeric(const sockaddr* address, int family, std::string& text) {
  char buffer[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (family == AF_INET)
    bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  else if (family == AF_INET6)
    bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  else
    return false;
  if (!::inet_ntop(family, bytes, buffer, sizeof buffer)) return false;
  text = buffer;
  return true;
}

}  // namespace

std::optional<DefaultRoute> defaultRoute() {
  rtmsg query{};
  query.rtm_family = AF_INET;
  std::optional<DefaultRoute> best;
  std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
  // Keeps the lowest-metric candidate while the dump runs; best counts only once the whole dump
  // has succeeded.
  bool done = dump(RTM_GETROUTE, &query, sizeof query, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
    // A destination prefix length of 0 matches every address, which is what makes a route the
    // default one.
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
    // The header field has only 8 bits, so an RTA_TABLE attribute, when present, replaces it with
    // the full 32-bit table number.
    std::uint32_t table = route->rtm_table;
    std::optional<std::array<std::uint8_t, 4>> gateway;
    int index = 0;
    // A route without a priority attribute keeps metric 0 and so beats any route with a higher
    // one.
    std::uint32_t metric = 0;
    attributes<rtmsg>(message, [&](const rtattr& attribute) {
      // Attribute data is copied out with memcpy after a size check, which avoids both short reads
      // and alignment trouble.
      const void* data = RTA_DATA(&attribute);
      std::size_t size = RTA_PAYLOAD(&attribute);
      if (attribute.rta_type == RTA_TABLE && size >= 4) std::memcpy(&table, data, 4);
      if (attribute.rta_type == RTA_OIF && size >= 4) std::memcpy(&index, data, 4);
      if (attribute.rta_type == RTA_PRIORITY && size >= 4) std::memcpy(&metric, data, 4);
      if (attribute.rta_type == RTA_GATEWAY && size == 4) {
        gateway.emplace();
        std::memcpy(gateway->data(), data, 4);
      }
    });
    // Judged only after all attributes are read, since they may come in any order. A default route
    // without a gateway, as on many point-to-point links, is passed over.
    if (table != RT_TABLE_MAIN || !gateway || index <= 0) return;
    // On equal metrics the earlier route stays: with 600, 100 and 100 the second one wins. Testing
    // best first lets in even a first route whose metric is the maximum value.
    if (best && metric >= bestMetric) return;
    bestMetric = metric;
    best = DefaultRoute{*gateway, index, {}};
  });
  if (!done || !best) return std::nullopt;
  char name[IF_NAMESIZE] = {};
  // The interface may have gone since the dump; the route is then still returned, without the
  // looked-up name.
  if (::if_indextoname(static_cast<unsigned>(best->interfaceIndex), name)) best->interfaceName = name;
  return best;
}

std::optional<std::array<std::uint8_t, 6>> neighbourLinkAddress(const std::array<std::uint8_t, 4>& address,
                                                                 int interfaceIndex) {
  ndmsg query{};
  query.ndm_family = AF_INET;
  std::optional<std::array<std::uint8_t, 6>> found;
  // States in which the kernel holds a link address for the neighbour. Stale ones count, as the
  // address is still known and merely unconfirmed; incomplete and failed entries do not.
  constexpr std::uint16_t usable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
  bool done = dump(RTM_GETNEIGH, &query, sizeof query, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWNEIGH || message.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
    const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(&message));
    // The interface has to match as well, because the same IPv4 address can exist on two networks.
    if (entry->ndm_family != AF_INET || entry->ndm_ifindex != interfaceIndex || !(entry->ndm_state & usable)) return;
    // Address and link address are separate attributes in no promised order, so both are gathered
    // before the entry is judged.
    bool matches = false;
    std::optional<std::array<std::uint8_t, 6>> link;
    attributes<ndmsg>(message, [&](const rtattr& attribute) {
      const void* data = RTA_DATA(&attribute);
      std::size_t size = RTA_PAYLOAD(&attribute);
      if (attribute.rta_type == NDA_DST && size == 4) matches = std::memcmp(data, address.data(), 4) == 0;
      // Only six-byte link addresses fit the result; entries with other lengths are ignored.
      if (attribute.rta_type == NDA_LLADDR && size == 6) {
        link.emplace();
        std::memcpy(link->data(), data, 6);
      }
    });
    if (matches && link && !found) found = link;
  });
  // A match from a dump that later failed is dropped, so none can mean either a failure or no
  // entry.
  if (!done) return std::nullopt;
  return found;
}

std::vector<InterfaceAddress> interfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // A failure looks the same to callers as a machine without usable addresses: an empty list.
  if (::getifaddrs(&list) != 0) return out;
  // The list has one entry per address, so an interface with both IPv4 and IPv6 gives several
  // records under the same name.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is tested before the family
    // is read.
    if (!(entry->ifa_flags & IFF_UP) || !entry->ifa_addr || !entry->ifa_netmask) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress record;
    record.name = entry->ifa_name ? entry->ifa_name : "";
    record.family = family;
    record.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    // The netmask is read in its address's family: netmasks often carry none of their own.
    if (!numeric(entry->ifa_addr, family, record.address) || !numeric(entry->ifa_netmask, family, record.mask)) continue;
    out.push_back(std::move(record));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace ondrel::network
