// The phone remote's controller on the deterministic main queue over the real server, with a
// fake network identity and the key store's file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Preferences.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

using Kind = PhoneRemote::Status::Kind;

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PhoneRemoteTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("phone-remote-" + std::to_string(::getpid()));
  std::unique_ptr<PreferencesStore> defaults;
  std::optional<std::string> identity = "0a:1b:2c:3d:4e:5f";
  std::shared_ptr<KeyStore> keys;

  void SetUp() override {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<PreferencesStore>(folder / "preferences.json");
    keys = std::make_shared<KeyStore>("test", "test", folder / "data" / "PhoneRemote" / "key", false);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::shared_ptr<PhoneRemote> make(std::uint16_t port = 0) {
    PhoneRemote::Seams seams;
    seams.identity = [this] { return identity; };
    seams.peers.hostName = [] { return std::optional<std::string>("ondrel-test.local"); };
    seams.peers.admits = [](const std::string&) { return true; };
    seams.keys = keys;
    seams.icon = [] { return std::optional<std::string>(); };
    seams.watchNetwork = false;
    return PhoneRemote::make(*defaults, nullptr, port, seams);
  }
  bool reaches(PhoneRemote& remote, Kind kind) {
    return pumpUntil(queue, [&] { return remote.status().kind == kind; });
  }
  // One request on a thread of its own while the main queue runs.
  std::string request(std::uint16_t port, const std::string& bytes) {
    auto answer = std::async(std::launch::async, [port, bytes] { return httpExchange(port, bytes).value_or("<timeout>"); });
    pumpUntil(queue, [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
  }
  std::string pairWith(PhoneRemote& remote, const std::string& code) {
    std::string body = R"({"code":")" + code + "\"}";
    std::string answer = request(remote.boundPort(), "POST /api/pair HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                                         std::to_string(body.size()) + "\r\n\r\n" + body);
    return answer.substr(0, answer.find("\r\n")) + " " + answer.substr(answer.find("\r\n\r\n") + 4);
  }
  void offer(PhoneRemote& remote, const std::string& code) {
    remote.setPairing(PhoneRemote::Pairing{code, Clock::wallSeconds() + PhoneRemote::kOfferSeconds});
    remote.setTriesLeft(PhoneRemote::kTries);
  }
};

TEST_F(PhoneRemoteTest, ServesOnTheHomeNetworkOnly) {
  std::shared_ptr<PhoneRemote> remote = make();
  EXPECT_EQ(remote->status().kind, Kind::off);
  EXPECT_EQ(remote->statusText(), "Off");
  int heard = 0;
  remote->addObserver([&] { ++heard; });

  // Switching on for the first time makes this network home.
  remote->setEnabled(true);
  EXPECT_EQ(remote->status().kind, Kind::starting);
  EXPECT_EQ(remote->statusText(), "Starting…");
  ASSERT_TRUE(reaches(*remote, Kind::on));
  EXPECT_EQ(defaults->string("remoteHomeNetwork"), "0a:1b:2c:3d:4e:5f");
  EXPECT_TRUE(defaults->boolValue("remoteEnabled"));
  EXPECT_EQ(remote->statusText().substr(0, 26), "http://ondrel-test.local:0");
  EXPECT_GE(heard, 3);  // enabled, starting, on

  // Another network: away, the offer withdrawn; "Make This My Home Network" brings it back.
  offer(*remote, "123456");
  identity = "66:55:44:33:22:11";
  remote->networkChanged();
  EXPECT_EQ(remote->status().kind, Kind::away);
  EXPECT_EQ(remote->server(), nullptr);
  EXPECT_FALSE(remote->pairing());
  EXPECT_EQ(remote->statusText(), "Waiting: this isn't the home network");
  remote->useThisNetwork();
  ASSERT_TRUE(reaches(*remote, Kind::on));
  EXPECT_EQ(defaults->string("remoteHomeNetwork"), "66:55:44:33:22:11");

  // A router gap: the 1 s re-check finds the network again.
  identity.reset();
  remote->networkChanged();
  EXPECT_EQ(remote->status().kind, Kind::noNetwork);
  EXPECT_EQ(remote->statusText(), "Waiting for a network");
  identity = "66:55:44:33:22:11";
  queue.advance(1);
  ASSERT_TRUE(reaches(*remote, Kind::on));
  queue.advance(4);  // the 5 s re-check finds it on as well
  EXPECT_EQ(remote->status().kind, Kind::on);

  // No network at all: re-checked every 10 s.
  identity.reset();
  remote->update();
  EXPECT_EQ(remote->status().kind, Kind::noNetwork);
  queue.advance(9.5);
  identity = "66:55:44:33:22:11";
  EXPECT_EQ(remote->status().kind, Kind::noNetwork);
  queue.advance(0.5);
  ASSERT_TRUE(reaches(*remote, Kind::on));

  // Off: the status and the preference follow, and a server outcome of a replaced server changes
  // nothing (off and on again before the first server's outcome was heard).
  remote->setEnabled(false);
  EXPECT_EQ(remote->status().kind, Kind::off);
  EXPECT_FALSE(defaults->boolValue("remoteEnabled"));
  remote->setEnabled(true);
  remote->setEnabled(false);
  remote->setEnabled(true);
  EXPECT_NE(remote->server(), nullptr);
  queue.runUntilIdle();
  ASSERT_TRUE(reaches(*remote, Kind::on)) << remote->statusText();
}

TEST_F(PhoneRemoteTest, AHeldPortFailsAfterOneRetry) {
  int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof any;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &size);
  std::uint16_t port = ntohs(any.sin6_port);

  defaults->set("remoteEnabled", true);
  std::shared_ptr<PhoneRemote> remote = make(port);
  EXPECT_EQ(remote->statusText(), "Starting…");
  queue.runUntilIdle();
  EXPECT_EQ(remote->statusText(), "Starting…");
  ASSERT_EQ(queue.nextTimerDelay(), std::optional<double>(1));
  queue.advance(1);
  EXPECT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == Kind::failed; }));
  EXPECT_EQ(remote->statusText(), "Can't start: Port " + std::to_string(port) + " is in use by another app.");
  ::close(holder);
}

TEST_F(PhoneRemoteTest, PairsByCodeOverHTTPAndResetsTheKey) {
  defaults->set("remoteEnabled", true);
  std::shared_ptr<PhoneRemote> remote = make();
  ASSERT_TRUE(reaches(*remote, Kind::on));
  const std::string refused = R"(HTTP/1.1 403 Forbidden {"error":"That code doesn't work. Pair again in Ondrel's Settings."})";

  // Four wrong codes (a leading space and five digits count as wrong), then the right one.
  offer(*remote, "004242");
  EXPECT_EQ(remote->pairingURL(), "http://ondrel-test.local:0/#pair=004242");
  for (std::string wrong : {" 04242", "04242", "004243", "0042420"}) EXPECT_EQ(pairWith(*remote, wrong), refused);
  EXPECT_EQ(remote->triesLeft(), 1);
  std::string key = remote->key();
  EXPECT_EQ(pairWith(*remote, "004242"), "HTTP/1.1 200 OK {\"key\":\"" + key + "\"}");
  EXPECT_FALSE(remote->pairing());
  ASSERT_TRUE(remote->pairedAt());
  EXPECT_DOUBLE_EQ(*remote->pairedAt(), Clock::wallSeconds());
  // The code works once.
  EXPECT_EQ(pairWith(*remote, "004242"), refused);

  // Five wrong codes withdraw the offer; the right code then gets 403.
  offer(*remote, "777777");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pairWith(*remote, "000000"), refused);
  EXPECT_FALSE(remote->pairing());
  EXPECT_EQ(pairWith(*remote, "777777"), refused);

  // The right code at 300 s.
  offer(*remote, "555555");
  queue.advance(PhoneRemote::kOfferSeconds);
  EXPECT_EQ(pairWith(*remote, "555555"), refused);
  EXPECT_FALSE(remote->pairing());

  // After a reset, the old key gets 401 and the new one passes.
  auto status = [&](const std::string& bearer) {
    std::string body = R"({"version":1,"action":"status"})";
    std::string answer = request(remote->boundPort(), "POST /api HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                                                          bearer + "\r\nContent-Length: 31\r\n\r\n" + body);
    return answer.substr(0, answer.find("\r\n"));
  };
  EXPECT_EQ(status(key), "HTTP/1.1 200 OK");
  remote->resetPairing();
  EXPECT_FALSE(remote->pairedAt());
  EXPECT_EQ(status(key), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(remote->key(), key);
  EXPECT_EQ(status(remote->key()), "HTTP/1.1 200 OK");
}

TEST_F(PhoneRemoteTest, KeepsTheKeyInAPrivateFileAndMovesAnOldOne) {
  std::shared_ptr<PhoneRemote> remote = make();
  std::string key = remote->key();
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(remote->key(), key);
  EXPECT_EQ(slurp(keys->fallback()), key);
  struct stat file{}, parent{};
  ASSERT_EQ(::stat(keys->fallback().c_str(), &file), 0);
  ASSERT_EQ(::stat(keys->fallback().parent_path().c_str(), &parent), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(parent.st_mode & 0777, 0700u);
  EXPECT_EQ(slurp(defaults->file()).find(key), std::string::npos);

  // A key of a paired phone under "remoteKey" stays valid and leaves the preferences.
  keys->remove();
  defaults->set("remoteKey", "an-old-key-of-a-paired-phone");
  EXPECT_EQ(remote->key(), "an-old-key-of-a-paired-phone");
  EXPECT_FALSE(defaults->isStored("remoteKey"));
  EXPECT_EQ(slurp(keys->fallback()), "an-old-key-of-a-paired-phone");
  // A reset drops it from both places for good.
  defaults->set("remoteKey", "an-old-key-of-a-paired-phone");
  remote->resetPairing();
  EXPECT_FALSE(defaults->isStored("remoteKey"));
  EXPECT_NE(remote->key(), "an-old-key-of-a-paired-phone");
}

TEST(PhoneRemoteCodeTest, DrawsSixDigitsUniformly) {
  std::vector<std::uint32_t> draws = {UINT32_MAX, 4294000000u, 42};  // the first two are rejected
  std::size_t next = 0;
  EXPECT_EQ(PhoneRemote::drawCode([&] { return draws.at(next++); }), "000042");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(PhoneRemote::drawCode().size(), 6u);
  EXPECT_EQ(PhoneRemote::describe(std::error_code(EADDRINUSE, std::generic_category()), 7317),
            "Port 7317 is in use by another app.");
  EXPECT_EQ(PhoneRemote::describe(std::error_code(EACCES, std::generic_category()), 7317), "Permission denied");
}

}  // namespace
}  // namespace ondrel::testing
