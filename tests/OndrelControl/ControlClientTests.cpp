/*
 * Runs ControlClient against a scripted server on a Unix socket in a temporary folder and checks
 * exact error texts, timeouts and the buffering of subscription events. A test that needs a peer
 * builds a FakeServer, whose lambda plays the server's side on its own thread while the test body
 * plays the client. The server's destructor joins that thread, so whatever the lambda wrote may be
 * read once the server's scope has ended.
 */
#include "OndrelControl/ControlClient.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ControlTestSupport.h"

namespace ondrel {
namespace {

using testing::secondsSince;
using Clock = std::chrono::steady_clock;

// A bare server for one connection that does whatever the test asks with it.
class FakeServer {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns; its connection waits in the backlog until accept takes it.
  FakeServer(const std::string& path, std::function<void(int)> session) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Wire::address(path);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    thread_ = std::thread([this, session = std::move(session)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd >= 0) {
        session(fd);
        ::close(fd);
      }
    });
  }
  // The shutdown wakes an accept that no client ever reached, and the thread then ends without
  // running the session. The descriptor is closed only after the join, because until then the
  // thread may be using it.
  ~FakeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_;
  std::thread thread_;
};

std::string readRequestLine(int fd) { return testing::rawReadLine(fd).value_or(""); }

// Turns a thrown message into a value to compare. If nothing is thrown, the fixed text matches no
// expected message and the check fails.
template <class F>
std::string errorText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

class ControlClientTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return folder.path() + "/c.sock"; }
  testing::TempFolder folder;
};

TEST_F(ControlClientTest, ConnectionFailures) {
  const ControlRequest status(ControlAction::status);
  EXPECT_EQ(errorText([&] { ControlClient("c.sock").request(status, 1); }),
            "Invalid or overly long control socket path.");
  EXPECT_EQ(errorText([&] { ControlClient(socketPath()).request(status, 1); }),
            "connect: No such file or directory");
  {
    // A socket file with nobody listening.
    const int fd = Wire::socket();
    // bind creates the file and close leaves it behind, so connect finds a path without a
    // listener: refused, not missing.
    const sockaddr_un addr = Wire::address(socketPath());
    ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }
  EXPECT_EQ(errorText([&] { ControlClient(socketPath()).subscribe(1); }), "connect: Connection refused");
}

TEST_F(ControlClientTest, ReplyProblems) {
  const ControlRequest status(ControlAction::status);
  {
    // The request is read first because on Linux closing a Unix socket with unread input gives the
    // peer a connection reset instead of a plain end of stream.
    FakeServer server(socketPath(), [](int fd) { readRequestLine(fd); });  // closes without a reply
    EXPECT_EQ(errorText([&] { ControlClient(socketPath()).request(status, 5); }), "Control connection closed.");
  }
  ::unlink(socketPath().c_str());
  {
    // The previous socket file had to be unlinked, since bind fails on a path that exists.
    FakeServer server(socketPath(), [](int fd) {
      readRequestLine(fd);
      testing::rawSend(fd, "{\"version\":1}\n");
    });
    EXPECT_EQ(errorText([&] { ControlClient(socketPath()).request(status, 5); }), "Missing member \"ok\".");
  }
  ::unlink(socketPath().c_str());
  std::string request;
  {
    // A silent server: a timeout of 0 waits 1 ms, a short one about as long as asked.
    FakeServer server(socketPath(), [&](int fd) {
      request = readRequestLine(fd);
      // Longer than the client's 0.1 s, so the connection is still open when the client gives up.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const auto start = Clock::now();
    EXPECT_EQ(errorText([&] { ControlClient(socketPath()).request(status, 0.1); }), "Control request timed out.");
    EXPECT_GE(secondsSince(start), 0.099);
    EXPECT_LT(secondsSince(start), 1.0);
  }
  EXPECT_EQ(request, R"({"version":1,"action":"status"})");
  ::unlink(socketPath().c_str());
  {
    // The session holds the connection for 100 ms; a client that waited longer would report a
    // closed connection, not a timeout.
    FakeServer server(socketPath(), [&](int fd) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); (void)fd; });
    const auto start = Clock::now();
    EXPECT_EQ(errorText([&] { ControlClient(socketPath()).request(status, 0); }), "Control request timed out.");
    EXPECT_LT(secondsSince(start), 0.5);
  }
}

TEST_F(ControlClientTest, SubscriptionKeepsBytesThatFollowTheReply) {
  std::promise<void> restMaySend;
  // std::function needs a copyable callable and a std::future can only be moved, hence the shared
  // one.
  std::shared_future<void> rest = restMaySend.get_future().share();
  FakeServer server(socketPath(), [rest](int fd) {
    EXPECT_EQ(readRequestLine(fd), R"({"version":1,"action":"subscribe"})");
    const std::string state = R"("state":{"state":"paused","title":"","time":1,"duration":2,"volume":0.5,"shuffle":false,"repeatMode":"one"})";
    // The reply and two events in one write, then a third event in two halves.
    testing::rawSend(fd, "{\"version\":1,\"ok\":true}\n{\"changes\":[\"a\"]," + state + "}\n{\"changes\":[\"b\"]," +
                             state + "}\n{\"changes\":[\"c\"],");
    rest.wait_for(std::chrono::seconds(10));  // the rest only once the client timed out on the half
    testing::rawSend(fd, state + "}\n");
  });
  ControlSubscription s = ControlClient(socketPath()).subscribe(5);
  EXPECT_TRUE(s.response().ok);
  EXPECT_EQ(s.next(1)->changes, std::vector<std::string>{"a"});
  EXPECT_EQ(s.next(0)->changes, std::vector<std::string>{"b"});  // already buffered: no wait
  EXPECT_EQ(errorText([&] { (void)s.next(0.02); }), "Control request timed out.");
  restMaySend.set_value();
  const auto c = s.next(5);  // the half line that timed out is returned whole
  ASSERT_TRUE(c);
  EXPECT_EQ(c->changes, std::vector<std::string>{"c"});
  EXPECT_EQ(c->state.repeatMode, "one");
  // The end of the stream gives an empty result, where a timeout throws.
  EXPECT_EQ(s.next(5), std::nullopt);  // the server closed
  EXPECT_EQ(s.next(5), std::nullopt);
}

}  // namespace
}  // namespace ondrel
