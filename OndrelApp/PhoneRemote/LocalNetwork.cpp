/*
 * Answers questions about the local network from the kernel's route, neighbour and interface
 * lists. The IPv4 default route picks the primary interface, and both the network's identity and
 * the usable addresses follow from it. isOnLink reduces peer, interface address and mask to raw
 * bytes through bytes, so that one masked comparison serves IPv4 and IPv6.
 */
#include "OndrelApp/PhoneRemote/LocalNetwork.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ondrel {

std::optional<std::string> LocalNetwork::identity() {
  std::optional<network::DefaultRoute> route = network::defaultRoute();
  if (!route || route->interfaceName.empty()) return std::nullopt;
  std::optional<std::array<std::uint8_t, 6>> link = network::neighbourLinkAddress(route->gateway, route->interfaceIndex);
  if (!link) return std::nullopt;
  // Six pairs of digits and five colons make 17 characters, plus the terminating null. The fixed
  // width and lower case let identities be compared as plain strings.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*link)[0], (*link)[1], (*link)[2], (*link)[3],
                (*link)[4], (*link)[5]);
  return std::string(text);
}

std::optional<std::string> LocalNetwork::primaryInterface() {
  std::optional<network::DefaultRoute> route = network::defaultRoute();
  if (!route || route->interfaceName.empty()) return std::nullopt;
  return route->interfaceName;
}

std::vector<std::string> LocalNetwork::addresses() {
  std::vector<std::string> out;
  std::optional<std::string> primary = primaryInterface();
  if (!primary) return out;
  // One interface can have several IPv4 addresses; their order is kept because callers may take
  // the first.
  for (const Interface& entry : network::interfaceAddresses())
    if (entry.name == *primary && entry.family == AF_INET) out.push_back(entry.address);
  return out;
}

std::optional<std::vector<std::uint8_t>> LocalNetwork::bytes(std::string_view text) {
  // inet_pton needs a null-terminated string, which a string_view doesn't promise.
  std::string copy(text);
  std::uint8_t buffer[16];
  if (::inet_pton(AF_INET, copy.c_str(), buffer) == 1) return std::vector<std::uint8_t>(buffer, buffer + 4);
  if (::inet_pton(AF_INET6, copy.c_str(), buffer) != 1) return std::nullopt;
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4-mapped address shrinks to its last 4 bytes, so it compares equal to the plain IPv4
  // form and has the same size as an IPv4 mask.
  if (std::memcmp(buffer, mapped, 12) == 0) return std::vector<std::uint8_t>(buffer + 12, buffer + 16);
  return std::vector<std::uint8_t>(buffer, buffer + 16);
}

bool LocalNetwork::isOnLink(std::string_view host, const std::optional<std::string>& primary) {
  return isOnLink(host, primary, network::interfaceAddresses());
}

bool LocalNetwork::isOnLink(std::string_view host, const std::optional<std::string>& primary,
                            const std::vector<Interface>& interfaces) {
  // The zone is cut off first because inet_pton doesn't accept it; it is needed again for
  // link-local peers.
  std::size_t percent = host.find('%');
  std::optional<std::string_view> zone;
  if (percent != std::string_view::npos) zone = host.substr(percent + 1);
  std::optional<std::vector<std::uint8_t>> address = bytes(host.substr(0, percent));
  if (!address) return false;
  static const std::vector<std::uint8_t> loopback4 = {127, 0, 0, 1};
  static const std::vector<std::uint8_t> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (*address == loopback4 || *address == loopback6) return true;
  // Without a primary interface only the loopback peers above are on the link.
  if (!primary) return false;
  // This tests the first 10 bits for fe80::/10: a second byte of 0xbf passes, as 0xbf & 0xc0 is
  // 0x80, while 0xc0 doesn't. Such addresses repeat on every link, so the zone decides and not the
  // subnet.
  if (address->size() == 16 && (*address)[0] == 0xfe && ((*address)[1] & 0xc0) == 0x80)
    return zone && *zone == *primary;
  return std::any_of(interfaces.begin(), interfaces.end(), [&](const Interface& entry) {
    if (entry.name != *primary || entry.pointToPoint) return false;
    std::optional<std::vector<std::uint8_t>> mine = bytes(entry.address);
    std::optional<std::vector<std::uint8_t>> mask = bytes(entry.mask);
    if (!mine || !mask || mine->size() != address->size() || mask->size() != address->size()) return false;
    // Only bits set in the mask must agree. Under a mask byte of 255, 1 ^ 2 = 3 refuses the peer;
    // under a mask byte of 0, 20 ^ 7 = 19 is masked to 0 and passes.
    for (std::size_t i = 0; i < address->size(); ++i)
      if (((*mine)[i] ^ (*address)[i]) & (*mask)[i]) return false;
    return true;
  });
}

std::optional<std::string> LocalNetwork::localHostName() {
  // The zeroed array and the length of one less than its size keep the name terminated even if it
  // is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string label(name, ::strnlen(name, sizeof name));
  label = label.substr(0, label.find('.'));
  // The lower-case copy serves only the comparison; the label is returned in its own case.
  std::string lower = label;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (label.empty() || lower == "localhost") return std::nullopt;
  return label + ".local";
}

}  // namespace ondrel
