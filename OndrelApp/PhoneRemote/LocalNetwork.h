// Which network this computer is on, which of its addresses a phone may use, and whether a peer
// is on the local link. Stateless: every call reads the kernel's state again. Any thread; never
// blocks for long (netlink dumps, getifaddrs); never throws.
//
// The primary interface is the output interface of the IPv4 default route; the network's
// identity is the link address of that route's router in the neighbour table ("0a:1b:2c:3d:4e:5f").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Network/NetworkState.h"

namespace ondrel {

class LocalNetwork {
 public:
  using Interface = network::InterfaceAddress;

  // The router's hardware address in the "%02x:…" form; none without a default route, a primary
  // interface or a usable neighbour entry of the router.
  static std::optional<std::string> identity();
  // The IPv4 addresses of the primary interface, in interface order; empty without one.
  static std::vector<std::string> addresses();
  // The primary interface's name; none without an IPv4 default route.
  static std::optional<std::string> primaryInterface();

  // Whether a peer (an address text, a link-local IPv6 one with "%" and its zone) is on the local
  // link of the primary interface: loopback 127.0.0.1 and ::1 always; a link-local IPv6 peer when
  // its zone is the primary interface; any other when it lies in a subnet of the primary
  // interface that is not point-to-point (an IPv4-mapped peer is compared with IPv4 subnets).
  static bool isOnLink(std::string_view host, const std::optional<std::string>& primary);
  // The same over a given interface list.
  static bool isOnLink(std::string_view host, const std::optional<std::string>& primary,
                       const std::vector<Interface>& interfaces);

  // The bytes of a numeric address: 4 for IPv4 and for an IPv4-mapped IPv6 address, 16 for other
  // IPv6 addresses; none for anything else.
  static std::optional<std::vector<std::uint8_t>> bytes(std::string_view text);

  // The computer's name on the local link: the first label of its host name followed by ".local";
  // none when that label is empty or "localhost".
  static std::optional<std::string> localHostName();
};

}  // namespace ondrel
