// The real Ondrel serving its phone remote in a network namespace of the test's own (run by the
// PhoneRemoteNamespaceTests entry under `unshare -n`): "home" on 192.0.2.10/24 with its router's
// neighbour entry, a second interface on 198.51.100.0/24.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A connection to address:7317 from `source`; -1 with errno when it cannot be made.
int connectFrom(const char* source, const char* address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, to{};
  local.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  to.sin_port = htons(7317);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

class PhoneRemoteNamespaceRunTest : public OndrelRunTest {};

TEST_F(PhoneRemoteNamespaceRunTest, ServesTheHomeLinkOnlyAndStopsOnAnotherRouter) {
  const char* flag = std::getenv("ONDREL_PRIVATE_NETWORK");
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs in a network namespace of its own";
  sh("ip link set lo up");
  sh("ip link add home0 type veth peer name router0 && ip link add side0 type veth peer name far0");
  sh("ip addr add 192.0.2.10/24 dev home0 && ip addr add 198.51.100.10/24 dev side0");
  sh("for l in home0 router0 side0 far0; do ip link set $l up; done");
  sh("ip route add default via 192.0.2.1 dev home0");
  sh("ip neigh replace 192.0.2.1 lladdr 0a:1b:2c:3d:4e:5f dev home0 nud permanent");
  std::filesystem::create_directories(root / "config" / "Ondrel");
  std::ofstream(root / "config" / "Ondrel" / "preferences.json") << R"({"remoteEnabled": true})";

  pid_t ondrel = start({});
  // The page, to a peer of the home link.
  std::string answer;
  ASSERT_TRUE(x.waitFor([&] {
    int fd = connectFrom("192.0.2.10", "192.0.2.10");
    if (fd < 0) return false;
    sendAll(fd, "GET / HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
    answer = readToEnd(fd, 10).value_or("");
    ::close(fd);
    return !answer.empty();
  }, 30)) << slurp(errors);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  // The home-screen icon the build rendered: a 180 x 180 PNG.
  int fd = connectFrom("192.0.2.10", "192.0.2.10");
  ASSERT_GE(fd, 0);
  sendAll(fd, "GET /apple-touch-icon.png HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
  std::string icon = readToEnd(fd, 10).value_or("");
  ::close(fd);
  ASSERT_NE(icon.find("\r\n\r\n"), std::string::npos);
  EXPECT_NE(icon.find("Content-Type: image/png\r\n"), std::string::npos);
  std::string png = icon.substr(icon.find("\r\n\r\n") + 4);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\xb4\0\0\0\xb4", 8));  // IHDR: 180 x 180
  EXPECT_EQ(preferences().value("remoteHomeNetwork", ""), "0a:1b:2c:3d:4e:5f");
  // The key: in the Secret Service, or (as here, where none is unlocked) a file of the user's alone.
  EXPECT_TRUE(std::filesystem::exists(support() / "PhoneRemote" / "key"));
  EXPECT_FALSE(preferences().contains("remoteKey"));

  // A peer on the second interface's subnet: closed without an answer.
  int far = connectFrom("198.51.100.10", "192.0.2.10");
  ASSERT_GE(far, 0);
  sendAll(far, "GET / HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
  EXPECT_EQ(readToEnd(far, 10).value_or("<timeout>"), "");
  ::close(far);

  // Another router: the remote stops within a second (connections refused).
  auto changed = std::chrono::steady_clock::now();
  sh("ip neigh replace 192.0.2.1 lladdr 02:00:00:00:00:01 dev home0 nud permanent");
  bool refused = x.waitFor([&] {
    int fd = connectFrom("192.0.2.10", "192.0.2.10");
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ECONNREFUSED;
  }, 10);
  EXPECT_TRUE(refused);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count(), 2.5);

  EXPECT_EQ(end(ondrel, SIGTERM), 0) << slurp(errors);
  std::system("ip link del home0; ip link del side0");
}

}  // namespace
}  // namespace ondrel::testing
