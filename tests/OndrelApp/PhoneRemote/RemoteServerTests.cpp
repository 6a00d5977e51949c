// The phone remote's server over loopback: raw requests in, the exact answer bytes out; the head
// reader's table; the connection limits and deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "OndrelApp/PhoneRemote/HTTPHead.h"
#include "OndrelApp/PhoneRemote/RemotePage.h"
#include "OndrelApp/PhoneRemote/RemoteServer.h"
#include "Platform/Foundation/Log.h"
#include "support/RealMainThread.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

// The key the server is constructed with, and also what the pair handler hands out, so a
// successful pairing can be compared byte for byte.
constexpr const char* kKey = "k3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk";

// The headers shared by the expected answers, in the order the server writes them. They come after
// Content-Length and before extra headers such as Allow, because the tests compare whole answers
// as strings.
const char* kFixed =
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";

// Builds an expected text answer whose body is the reason and a newline, so "Not Found" gives a
// Content-Length of 10. `extra` must bring its own line ends, since the blank line that closes the
// head follows it directly.
std::string plain(int status, const std::string& reason, const std::string& extra = "") {
  std::string body = reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + kFixed + extra + "\r\n" + body;
}

// Unlike `plain`, the body gets no trailing newline, and its size in bytes is the Content-Length.
std::string json(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + kFixed + "\r\n" + body;
}

// Expected both for JSON whose code is not text and for a body that is not JSON at all.
const std::string kPairingRefused = R"({"error":"A pairing request needs a text member \"code\"."})";

// The server is created, started and destroyed through `main.run`, while the test's own thread
// talks to it over sockets. What the handlers see is recorded in `actions` and `codes`, so a test
// can check which requests got through as well as what was answered.
class RemoteServerTest : public ::testing::Test {
 protected:
  RealMainThread main;
  std::unique_ptr<RemoteServer> server;
  std::uint16_t port = 0;
  std::mutex lock;
  std::vector<std::string> actions;  // guarded by lock
  std::vector<std::string> codes;    // guarded by lock
  // Requests for "hold" are answered once the gate opens.
  std::promise<void> opener;
  // A shared future can be waited on by many holders, so one `set_value` releases all the held
  // requests together.
  std::shared_future<void> gate = opener.get_future().share();
  // The process id keeps test processes that run side by side out of each other's folders.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("remote-server-" + std::to_string(::getpid()));
  // The cover handler reads this at each request, so a test can change it while the server runs.
  std::optional<std::string> cover;

  void SetUp() override {
    std::filesystem::create_directories(folder);
    // The contents written below are no real JPEG, so the image/jpeg the tests expect cannot come
    // from the bytes, and the upper-case extension has to be accepted.
    cover = (folder / "cover-1.JPG").string();
    std::ofstream(*cover, std::ios::binary) << "jpeg bytes";
    start(std::string("\x89PNG icon", 9));
  }
  // The gate opens first: a test that stopped early may have left requests waiting on it, and they
  // must be able to finish before the server goes. The server is then destroyed on the thread it
  // was started on, and the folder goes last because the cover is served from it.
  void TearDown() override {
    if (!opened) opener.set_value();
    main.run([&] { server.reset(); });
    std::filesystem::remove_all(folder);
  }

  // Starts a server on a port chosen by the system and blocks until the outcome is known. A failed
  // bind arrives as port 0 and fails the assertion. A test may call this again after resetting
  // `server`; `port` then changes, while the recorded actions and codes carry on.
  void start(std::optional<std::string> icon) {
    std::promise<std::uint16_t> bound;
    main.run([&] {
      RemoteServer::Handlers handlers;
      // This outer lambda is no coroutine: it records the action and returns the task of the inner
      // one. The action is thus recorded before any waiting, which lets `count("hold")` tell how
      // many requests are under way.
      handlers.api = [this](ControlRequest request) -> Task<ControlResponse> {
        {
          // The inner scope releases the lock before the task is made, so a held request does not
          // block the other handlers or `count`.
          std::lock_guard<std::mutex> hold(lock);
          actions.push_back(request.action);
        }
        // The inner lambda captures nothing and takes its values as parameters, because parameters
        // are copied into the coroutine's frame. Captures would live in the lambda object, which
        // is gone once this statement ends, while the coroutine may still be suspended.
        return [](std::string action, std::shared_future<void> release) -> Task<ControlResponse> {
          if (action == "hold") {
            // A named local: GCC 12 destroys a temporary lambda's captures in co_await twice.
            auto wait = [release] {
              // This blocks a whole thread, so it is handed to `inBackground`. Blocking in the
              // handler itself would keep later requests from being taken up, and the limits test
              // needs sixteen held at once.
              release.wait();
              return 0;
            };
            (void)co_await inBackground(std::move(wait));
          }
          // With no state set, this reply is written as {"version":1,"ok":true}, the answer most
          // tests compare with.
          ControlResponse reply;
          reply.ok = true;
          if (action == "fail") reply = ControlResponse::failure("No.");
          if (action == "unwritable") {
            reply.state = ControlState{};
            // JSON has no form for NaN, so this reply passes through the handler but fails when it
            // is written.
            reply.state->time = std::numeric_limits<double>::quiet_NaN();
          }
          co_return reply;
        }(request.action, gate);
      };
      handlers.cover = [this] { return cover; };
      // Records each code before judging it, refused ones included. A body without a text code
      // therefore leaves no entry, while the five-digit "11111" does.
      handlers.pair = [this](std::string code) -> std::optional<std::string> {
        std::lock_guard<std::mutex> hold(lock);
        codes.push_back(code);
        if (code == "123456") return std::string(kKey);
        return std::nullopt;
      };
      RemoteServer::Peers peers;
      peers.hostName = [] { return std::optional<std::string>("ondrel-test.local"); };
      // `rfind(prefix, 0) == 0` asks whether the address starts with the prefix. IPv4 loopback
      // passes in its plain form and in the mapped form an IPv6 socket reports; "::1" does not,
      // and the limits test relies on that.
      peers.admits = [](const std::string& address) { return address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0; };
      server = std::make_unique<RemoteServer>(0, kKey, std::move(icon), std::move(handlers), std::move(peers));
      server->start(
          [&bound](std::variant<std::uint16_t, std::error_code> outcome) {
            bound.set_value(std::holds_alternative<std::uint16_t>(outcome) ? std::get<std::uint16_t>(outcome) : 0);
          },
          [](std::error_code) {});
    });
    port = bound.get_future().get();
    ASSERT_NE(port, 0);
  }

  // A promise can be set once and throws the second time, so this tells `TearDown` whether a test
  // has already opened the gate.
  bool opened = false;
  void open() {
    opened = true;
    opener.set_value();
  }
  // Takes the lock because the handlers may be adding to the list on another thread meanwhile.
  std::size_t count(const std::string& action) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), action));
  }
  // Waits up to 15 s of real time for the condition.
  static bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Reads `port` at each call, so it must come after `start` and stays right after a restart.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  // A connection closed without an answer gives an empty string, and "<timeout>" stands for one
  // that did not end in time, so a failed comparison shows which of the two happened. `headers`
  // must end in its own line end.
  std::string get(const std::string& target, const std::string& headers = "") {
    return httpExchange(port, "GET " + target + " HTTP/1.1\r\n" + host() + headers + "\r\n").value_or("<timeout>");
  }
  // The Content-Length is taken from the body and so is always right here; tests that need a wrong
  // or unfinished one write the request by hand.
  std::string post(const std::string& target, const std::string& body, const std::string& headers = "") {
    return httpExchange(port, "POST " + target + " HTTP/1.1\r\n" + host() + headers +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        .value_or("<timeout>");
  }
  // Without a line end `find` gives npos and the whole text comes back, so "<timeout>" stays
  // visible in a failure.
  static std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
};

TEST(HTTPHeadTest, ReadsAndRefusesHeads) {
  struct Case {
    std::string bytes;
    int outcome;  // 0 head, -1 incomplete, else the status
  };
  // A head without its closing blank line is incomplete, which asks for more bytes, unless it is
  // already too long: 16400 filler bytes give 431 with or without the end. Header names are
  // compared without regard to case, so "Host" and "host" are a refused duplicate.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n", -1},
      {"get / HTTP/1.1\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2\r\n\r\n", 400},
      {"GET / HTTP/1.1 \r\n\r\n", 400},
      {"GET index.html HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", 400},
      {" / HTTP/1.1\r\n\r\n", 400},  // an empty method: Beast refuses it
      {"GET / HTTP/1.1\r\nX: " + std::string(16400, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(16400, 'a'), 431},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that the rows with 16400 filler bytes do not flood a failure
    // message.
    SCOPED_TRACE(c.bytes.substr(0, 60));
    HTTPHead::Parsed parsed = HTTPHead::parse(c.bytes);
    if (c.outcome == 0) EXPECT_TRUE(std::holds_alternative<HTTPHead>(parsed));
    if (c.outcome == -1) EXPECT_TRUE(std::holds_alternative<HTTPHead::Incomplete>(parsed));
    if (c.outcome > 0) {
      // An assertion, because `std::get` on the next line throws if the variant holds something
      // else.
      ASSERT_TRUE(std::holds_alternative<HTTPHead::Invalid>(parsed));
      EXPECT_EQ(std::get<HTTPHead::Invalid>(parsed).status, c.outcome);
    }
  }
  HTTPHead::Parsed parsed =
      HTTPHead::parse("POST /api?x=1#y HTTP/1.1\r\nHOST:\t 127.0.0.1:7317 \r\nContent-Length: 12\r\nEmpty:\r\n\r\nbody");
  const HTTPHead& head = std::get<HTTPHead>(parsed);
  EXPECT_EQ(head.method, "POST");
  // The path ends at the question mark, and the query is dropped with all that follows it.
  EXPECT_EQ(head.path, "/api");
  // Names are stored in lower case, and the tab and blanks around the value are trimmed.
  EXPECT_EQ(head.headers.at("host"), "127.0.0.1:7317");
  EXPECT_EQ(head.headers.at("empty"), "");
  // Twelve bytes are announced and four are present: the head is read without waiting for its
  // body.
  EXPECT_EQ(head.contentLength, 12);
  // Counted with line ends: 26 for the request line, 24 for HOST, 20 for Content-Length, 8 for
  // Empty and 2 for the blank line make 80, the offset of "body".
  EXPECT_EQ(head.bodyStart, 80u);
}

TEST_F(RemoteServerTest, AnswersEachRequestWithTheExactBytes) {
  const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
  const std::string p = std::to_string(port);
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::string pairRefused =
      json(403, "Forbidden", R"({"error":"That code doesn't work. Pair again in Ondrel's Settings."})");
  // The rows also fix which check wins. PUT /api without a key gets 405 and not 401, so the method
  // is judged before the key, and a chunked or oversized body is refused without a key too. An
  // Origin must match the Host exactly: a missing port or a difference in case gives 403. A "#"
  // does not end the path, so "/#frag" is an unknown page.
  const Case cases[] = {
      {"GET /nothing HTTP/1.1\r\n" + host() + "\r\n", plain(404, "Not Found")},
      {"GET /#frag HTTP/1.1\r\n" + host() + "\r\n", plain(404, "Not Found")},
      {"get / HTTP/1.1\r\n" + host() + "\r\n", plain(400, "Bad Request")},
      {"GET  / HTTP/1.1\r\n" + host() + "\r\n", plain(400, "Bad Request")},
      {"GET / HTTP/2\r\n" + host() + "\r\n", plain(400, "Bad Request")},
      {"POST /api HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n", plain(501, "Not Implemented")},
      {"POST /api HTTP/1.1\r\n" + host() + "Content-Length: 65537\r\n\r\n", plain(413, "Content Too Large")},
      {"POST /api HTTP/1.1\r\n" + host() + "Content-Length: -1\r\n\r\n", plain(400, "Bad Request")},
      {"GET / HTTP/1.1\r\nHost: example.org\r\n\r\n", plain(421, "Misdirected Request")},
      {"GET / HTTP/1.1\r\n\r\n", plain(421, "Misdirected Request")},
      {"GET / HTTP/1.1\r\n" + host() + "Origin: http://127.0.0.1\r\n\r\n", plain(403, "Forbidden")},
      {"GET / HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n\r\n", plain(403, "Forbidden")},
      {"POST /api HTTP/1.1\r\n" + host() + "Authorization: bearer " + kKey + "\r\nContent-Length: 0\r\n\r\n",
       plain(401, "Unauthorized")},
      {"POST /api HTTP/1.1\r\n" + host() + "Authorization: Bearer " + kKey + "x\r\nContent-Length: 0\r\n\r\n",
       plain(401, "Unauthorized")},
      {"GET /api/cover HTTP/1.1\r\n" + host() + "\r\n", plain(401, "Unauthorized")},
      {"PUT /api HTTP/1.1\r\n" + host() + "\r\n", plain(405, "Method Not Allowed", "Allow: POST\r\n")},
      {"GET /api/pair HTTP/1.1\r\n" + host() + "\r\n", plain(405, "Method Not Allowed", "Allow: POST\r\n")},
      {"POST / HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n", plain(405, "Method Not Allowed", "Allow: GET\r\n")},
      {"POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: 31\r\n\r\n" + R"({"version":1,"action":"status"})",
       json(200, "OK", R"({"version":1,"ok":true})")},
      {"POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 16\r\n\r\n" + R"({"code":"11111"})", pairRefused},
      {"POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 17\r\n\r\n" + R"({"code":"123456"})",
       json(200, "OK", std::string(R"({"key":")") + kKey + "\"}")},
      {"GET /apple-touch-icon.png HTTP/1.0\r\n" + host() + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 9\r\n" + std::string(kFixed) + "\r\n" +
           std::string("\x89PNG icon", 9)},
      {"GET /api/cover HTTP/1.1\r\n" + host() + auth + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 10\r\n" + std::string(kFixed) + "\r\njpeg bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    EXPECT_EQ(httpExchange(port, c.request).value_or("<timeout>"), c.answer);
  }
  // Host forms that pass; a query is served as "/".
  for (const std::string& name : std::vector<std::string>{"127.0.0.1:" + p, "[::1]:" + p, "LOCALHOST", "ONDREL-TEST.LOCAL:" + p, "192.0.2.9"}) {
    SCOPED_TRACE(name);
    std::string answer = httpExchange(port, "GET /?a=b HTTP/1.1\r\nHost: " + name + "\r\nOrigin: http://" + name + "\r\n\r\n")
                             .value_or("");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  }
  std::lock_guard<std::mutex> hold(lock);
  // One action from all those requests shows that the refused ones were stopped before the api
  // handler.
  EXPECT_EQ(actions, std::vector<std::string>{"status"});
  EXPECT_EQ(codes, (std::vector<std::string>{"11111", "123456"}));
}

// A body that does not decode, and a reply that cannot be written, are answered once with the
// control protocol's failure reply naming the fault, as the control socket answers, and logged
// in one short line.
TEST_F(RemoteServerTest, BadBodiesAndUnwritableRepliesAreAnsweredWithTheCodedError) {
  const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
    // The start of the log line. The unwritable case gives just the fixed part, leaving the rest
    // unchecked.
    std::string logged;
  };
  // The unwritable reply is answered with 200 because the request itself was understood; the other
  // faults lie in the request and get 400. The blanks after the second body do no harm: its
  // version is what is refused.
  const Case cases[] = {
      {"/api", R"({"version":1,"action":"search","query":42})",
       json(400, "Bad Request",
            R"({"version":1,"ok":false,"error":"Expected a string at \"query\" but found a number."})"),
       R"(Phone remote: refused a control request: Expected a string at "query" but found a number.)"},
      {"/api", R"({"version":2,"action":"status"}   )",
       json(400, "Bad Request", R"({"version":1,"ok":false,"error":"Unsupported control version"})"),
       "Phone remote: refused a control request: Unsupported control version"},
      {"/api", R"({"version":1})", json(400, "Bad Request", R"({"version":1,"ok":false,"error":"Missing member \"action\"."})"),
       R"(Phone remote: refused a control request: Missing member "action".)"},
      {"/api", R"({"version":1,"action":"unwritable"})",
       json(200, "OK", R"({"version":1,"ok":false,"error":"Cannot write the non-finite number nan at \"state.time\" as JSON."})"),
       "Phone remote: the reply to a control request could not be written: "},
      {"/api/pair", R"({"code":123})", json(400, "Bad Request", kPairingRefused),
       R"(Phone remote: refused a pairing request: A pairing request needs a text member "code".)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new capture for each case, so the one line asserted below belongs to this request alone.
    LogCapture log;
    EXPECT_EQ(post(c.path, c.body, c.path == "/api" ? auth : ""), c.answer);
    // Logged before the answer is sent.
    const std::vector<LogLine> lines = log.lines();
    // Must stop the test when it fails, since `lines[0]` is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.rfind(c.logged, 0), 0u) << lines[0].message;
    EXPECT_LT(lines[0].message.size(), 300u);
  }
  // Not JSON at all: the parser's own words, bounded.
  const std::string answer = post("/api", "nope!", auth);
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find(R"({"version":1,"ok":false,"error":"The data is not valid JSON: )"), std::string::npos) << answer;
}

TEST_F(RemoteServerTest, ServesThePageWithItsPolicyAndReadsSlowBodies) {
  std::string page = get("/index.html");
  // The page is the one answer here with a policy and a frame header, both after the fixed ones.
  // The length comes from the page itself, so editing the page does not break the test.
  std::string expectedHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(RemotePage::html().size()) + "\r\n" + kFixed +
                             "Content-Security-Policy: " + RemotePage::policy() + "\r\nX-Frame-Options: DENY\r\n\r\n";
  EXPECT_EQ(page, expectedHead + RemotePage::html());
  // The policy allows a script by the hash of its exact text, so the page has to contain the
  // script unchanged.
  EXPECT_NE(RemotePage::html().find(std::string(RemotePage::script())), std::string::npos);

  // A head sent one byte at a time is answered once; bytes after the body are ignored.
  int fd = connectLoopback(port);
  // The Content-Length of 31 ends the body at the closing brace, so the GET behind it lies outside
  // the request.
  std::string request = "POST /api HTTP/1.1\r\n" + host() + "Authorization: Bearer " + kKey +
                        "\r\nContent-Length: 31\r\n\r\n" + R"({"version":1,"action":"status"})" + "GET / HTTP/1.1\r\n\r\n";
  for (char c : request) sendAll(fd, std::string(1, c));
  EXPECT_EQ(readToEnd(fd).value_or("<timeout>"), json(200, "OK", R"({"version":1,"ok":true})"));
  ::close(fd);
  // A body of exactly 65536 bytes is read (and refused as JSON).
  EXPECT_EQ(post("/api/pair", std::string(65536, ' ')), json(400, "Bad Request", kPairingRefused));
  // Without an icon: 404.
  main.run([&] { server.reset(); });
  // The icon is handed over when the server is constructed, so going without one takes a new
  // server. The cover is asked for at each request, and resetting it below is enough.
  start(std::nullopt);
  EXPECT_EQ(get("/apple-touch-icon.png"), plain(404, "Not Found"));
  cover.reset();
  EXPECT_EQ(get("/api/cover", std::string("Authorization: Bearer ") + kKey + "\r\n"), plain(404, "Not Found"));
  std::lock_guard<std::mutex> hold(lock);
  // The lone "status" shows that the slow request ran once and that the bytes after its body
  // started nothing.
  EXPECT_EQ(actions, std::vector<std::string>{"status"});
}

TEST_F(RemoteServerTest, LimitsConnectionsPerPeerAndInAll) {
  // Four from one address are served; the fifth closes without an answer.
  std::vector<int> held;
  // These send nothing, yet they count towards the limit from the moment they are accepted. The
  // checks on them must be done within the three seconds a silent head is given, since `held[1]`
  // still has to be open further down.
  for (int i = 0; i < 4; ++i) held.push_back(connectLoopback(port, "127.0.0.2"));
  int fifth = connectLoopback(port, "127.0.0.2");
  EXPECT_EQ(readToEnd(fifth, 5).value_or("<timeout>"), "");
  ::close(fifth);
  // Sixteen in all, none of which has sent its head: the seventeenth takes the slot of the oldest
  // of them (all peers have four open) and is served; that one closes without an answer.
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 4; ++i) held.push_back(connectLoopback(port, source));
  // Its address has no other connection, so the limit per peer plays no part and the total of
  // sixteen decides.
  int seventeenth = connectLoopback(port, "127.0.0.6");
  sendAll(seventeenth, "GET /x HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(readToEnd(seventeenth, 5).value_or("<timeout>"), plain(404, "Not Found"));
  ::close(seventeenth);
  EXPECT_EQ(readToEnd(held.front(), 5).value_or("<timeout>"), "");
  // The other held ones are still served.
  sendAll(held[1], "GET /x HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(readToEnd(held[1]).value_or("<timeout>"), plain(404, "Not Found"));
  for (int fd : held) ::close(fd);
  held.clear();
  // Sixteen whose requests are all under way: the seventeenth closes without an answer.
  const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
  const std::string holdBody = R"({"version":1,"action":"hold"})";
  // Addresses not used before, so the limit per peer cannot be reached by earlier connections
  // whose closing the server has yet to notice.
  for (const char* source : {"127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10"}) {
    for (int i = 0; i < 4; ++i) {
      held.push_back(connectLoopback(port, source));
      sendAll(held.back(), "POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: " +
                               std::to_string(holdBody.size()) + "\r\n\r\n" + holdBody);
      // One at a time: each request is under way before the next connection comes.
      ASSERT_TRUE(waitFor([&, n = held.size()] { return count("hold") == n; }));
    }
  }
  // The same address was served above by displacing an idle connection. Now all sixteen have sent
  // their requests, so there is none to displace.
  seventeenth = connectLoopback(port, "127.0.0.6");
  EXPECT_EQ(readToEnd(seventeenth, 5).value_or("<timeout>"), "");
  ::close(seventeenth);
  // Releases the sixteen held requests at once; each must still get its full answer, which shows
  // that the refused connection cost none of them its slot.
  open();
  for (int fd : held) {
    EXPECT_EQ(readToEnd(fd).value_or("<timeout>"), json(200, "OK", R"({"version":1,"ok":true})"));
    ::close(fd);
  }
  // A peer the server does not admit closes at once.
  int foreign = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  // Connects over IPv6, so the peer's address is ::1, which `peers.admits` refuses. The request
  // itself is valid, leaving the address as the reason for the close.
  to.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(foreign, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sendAll(foreign, "GET / HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(readToEnd(foreign, 5).value_or("<timeout>"), "");
  ::close(foreign);
}

// Sixteen idle connections from four addresses, opened again as soon as they close, do not keep
// the paired phone out: its connection takes the slot of an idle one each time.
TEST_F(RemoteServerTest, IdleConnectionsOpenedAgainDoNotStarveThePhone) {
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::atomic<bool> stop{false};
  std::promise<void> allOpen;
  std::thread hostile([&] {
    // Each socket is kept with its source address so that it can be opened again from the same
    // one; -1 marks one that is not open.
    std::vector<std::pair<int, const char*>> open;
    for (const char* source : sources)
      for (int i = 0; i < 4; ++i) open.emplace_back(connectLoopback(port, source), source);
    allOpen.set_value();
    while (!stop) {
      std::vector<pollfd> waits;
      // `poll` skips negative descriptors and reports no events for them. The timeout of 20 ms
      // lets the loop notice `stop` when nothing happens.
      for (const auto& [fd, source] : open) waits.push_back({fd, POLLIN, 0});
      ::poll(waits.data(), waits.size(), 20);
      for (std::size_t i = 0; i < waits.size(); ++i) {
        // These connections send nothing and expect no answer, so an event means that the server
        // has closed the connection. An entry of -1 falls through and is tried again on each pass.
        if (open[i].first >= 0 && !waits[i].revents) continue;
        // Closed by the server (or not open): open it again at once.
        if (open[i].first >= 0) ::close(open[i].first);
        // An exception that leaves a thread's function ends the whole process, so a failed connect
        // is noted and tried again on the next pass.
        try {
          open[i].first = connectLoopback(port, open[i].second);
        } catch (const std::exception&) {
          open[i].first = -1;
        }
      }
    }
    for (const auto& [fd, source] : open)
      if (fd >= 0) ::close(fd);
  });
  // The server accepts in the order of the listen queue: the idle ones come first.
  allOpen.get_future().wait();
  const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
  int answered = 0;
  for (int i = 0; i < 11; ++i) {
    int phone = connectLoopback(port, "127.0.0.20");
    sendAll(phone, "POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: 31\r\n\r\n" +
                       R"({"version":1,"action":"status"})");
    // Counted instead of asserted: an assertion would return from the test with the thread still
    // running, and destroying a joinable thread ends the process.
    if (readToEnd(phone, 5).value_or("") == json(200, "OK", R"({"version":1,"ok":true})")) ++answered;
    ::close(phone);
  }
  stop = true;
  hostile.join();
  EXPECT_EQ(answered, 11);
}

TEST_F(RemoteServerTest, ClosesSilentHeadsAtThreeSecondsAndEveryConnectionAtTen) {
  // Taken before the connections are opened, so the measured times are never shorter than a
  // connection's real age.
  auto started = std::chrono::steady_clock::now();
  int silent = connectLoopback(port);
  int noBody = connectLoopback(port);
  // The head is complete and one of the ten announced bytes is there. The limit of three seconds
  // for heads is thus met, and the limit of ten for the connection applies.
  sendAll(noBody, "POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n{");
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  EXPECT_EQ(readToEnd(silent, 20).value_or("<timeout>"), "");
  double first = seconds();
  EXPECT_EQ(readToEnd(noBody, 20).value_or("<timeout>"), "");
  double second = seconds();
  // The lower bounds sit a tenth of a second under the limits for timer rounding. The upper ones
  // leave room for a slow machine while keeping the two limits apart: 6 is still well below 10.
  EXPECT_GE(first, 2.9);
  EXPECT_LT(first, 6);
  EXPECT_GE(second, 9.9);
  EXPECT_LT(second, 14);
  ::close(silent);
  ::close(noBody);
}

namespace remote_server_tests {

// The fixture's function of the same name is a protected member, out of reach for a test without
// that fixture.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// An IPv6 connection to `address`:`port` from `source`.
int connectSix(const char* source, const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 local{}, to{};
  local.sin6_family = to.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, source, &local.sin6_addr);
  ::inet_pton(AF_INET6, address, &to.sin6_addr);
  to.sin6_port = htons(port);
  // Binding before connecting fixes the source address, which the server counts by. The local port
  // stays 0, so the system picks one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("connect from ") + source);
  }
  return fd;
}

}  // namespace remote_server_tests

// An IPv6 host may use any address of its /64: the limit of four per peer counts the /64.
TEST(PhoneRemoteNamespaceServerTest, CountsIPv6PeersPerSlash64) {
  // The test changes the addresses of the loopback interface, so it runs when the environment says
  // the network is its own.
  const char* flag = std::getenv("ONDREL_PRIVATE_NETWORK");
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs in a network namespace of its own";
  // The short forms are completed in the loop: 1::a becomes 2001:db8:1::a/64. `nodad` skips the
  // check for duplicate addresses, so they can be used at once, and `exit 1` turns a failed add
  // into a failed assertion.
  ASSERT_EQ(std::system("ip link set lo up && for a in 1::1 1::a 1::b 1::c 1::d 1::e 2::a; do "
                        "ip -6 addr add 2001:db8:$a/64 dev lo nodad || exit 1; done"),
            0);
  RealMainThread main;
  std::unique_ptr<RemoteServer> server;
  std::promise<std::uint16_t> bound;
  main.run([&] {
    // The handlers stay empty because the one path requested, /x, is answered with 404 without
    // needing them.
    RemoteServer::Handlers handlers;
    RemoteServer::Peers peers;
    peers.hostName = [] { return std::optional<std::string>("ondrel-test.local"); };
    // Admits every address, so a connection closed below is closed by the count and not by where
    // it comes from.
    peers.admits = [](const std::string&) { return true; };
    server = std::make_unique<RemoteServer>(0, kKey, std::nullopt, std::move(handlers), std::move(peers));
    server->start(
        [&bound](std::variant<std::uint16_t, std::error_code> outcome) {
          bound.set_value(std::holds_alternative<std::uint16_t>(outcome) ? std::get<std::uint16_t>(outcome) : 0);
        },
        [](std::error_code) {});
  });
  const std::uint16_t port = bound.get_future().get();
  ASSERT_NE(port, 0);
  const std::string request = "GET /x HTTP/1.1\r\nHost: [2001:db8:1::1]:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> held;
  for (const char* source : {"2001:db8:1::a", "2001:db8:1::b", "2001:db8:1::c", "2001:db8:1::d"})
    held.push_back(remote_server_tests::connectSix(source, "2001:db8:1::1", port));
  // A fifth address of the same /64 is the same peer: closed without an answer.
  int fifth = remote_server_tests::connectSix("2001:db8:1::e", "2001:db8:1::1", port);
  // The same request is sent from both networks, so the source address is the one difference
  // between the close here and the 404 below.
  sendAll(fifth, request);
  EXPECT_EQ(readToEnd(fifth, 5).value_or("<timeout>"), "");
  ::close(fifth);
  // Another /64 is another peer.
  int other = remote_server_tests::connectSix("2001:db8:2::a", "2001:db8:1::1", port);
  sendAll(other, request);
  EXPECT_EQ(remote_server_tests::statusLine(readToEnd(other, 5).value_or("<timeout>")), "HTTP/1.1 404 Not Found");
  ::close(other);
  for (int fd : held) ::close(fd);
  // There is no fixture to clean up here, so the server is destroyed explicitly on the thread that
  // started it, before `main` itself goes.
  main.run([&] { server.reset(); });
}

}  // namespace
}  // namespace ondrel::testing
