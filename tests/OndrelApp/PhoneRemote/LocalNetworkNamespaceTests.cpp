// The network identity, the addresses and the on-link rule against real interfaces, in a network
// namespace of the test's own (the PhoneRemoteNamespaceTests entry runs under `unshare -n`).
#include <gtest/gtest.h>

#include <cstdlib>

#include "OndrelApp/PhoneRemote/LocalNetwork.h"

namespace ondrel::testing {
namespace {

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(LocalNetworkNamespaceTest, IdentityAddressesAndOnLinkOverRealInterfaces) {
  const char* flag = std::getenv("ONDREL_PRIVATE_NETWORK");
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs in a network namespace of its own";
  sh("ip link set lo up");
  sh("ip link add home0 type veth peer name router0 && ip link add side0 type veth peer name far0");
  sh("ip addr add 192.0.2.10/24 dev home0 && ip addr add 198.51.100.10/24 dev side0");
  sh("ip tuntap add dev tun0 mode tun && ip addr add 10.8.0.1 peer 10.8.0.2 dev tun0");
  sh("for l in home0 router0 side0 far0 tun0; do ip link set $l up; done");
  EXPECT_FALSE(LocalNetwork::identity());  // no default route yet
  EXPECT_TRUE(LocalNetwork::addresses().empty());
  sh("ip route add default via 192.0.2.1 dev home0");
  EXPECT_FALSE(LocalNetwork::identity());  // no neighbour entry yet
  sh("ip neigh replace 192.0.2.1 lladdr 0a:1b:2c:3d:4e:5f dev home0 nud permanent");
  EXPECT_EQ(LocalNetwork::identity(), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(LocalNetwork::primaryInterface(), "home0");
  EXPECT_EQ(LocalNetwork::addresses(), std::vector<std::string>{"192.0.2.10"});

  std::optional<std::string> primary = LocalNetwork::primaryInterface();
  struct Case {
    const char* host;
    bool admitted;
  };
  for (const Case& c : {Case{"192.0.2.77", true}, Case{"198.51.100.5", false}, Case{"10.8.0.2", false},
                        Case{"127.0.0.2", false}, Case{"127.0.0.1", true}, Case{"::1", true},
                        Case{"fe80::1%home0", true}, Case{"fe80::1%side0", false}, Case{"fe80::1", false},
                        Case{"::ffff:192.0.2.77", true}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(LocalNetwork::isOnLink(c.host, primary), c.admitted);
  }
  // The tunnel as the primary interface: a point-to-point link admits nobody but loopback.
  sh("ip route replace default via 10.8.0.2 dev tun0 onlink");
  ASSERT_EQ(LocalNetwork::primaryInterface(), "tun0");
  EXPECT_FALSE(LocalNetwork::isOnLink("10.8.0.2", LocalNetwork::primaryInterface()));
  std::system("ip link del home0; ip link del side0; ip tuntap del dev tun0 mode tun");
}

}  // namespace
}  // namespace ondrel::testing
