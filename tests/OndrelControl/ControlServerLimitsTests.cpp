#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlTestSupport.h"
#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlServer.h"

namespace ondrel {
namespace {

using testing::rawConnect;
using testing::rawReadLine;
using testing::rawSend;
using testing::secondsSince;
using Clock = std::chrono::steady_clock;

// Answers at once; "subscribe" is accepted unless refuseSubscribe is set.
struct TestHandler {
  std::shared_ptr<std::atomic<bool>> refuseSubscribe = std::make_shared<std::atomic<bool>>(false);
  void operator()(const ControlRequest& request, ControlServer::Reply reply) const {
    ControlResponse r;
    r.ok = !(request.action == "subscribe" && refuseSubscribe->load());
    if (!r.ok) r.error = "No subscriptions here.";
    r.added = request.query ? static_cast<std::int64_t>(request.query->size()) : 0;
    if (request.action == "seek") {  // a reply that cannot be written
      r.state = ControlState{};
      r.state->time = std::nan("");
    }
    reply(r);
  }
};

ControlEvent eventOf(std::string change, std::size_t padding = 0) {
  ControlEvent e;
  e.changes = {std::move(change)};
  e.state.state = "stopped";
  e.state.repeatMode = "off";
  e.state.title = std::string(padding, 't');
  return e;
}

class ControlServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.path() + "/Control/control.sock";
    server = std::make_unique<ControlServer>(path, ControlServer::Timing{0.3, 0.3, 2.0, 0.2});
    server->start(handler);
  }
  // Sends raw bytes on a fresh connection and returns the server's one reply line.
  std::string exchange(const std::string& bytes, bool closeWriting = false) {
    const int fd = rawConnect(path);
    rawSend(fd, bytes);
    if (closeWriting) ::shutdown(fd, SHUT_WR);
    auto line = rawReadLine(fd);
    ::close(fd);
    return line.value_or("<none>");
  }
  // A subscriber made by hand, so that the test owns its descriptor; -1 when refused.
  int rawSubscribe() {
    const int fd = rawConnect(path);
    rawSend(fd, "{\"action\":\"subscribe\"}\n");
    const auto reply = rawReadLine(fd);
    if (!reply || !decodeJSON<ControlResponse>(*reply).ok) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static std::string failure(const std::string& text) {
    return encodeJSON(ControlResponse::failure(text));
  }
  bool waitFor(const std::function<bool()>& condition) {
    const auto start = Clock::now();
    while (!condition()) {
      if (secondsSince(start) > 5) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  testing::TempFolder folder;
  std::string path;
  TestHandler handler;
  std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerLimitsTest, LineLimitAndBrokenRequests) {
  // A request text of exactly 65,535 bytes passes.
  const std::string head = R"({"action":"status","query":")";
  const std::string query(65535 - head.size() - 2, 'q');
  EXPECT_EQ(exchange(head + query + "\"}\n"),
            R"({"version":1,"ok":true,"added":)" + std::to_string(query.size()) + "}");
  // 65,536 bytes with no newline among them.
  EXPECT_EQ(exchange(std::string(65536, ' ')), failure("Control message exceeds 64 KiB."));
  // A half line, then the client stops writing.
  EXPECT_EQ(exchange(R"({"action":"sta)", true), failure("Control connection closed."));
  // Text that is not JSON gets the reader's description.
  const std::string notJSON = exchange("hello\n");
  EXPECT_EQ(notJSON.rfind(R"({"version":1,"ok":false,"error":"The data is not valid JSON: )", 0), 0u) << notJSON;
  EXPECT_EQ(exchange(R"({"version":2,"action":"status"})" "\n"), failure("Unsupported control version"));
  // A reply that cannot be encoded is answered with the coder's description instead.
  EXPECT_EQ(exchange(R"({"action":"seek"})" "\n"),
            failure("Cannot write the non-finite number nan at \"state.time\" as JSON."));
  // Two lines in one write: the request is the first; the server is not confused by the second.
  EXPECT_EQ(exchange(R"({"action":"status","query":"ab"})" "\n" R"({"action":"stop"})" "\n"),
            R"({"version":1,"ok":true,"added":2})");
}

TEST_F(ControlServerLimitsTest, SilentClientTimesOutAndTheNextIsServed) {
  const int silent = rawConnect(path);
  const auto start = Clock::now();
  std::thread next([&] {
    EXPECT_TRUE(ControlClient(path).request(ControlRequest(ControlAction::status), 5).ok);
  });
  EXPECT_EQ(rawReadLine(silent), failure("Control request timed out."));
  EXPECT_GE(secondsSince(start), 0.29);
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_EQ(rawReadLine(silent), std::nullopt);  // and closed
  ::close(silent);
  next.join();
}

TEST_F(ControlServerLimitsTest, SilentClientTimesOutAfterTwoSecondsByDefault) {
  server.reset();
  server = std::make_unique<ControlServer>(path);
  server->start(handler);
  const int silent = rawConnect(path);
  const auto start = Clock::now();
  EXPECT_EQ(rawReadLine(silent, 5), failure("Control request timed out."));
  EXPECT_GE(secondsSince(start), 1.99);
  EXPECT_LT(secondsSince(start), 3.5);
  ::close(silent);
}

TEST_F(ControlServerLimitsTest, SlowHandlerIsAnsweredWithTimeout) {
  server.reset();
  std::mutex lock;
  std::vector<ControlServer::Reply> late;
  server = std::make_unique<ControlServer>(path, ControlServer::Timing{0.3, 0.3, 2.0, 0.2});
  server->start([&](const ControlRequest& request, ControlServer::Reply reply) {
    if (request.action == "status") {
      reply(ControlResponse{.ok = true});
      return;
    }
    std::lock_guard guard(lock);
    late.push_back(reply);  // answered only after the limit
  });
  const auto start = Clock::now();
  const ControlResponse r = ControlClient(path).request(ControlRequest(ControlAction::play), 5);
  EXPECT_GE(secondsSince(start), 0.29);
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Control handler timed out.");
  std::lock_guard guard(lock);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(late[0].cancelled());
  late[0](ControlResponse{.ok = true});  // goes nowhere
  EXPECT_TRUE(ControlClient(path).request(ControlRequest(ControlAction::status), 5).ok);
}

TEST_F(ControlServerLimitsTest, SixteenSubscribersAndNoMore) {
  std::vector<ControlSubscription> subscriptions;
  for (int i = 0; i < 16; ++i) {
    subscriptions.push_back(ControlClient(path).subscribe(5));
    ASSERT_TRUE(subscriptions.back().response().ok) << i;
  }
  EXPECT_TRUE(server->hasSubscribers());
  ControlSubscription refused = ControlClient(path).subscribe(5);
  EXPECT_FALSE(refused.response().ok);
  EXPECT_EQ(refused.response().error, "Too many subscribers.");
  EXPECT_EQ(refused.next(1.0), std::nullopt);

  // Every subscriber gets every event, in order.
  server->publish(eventOf("first"));
  server->publish(eventOf("second"));
  for (auto& s : subscriptions) {
    auto a = s.next(5), b = s.next(5);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->changes, std::vector<std::string>{"first"});
    EXPECT_EQ(b->changes, std::vector<std::string>{"second"});
  }

  // Closing a subscription frees its place (as soon as the server notices the close); the last
  // one closing ends hasSubscribers.
  subscriptions.pop_back();
  std::optional<ControlSubscription> again;
  EXPECT_TRUE(waitFor([&] {
    again.emplace(ControlClient(path).subscribe(5));
    return again->response().ok;
  }));
  subscriptions.clear();
  EXPECT_TRUE(server->hasSubscribers());
  again.reset();
  EXPECT_TRUE(waitFor([&] { return !server->hasSubscribers(); }));

  // A "subscribe" that the handler refuses is answered, closed and not counted.
  handler.refuseSubscribe->store(true);
  ControlSubscription notKept = ControlClient(path).subscribe(5);
  EXPECT_EQ(notKept.response().error, "No subscriptions here.");
  EXPECT_EQ(notKept.next(1.0), std::nullopt);
  EXPECT_FALSE(server->hasSubscribers());
}

TEST_F(ControlServerLimitsTest, SlowSubscriberIsDroppedWithoutHoldingUpOthers) {
  ControlSubscription slow = ControlClient(path).subscribe(5);   // never reads until the end
  const int chattyFD = rawSubscribe();  // writes to the server and reads everything
  ASSERT_GE(chattyFD, 0);
  LineReader chatty(chattyFD);
  ControlSubscription fast = ControlClient(path).subscribe(5);
  ASSERT_TRUE(slow.response().ok && fast.response().ok);

  const int events = 40;  // 40 x 60 KB: far more than the slow one's buffers hold
  for (int i = 0; i < events; ++i) {
    const auto start = Clock::now();
    server->publish(eventOf(std::to_string(i), 60000));
    EXPECT_LT(secondsSince(start), 0.1);  // publish never waits
    auto e = fast.next(5);
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->changes[0], std::to_string(i));
    rawSend(chattyFD, "input that the server reads and throws away\n");
    auto c = chatty.next(Wire::deadline(5));
    ASSERT_TRUE(c) << i;
    EXPECT_EQ(decodeJSON<ControlEvent>(*c).changes[0], std::to_string(i));
  }
  // Requests are still served while the slow subscriber sits on its data.
  EXPECT_TRUE(ControlClient(path).request(ControlRequest(ControlAction::status), 5).ok);

  int received = 0;
  while (slow.next(5)) ++received;  // what was buffered, then the end: it was dropped
  EXPECT_LT(received, events);
  EXPECT_TRUE(server->hasSubscribers());
  ::close(chattyFD);
}

TEST_F(ControlServerLimitsTest, ClosedSubscriberNeverRaisesSIGPIPE) {
  const int gone = rawSubscribe();
  ASSERT_GE(gone, 0);
  ControlSubscription stays = ControlClient(path).subscribe(5);
  // A peer that stops reading makes writes to it fail with EPIPE while the server sees no end of
  // its input; without MSG_NOSIGNAL the default SIGPIPE action would end this process.
  ::shutdown(gone, SHUT_RD);
  server->publish(eventOf("one"));
  server->publish(eventOf("two"));
  EXPECT_EQ(stays.next(5)->changes[0], "one");
  EXPECT_EQ(stays.next(5)->changes[0], "two");
  ::close(gone);
}

TEST_F(ControlServerLimitsTest, StopEndsSubscriptionsAndEventsNeedNoSubscriber) {
  server->publish(eventOf("nobody listens"));
  {
    // The server writes an event line of any size; the client's reader refuses one over the limit.
    ControlSubscription big = ControlClient(path).subscribe(5);
    server->publish(eventOf("huge", 70000));
    try {
      (void)big.next(5);
      ADD_FAILURE() << "read an oversized event";
    } catch (const ControlError& e) {
      EXPECT_EQ(e.kind(), ControlError::Kind::oversizedMessage);
    }
  }
  EXPECT_TRUE(waitFor([&] { return !server->hasSubscribers(); }));

  ControlSubscription s = ControlClient(path).subscribe(5);
  ControlEvent bad = eventOf("bad");
  bad.state.time = std::nan("");
  server->publish(bad);  // cannot be written: discarded for everyone
  server->publish(eventOf("good"));
  EXPECT_EQ(s.next(5)->changes[0], "good");
  // A waiting read ends when the server stops: the server stops only once the read waits in poll.
  std::atomic<pid_t> readerThread{0};
  std::atomic<bool> readEnded{false};
  std::optional<ControlEvent> read = eventOf("not read");
  std::thread reader([&] {
    readerThread = testing::currentThreadId();
    read = s.next(std::nullopt);
    readEnded = true;
  });
  EXPECT_TRUE(waitFor([&] { return readerThread != 0 && testing::waitsInPoll(readerThread); }));
  EXPECT_FALSE(readEnded);
  server->stop();
  reader.join();
  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(s.next(std::nullopt), std::nullopt);
  EXPECT_FALSE(server->hasSubscribers());
}

}  // namespace
}  // namespace ondrel
