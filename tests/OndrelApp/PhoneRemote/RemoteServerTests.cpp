// The phone remote's server over loopback: raw requests in, the exact answer bytes out; the head
// reader's table; the connection limits and deadlines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "OndrelApp/PhoneRemote/HTTPHead.h"
#include "OndrelApp/PhoneRemote/RemotePage.h"
#include "OndrelApp/PhoneRemote/RemoteServer.h"
#include "support/RealMainThread.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

constexpr const char* kKey = "k3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk3yk";

const char* kFixed =
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";

std::string plain(int status, const std::string& reason, const std::string& extra = "") {
  std::string body = reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + kFixed + extra + "\r\n" + body;
}

std::string json(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + kFixed + "\r\n" + body;
}

class RemoteServerTest : public ::testing::Test {
 protected:
  RealMainThread main;
  std::unique_ptr<RemoteServer> server;
  std::uint16_t port = 0;
  std::mutex lock;
  std::vector<std::string> actions;  // guarded by lock
  std::vector<std::string> codes;    // guarded by lock
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("remote-server-" + std::to_string(::getpid()));
  std::optional<std::string> cover;

  void SetUp() override {
    std::filesystem::create_directories(folder);
    cover = (folder / "cover-1.JPG").string();
    std::ofstream(*cover, std::ios::binary) << "jpeg bytes";
    start(std::string("\x89PNG icon", 9));
  }
  void TearDown() override {
    main.run([&] { server.reset(); });
    std::filesystem::remove_all(folder);
  }

  void start(std::optional<std::string> icon) {
    std::promise<std::uint16_t> bound;
    main.run([&] {
      RemoteServer::Handlers handlers;
      handlers.api = [this](ControlRequest request) -> Task<ControlResponse> {
        {
          std::lock_guard<std::mutex> hold(lock);
          actions.push_back(request.action);
        }
        return [](std::string action) -> Task<ControlResponse> {
          ControlResponse reply;
          reply.ok = true;
          if (action == "fail") reply = ControlResponse::failure("No.");
          co_return reply;
        }(request.action);
      };
      handlers.cover = [this] { return cover; };
      handlers.pair = [this](std::string code) -> std::optional<std::string> {
        std::lock_guard<std::mutex> hold(lock);
        codes.push_back(code);
        if (code == "123456") return std::string(kKey);
        return std::nullopt;
      };
      RemoteServer::Peers peers;
      peers.hostName = [] { return std::optional<std::string>("ondrel-test.local"); };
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

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string get(const std::string& target, const std::string& headers = "") {
    return httpExchange(port, "GET " + target + " HTTP/1.1\r\n" + host() + headers + "\r\n").value_or("<timeout>");
  }
  std::string post(const std::string& target, const std::string& body, const std::string& headers = "") {
    return httpExchange(port, "POST " + target + " HTTP/1.1\r\n" + host() + headers +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        .value_or("<timeout>");
  }
  static std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
};

TEST(HTTPHeadTest, ReadsAndRefusesHeads) {
  struct Case {
    std::string bytes;
    int outcome;  // 0 head, -1 incomplete, else the status
  };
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
    SCOPED_TRACE(c.bytes.substr(0, 60));
    HTTPHead::Parsed parsed = HTTPHead::parse(c.bytes);
    if (c.outcome == 0) EXPECT_TRUE(std::holds_alternative<HTTPHead>(parsed));
    if (c.outcome == -1) EXPECT_TRUE(std::holds_alternative<HTTPHead::Incomplete>(parsed));
    if (c.outcome > 0) {
      ASSERT_TRUE(std::holds_alternative<HTTPHead::Invalid>(parsed));
      EXPECT_EQ(std::get<HTTPHead::Invalid>(parsed).status, c.outcome);
    }
  }
  HTTPHead::Parsed parsed =
      HTTPHead::parse("POST /api?x=1#y HTTP/1.1\r\nHOST:\t 127.0.0.1:7317 \r\nContent-Length: 12\r\nEmpty:\r\n\r\nbody");
  const HTTPHead& head = std::get<HTTPHead>(parsed);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.path, "/api");
  EXPECT_EQ(head.headers.at("host"), "127.0.0.1:7317");
  EXPECT_EQ(head.headers.at("empty"), "");
  EXPECT_EQ(head.contentLength, 12);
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
      {"POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: 34\r\n\r\n" + R"({"version":2,"action":"status"}   )",
       plain(400, "Bad Request")},
      {"POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: 5\r\n\r\nnope!", plain(400, "Bad Request")},
      {"POST /api HTTP/1.1\r\n" + host() + auth + "Content-Length: 31\r\n\r\n" + R"({"version":1,"action":"status"})",
       json(200, "OK", R"({"version":1,"ok":true})")},
      {"POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 16\r\n\r\n" + R"({"code":"11111"})", pairRefused},
      {"POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 12\r\n\r\n" + R"({"code":123})", plain(400, "Bad Request")},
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
  EXPECT_EQ(actions, std::vector<std::string>{"status"});
  EXPECT_EQ(codes, (std::vector<std::string>{"11111", "123456"}));
}

TEST_F(RemoteServerTest, ServesThePageWithItsPolicyAndReadsSlowBodies) {
  std::string page = get("/index.html");
  std::string expectedHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(RemotePage::html().size()) + "\r\n" + kFixed +
                             "Content-Security-Policy: " + RemotePage::policy() + "\r\nX-Frame-Options: DENY\r\n\r\n";
  EXPECT_EQ(page, expectedHead + RemotePage::html());
  EXPECT_NE(RemotePage::html().find(std::string(RemotePage::script())), std::string::npos);

  // A head sent one byte at a time is answered once; bytes after the body are ignored.
  int fd = connectLoopback(port);
  std::string request = "POST /api HTTP/1.1\r\n" + host() + "Authorization: Bearer " + kKey +
                        "\r\nContent-Length: 31\r\n\r\n" + R"({"version":1,"action":"status"})" + "GET / HTTP/1.1\r\n\r\n";
  for (char c : request) sendAll(fd, std::string(1, c));
  EXPECT_EQ(readToEnd(fd).value_or("<timeout>"), json(200, "OK", R"({"version":1,"ok":true})"));
  ::close(fd);
  // A body of exactly 65536 bytes is read (and refused as JSON).
  EXPECT_EQ(post("/api/pair", std::string(65536, ' ')), plain(400, "Bad Request"));
  // Without an icon: 404.
  main.run([&] { server.reset(); });
  start(std::nullopt);
  EXPECT_EQ(get("/apple-touch-icon.png"), plain(404, "Not Found"));
  cover.reset();
  EXPECT_EQ(get("/api/cover", std::string("Authorization: Bearer ") + kKey + "\r\n"), plain(404, "Not Found"));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(actions, std::vector<std::string>{"status"});
}

TEST_F(RemoteServerTest, LimitsConnectionsPerPeerAndInAll) {
  // Four from one address are served; the fifth closes without an answer.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(connectLoopback(port, "127.0.0.2"));
  int fifth = connectLoopback(port, "127.0.0.2");
  EXPECT_EQ(readToEnd(fifth, 5).value_or("<timeout>"), "");
  ::close(fifth);
  // Sixteen in all; the seventeenth closes.
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 4; ++i) held.push_back(connectLoopback(port, source));
  int seventeenth = connectLoopback(port, "127.0.0.6");
  EXPECT_EQ(readToEnd(seventeenth, 5).value_or("<timeout>"), "");
  ::close(seventeenth);
  // The held ones are still served.
  sendAll(held.front(), "GET /x HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(readToEnd(held.front()).value_or("<timeout>"), plain(404, "Not Found"));
  for (int fd : held) ::close(fd);
  // A peer the server does not admit closes at once.
  int foreign = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(foreign, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sendAll(foreign, "GET / HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(readToEnd(foreign, 5).value_or("<timeout>"), "");
  ::close(foreign);
}

TEST_F(RemoteServerTest, ClosesSilentHeadsAtThreeSecondsAndEveryConnectionAtTen) {
  auto started = std::chrono::steady_clock::now();
  int silent = connectLoopback(port);
  int noBody = connectLoopback(port);
  sendAll(noBody, "POST /api/pair HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n{");
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  EXPECT_EQ(readToEnd(silent, 20).value_or("<timeout>"), "");
  double first = seconds();
  EXPECT_EQ(readToEnd(noBody, 20).value_or("<timeout>"), "");
  double second = seconds();
  EXPECT_GE(first, 2.9);
  EXPECT_LT(first, 6);
  EXPECT_GE(second, 9.9);
  EXPECT_LT(second, 14);
  ::close(silent);
  ::close(noBody);
}

}  // namespace
}  // namespace ondrel::testing
