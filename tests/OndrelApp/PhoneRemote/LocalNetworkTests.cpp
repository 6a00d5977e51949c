// The on-link rule of the phone remote's server over injected interface lists.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "OndrelApp/PhoneRemote/LocalNetwork.h"

namespace ondrel::testing {
namespace {

TEST(LocalNetworkTest, AdmitsPeersOnThePrimaryLinkOnly) {
  const std::vector<LocalNetwork::Interface> interfaces = {
      {"lo", AF_INET, "127.0.0.1", "255.0.0.0", false},
      {"eth0", AF_INET, "192.0.2.10", "255.255.255.0", false},
      {"eth0", AF_INET6, "fe80::1", "ffff:ffff:ffff:ffff::", false},
      {"eth1", AF_INET, "198.51.100.10", "255.255.255.0", false},
      {"tun0", AF_INET, "10.8.0.1", "255.255.255.255", true},
      {"ppp0", AF_INET, "203.0.113.1", "255.255.255.0", true},
  };
  struct Case {
    const char* host;
    std::optional<std::string> primary;
    bool admitted;
  };
  const Case cases[] = {
      {"192.0.2.77", "eth0", true},
      {"192.0.2.10", "eth0", true},
      {"192.0.3.77", "eth0", false},
      {"198.51.100.5", "eth0", false},    // another interface's subnet
      {"198.51.100.5", "eth1", true},
      {"203.0.113.7", "ppp0", false},     // a point-to-point link
      {"10.8.0.1", "tun0", false},
      {"127.0.0.2", "eth0", false},
      {"127.0.0.1", std::nullopt, true},
      {"::1", std::nullopt, true},
      {"192.0.2.77", std::nullopt, false},
      {"fe80::abcd%eth0", "eth0", true},  // link-local with the primary interface as zone
      {"fe80::abcd%eth1", "eth0", false},
      {"fe80::abcd", "eth0", false},
      {"febf::1%eth0", "eth0", true},
      {"::ffff:192.0.2.77", "eth0", true},  // IPv4-mapped neighbour
      {"::ffff:198.51.100.5", "eth0", false},
      {"2001:db8::1", "eth0", false},
      {"not an address", "eth0", false},
      {"", "eth0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(LocalNetwork::isOnLink(c.host, c.primary, interfaces), c.admitted);
  }
  // A mapped address shrinks to its four IPv4 bytes, so it can be compared with an IPv4
  // interface's address and mask.
  EXPECT_EQ(LocalNetwork::bytes("::ffff:1.2.3.4"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(LocalNetwork::bytes("::1")->size(), 16u);
  // Three-part shorthand, which some parsers accept as IPv4, gives no bytes.
  EXPECT_FALSE(LocalNetwork::bytes("1.2.3"));
}

}  // namespace
}  // namespace ondrel::testing
