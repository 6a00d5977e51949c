// What the kernel says about this computer's network, read on demand without sending any traffic:
// the IPv4 default route (netlink RTM_GETROUTE), a neighbour's link address (RTM_GETNEIGH) and
// the addresses of the interfaces that are up (getifaddrs).
//
// Netlink answers are taken only from the kernel (sender port id 0) and only when they carry the
// request's sequence number; anything else on the socket is ignored, so a local process cannot
// feed a router of its choosing.
//
// Any thread; each call opens its own socket and blocks at most about a second; never throws
// (a failure reads as none or an empty list).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::network {

struct DefaultRoute {
  std::array<std::uint8_t, 4> gateway{};  // the router's IPv4 address
  int interfaceIndex = 0;                 // the route's output interface
  std::string interfaceName;              // its name ("eth0"); empty when the index has none
};

// The IPv4 default route of the main table with a gateway and the lowest metric; none without.
std::optional<DefaultRoute> defaultRoute();

// The 6-byte link address of the neighbour entry for `address` on `interfaceIndex`, when the entry
// is in a usable state (reachable, stale, delay, probe, permanent or noarp); none for an
// incomplete or failed entry, one with another link-address length, or no entry at all.
std::optional<std::array<std::uint8_t, 6>> neighbourLinkAddress(const std::array<std::uint8_t, 4>& address,
                                                                 int interfaceIndex);

// One address of an interface that is up: the interface's name, the family (AF_INET or AF_INET6),
// the numeric address and netmask (no zone), and whether the interface is point-to-point.
struct InterfaceAddress {
  std::string name;
  int family = 0;
  std::string address;
  std::string mask;
  bool pointToPoint = false;
};

// Every IPv4 and IPv6 address with a netmask of the interfaces that are up, in getifaddrs order.
std::vector<InterfaceAddress> interfaceAddresses();

}  // namespace ondrel::network
