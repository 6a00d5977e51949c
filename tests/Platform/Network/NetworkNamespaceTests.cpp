// The kernel readers and the change watcher in a network namespace of the test's own (the
// NetworkNamespaceTests entry runs this binary under `unshare -n`): a veth pair on 192.0.2.0/24
// with a default route via 192.0.2.1 and a permanent neighbour entry for it.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Network/NetworkState.h"
#include "Platform/Network/NetworkWatcher.h"

namespace ondrel::testing {
namespace {

bool privateNetwork() {
  const char* flag = std::getenv("ONDREL_PRIVATE_NETWORK");
  return flag && std::string(flag) == "1";
}

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The bytes waiting in a netlink socket's receive queue (/proc/net/netlink, by port id).
long queued(std::uint32_t port) {
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sk, protocol, pid, groups, rmem;
    fields >> sk >> protocol >> pid >> groups >> rmem;
    if (std::stoul(pid) == port) return std::stol(rmem);
  }
  return -1;
}

class NetworkNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!privateNetwork()) GTEST_SKIP() << "runs in a network namespace of its own (NetworkNamespaceTests)";
    sh("ip link set lo up");
    sh("ip link add home0 type veth peer name router0");
    sh("ip addr add 192.0.2.10/24 dev home0");
    sh("ip link set home0 up && ip link set router0 up");
    sh("ip route add default via 192.0.2.1 dev home0");
    sh("ip neigh replace 192.0.2.1 lladdr 0a:1b:2c:3d:4e:5f dev home0 nud permanent");
  }
  void TearDown() override {
    if (privateNetwork()) std::system("ip link del home0 2>/dev/null");
  }
};

TEST_F(NetworkNamespaceTest, ReadsTheRouterAndItsLinkAddress) {
  std::optional<network::DefaultRoute> route = network::defaultRoute();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->gateway, (std::array<std::uint8_t, 4>{192, 0, 2, 1}));
  EXPECT_EQ(route->interfaceName, "home0");
  EXPECT_EQ(network::neighbourLinkAddress(route->gateway, route->interfaceIndex),
            (std::array<std::uint8_t, 6>{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
  bool listed = false;
  for (const network::InterfaceAddress& entry : network::interfaceAddresses())
    if (entry.name == "home0" && entry.address == "192.0.2.10" && entry.mask == "255.255.255.0") listed = true;
  EXPECT_TRUE(listed);

  // A failed neighbour entry gives none; so does no default route.
  sh("ip neigh replace 192.0.2.1 dev home0 nud failed");
  EXPECT_FALSE(network::neighbourLinkAddress(route->gateway, route->interfaceIndex));
  sh("ip route del default");
  EXPECT_FALSE(network::defaultRoute());
}

TEST_F(NetworkNamespaceTest, WatcherHearsTheKernelAndNotForgedMessages) {
  TestMainQueue queue;
  int changes = 0;
  NetworkWatcher watcher(queue, [&] { ++changes; });
  auto waitFor = [&](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      queue.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    queue.runUntilIdle();
    return done();
  };
  sh("ip addr add 192.0.2.11/24 dev home0");
  ASSERT_TRUE(waitFor([&] { return changes > 0; }));
  ASSERT_TRUE(waitFor([&] { return queued(watcher.portID()) == 0; }));
  queue.runUntilIdle();
  int before = changes;

  // A message from user space to the watcher's port: read, and ignored.
  int forger = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(forger, 0);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = watcher.portID();
  struct {
    nlmsghdr head;
    ifinfomsg body;
  } forged{};
  forged.head.nlmsg_len = sizeof forged;
  forged.head.nlmsg_type = RTM_NEWLINK;
  ASSERT_EQ(::sendto(forger, &forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(sizeof forged));
  ::close(forger);
  ASSERT_TRUE(waitFor([&] { return queued(watcher.portID()) == 0; }));
  queue.runUntilIdle();
  EXPECT_EQ(changes, before);
}

}  // namespace
}  // namespace ondrel::testing
