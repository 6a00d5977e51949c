// Bringing a session online against loopback peers on virtual time: a closed port, a silent
// listener and the fake access point in turn; the receive loop and keep-alive on the real
// connection; logins answered "try another access point" and "bad credentials"; token logins; the
// stored credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "orvex/core/src/cache/Cache.h"
#include "orvex/support/SessionFixture.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Accepts connections and says nothing.
class SilentListener {
public:
    // The port is left at 0 so that the system picks a free one, which getsockname then reads
    // back. The thread starts only after listen, since accept would fail on a socket that is not
    // listening yet.
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                // accept fails once the destructor shuts the socket down, which is how the thread
                // ends.
                if (c < 0) return;
                // The descriptor is kept open so that the client sees neither data nor an end of
                // stream and has to run into its own deadline.
                accepted_.push_back(c);
                connections++;
            }
        });
    }
    // The order matters: shutdown wakes the blocked accept, join waits for the thread, and only
    // then are the descriptors closed. Closing fd_ earlier could let its number be reused while
    // the thread still calls accept on it. After the join accepted_ can be read without a lock.
    ~SilentListener() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (int c : accepted_) close(c);
    }
    unsigned short port = 0;
    // Atomic because the accept thread counts while the test thread polls.
    std::atomic<int> connections{0};

private:
    int fd_ = -1;
    std::thread thread_;
    std::vector<int> accepted_;
};

using Connect = SessionFixture;

TEST_F(Connect, ClosedPortSilentListenerThenTheAccessPointAndKeepAlive) {
    LogCapture capture({"orvex_core::session", "orvex_core::connection"});
    SilentListener silent;
    const auto closed = free_port();
    // The order of the list is the order of the attempts. The closed port fails without using
    // virtual time, so the first wait seen below belongs to the silent listener.
    resolve_to({"127.0.0.1:" + std::to_string(closed), "127.0.0.1:" + std::to_string(silent.port), ap()});
    access_point->expect({{"welcome", {{"username", "u"}, {"type", 1}, {"data", "0102"}}},
                          {"after", json::array({json::array({0x1b, "5345"})})},
                          {"end", "receive"}});
    Session session = make();
    auto done = connect(session, user());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Waiting for the sleeper as well as the connection makes sure the deadline is already
        // registered; if time moved first, the deadline would be counted from a later start.
        ASSERT_TRUE(eventually([&] { return silent.connections == attempt && timer->sleepers() == 1; })) << attempt;
        timer->advance(4900ms);
        // At 4.9 s the attempt is still pending; the next 100 ms complete the 5 s limit and let
        // the next attempt begin.
        EXPECT_EQ(silent.connections, attempt);
        timer->advance(100ms);
    }
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    const auto failure = done.get();
    ASSERT_FALSE(failure) << failure->display();
    EXPECT_EQ(silent.connections, 2);
    // Both the closed port and the silent listener are retried once and then given up, which makes
    // two of each message. The two deadline lines come from the silent listener alone, as a
    // refused connection does not wait.
    EXPECT_EQ(capture.sink->count("debug|Retry access point..."), 2);
    EXPECT_EQ(capture.sink->count("warning|Try another access point..."), 2);
    EXPECT_EQ(capture.sink->count("Deadline expired before operation could complete"), 2);
    EXPECT_TRUE(capture.sink->contains("info|Authenticated as 'u' !"));
    EXPECT_EQ(session.username(), "u");
    EXPECT_EQ(session.auth_data(), (std::vector<std::uint8_t>{1, 2}));
    // The bytes 0x53 0x45 of packet 0x1b are "SE". The receive loop handles the packet after the
    // login has completed, hence the polling.
    ASSERT_TRUE(eventually([&] { return session.country() == "SE"; }));

    // No Ping: alive just before 20 s, lost at 20 s.
    timer->advance(19900ms);
    EXPECT_FALSE(session.is_invalid());
    timer->advance(100ms);
    ASSERT_TRUE(eventually([&] { return session.is_invalid(); }));
    EXPECT_TRUE(eventually([&] { return capture.sink->contains("session lost connection to server (ExpectingPing)"); }));
    {
        // Destroying the session closes its connection, which lets the "receive" script of the
        // access point end and hand over its report.
        Session released = std::move(session);
    }
    const auto report = access_point->report();
    EXPECT_EQ(report["checks"], json::array());
    // Without a Ping the client has nothing to answer, so it sends no packet after the login.
    EXPECT_EQ(report["received"], json::array());
}

TEST_F(Connect, PingPongAndPongAckTimes) {
    LogCapture capture({"orvex_core::session"});
    resolve_to({ap()});
    access_point->expect({{"welcome", {{"username", "u"}}},
                          {"after", json::array({json::array({0x04, "00000064"})})},
                          {"end", "receive"}});
    Session session = make();
    auto done = connect(session, user());
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    ASSERT_FALSE(done.get());
    // A non-zero delta shows that the Ping, packet 0x04, has been handled; the sleeper awaited
    // next is then the wait for the Pong, not the earlier wait for a Ping.
    ASSERT_TRUE(eventually([&] { return session.time_delta() != 0; }));
    ASSERT_TRUE(eventually([&] { return timer->sleepers() == 1; }));
    // The Pong is due 60 s after the Ping: not yet at 59.9 s, sent at 60 s.
    timer->advance(59900ms);
    EXPECT_FALSE(capture.sink->contains("Sending Pong"));
    timer->advance(100ms);
    // The new sleeper is the wait for the PongAck. It must be in place before time moves again, so
    // that its 20 s are counted from the Pong and the session is lost at 80 s in all.
    ASSERT_TRUE(eventually([&] { return capture.sink->contains("Sending Pong") && timer->sleepers() == 1; }));
    timer->advance(19900ms);
    EXPECT_FALSE(session.is_invalid());
    timer->advance(100ms);
    ASSERT_TRUE(eventually([&] { return session.is_invalid(); }));
    EXPECT_TRUE(eventually([&] { return capture.sink->contains("session lost connection to server (ExpectingPongAck)"); }));
    {
        Session released = std::move(session);
    }
    const auto report = access_point->report();
    // The Pong, 0x49 with four zero bytes, is the only packet the client sent.
    EXPECT_EQ(report["received"], json::array({json::array({0x49, "00000000"})}));
}

TEST_F(Connect, PacketsInOrderAndTheEndOfTheStream) {
    LogCapture capture({"orvex_core::session"});
    struct Row {
        std::string end;
        std::string line;
    };
    // The message is the same in both rows and only the level differs: an end between packets is a
    // warning, an end inside a packet an error.
    for (const Row& row : {Row{"close", "warning|Connection to server closed."}, Row{"close_in_frame", "error|Connection to server closed."}}) {
        SCOPED_TRACE(row.end);
        capture.sink->clear();
        resolve_to({ap()});
        access_point->expect({{"welcome", {{"username", "u"}}},
                              {"after", json::array({json::array({0x03, "01"}), json::array({0x19, "02"}),
                                                     json::array({0x1b, "4e4f"})})},
                              {"end", row.end}});
        Session session = make();
        auto done = connect(session, user());
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
        ASSERT_FALSE(done.get());
        // The access point ends this connection itself, so its report can be fetched while the
        // session still exists.
        const auto report = access_point->report();
        EXPECT_EQ(report["checks"], json::array()) << report.dump();
        ASSERT_TRUE(eventually([&] { return session.is_invalid(); }));
        // 0x4e 0x4f is "NO". The packet comes after two that cannot be dispatched, so the country
        // also shows that such packets do not stop the loop. No polling is needed, because the end
        // of the stream is reached after the packets.
        EXPECT_EQ(session.country(), "NO");
        EXPECT_EQ(capture.sink->count("could not dispatch command: Not implemented { packet"), 2);
        EXPECT_TRUE(eventually([&] { return capture.sink->contains(row.line); }));
    }
}

TEST_F(Connect, LoginAnswersAndStoredCredentials) {
    char pattern[] = "/tmp/orvex-cache-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array.
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    auto cache = Cache::create_in(dir, dir, std::nullopt, std::nullopt);
    LogCapture capture({"orvex_core::session"});

    // Six access points that send us on: five warnings, then the sixth error.
    resolve_to(std::vector<std::string>(6, ap()));
    // One fake access point plays all six: the same address is listed six times, and one script is
    // queued for each connection.
    for (int i = 0; i < 6; ++i) access_point->expect({{"answer", "failure"}, {"code", 2}});
    auto failed = connect(make(), user());
    ASSERT_EQ(failed.wait_for(60s), std::future_status::ready);
    auto error = failed.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::PermissionDenied);
    EXPECT_EQ(capture.sink->count("warning|Instructed to try another access point..."), 5);
    EXPECT_TRUE(capture.sink->contains("error|Tried too many access points"));
    // Takes the six reports out of the way, so that later calls return those of their own
    // connections.
    for (int i = 0; i < 6; ++i) (void)access_point->report();

    // Bad credentials: no other access point.
    capture.sink->clear();
    // The second address is there to be ignored: with it a further attempt would be possible, and
    // the single "Connecting to AP" line shows that none was made.
    resolve_to({ap(), ap()});
    access_point->expect({{"answer", "failure"}, {"code", 12}});
    auto refused = connect(make(), user());
    ASSERT_EQ(refused.wait_for(30s), std::future_status::ready);
    error = refused.get();
    ASSERT_TRUE(error);
    EXPECT_NE(error->display().find("Bad credentials"), std::string::npos);
    EXPECT_EQ(capture.sink->count("Connecting to AP"), 1);
    (void)access_point->report();

    // A token login logs in again with the credentials it got; the second ones are stored.
    resolve_to({ap()});
    // Two scripts, because this one connect call opens two connections: the first with the token,
    // the second with the username and data that the first welcome returned.
    access_point->expect({{"welcome", {{"username", "first"}, {"type", 1}, {"data", "01"}}}});
    access_point->expect({{"welcome", {{"username", "second"}, {"type", 1}, {"data", "02"}}}});
    {
        Session session = make(SessionConfig::default_config(), cache);
        auto token = connect(session, {"alice", AuthType::AUTHENTICATION_SPOTIFY_TOKEN, {9}});
        ASSERT_EQ(token.wait_for(30s), std::future_status::ready);
        ASSERT_FALSE(token.get());
        EXPECT_EQ(session.username(), "second");
    }
    timer->advance(20s);  // the receive loop wakes, finds the session gone and ends
    auto first = access_point->report();
    auto second = access_point->report();
    if (first["login"]["auth_type"] != 3) std::swap(first, second);  // reports come as connections end
    EXPECT_EQ(first["login"]["auth_type"], 3);
    EXPECT_EQ(second["login"]["username"], "first");
    EXPECT_EQ(second["login"]["auth_data"], "01");
    ASSERT_TRUE(cache->credentials());
    // Data "02" comes from the second welcome, so the credentials of the intermediate login are
    // not what remains in the cache.
    EXPECT_EQ(*cache->credentials(), (Credentials{"second", AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {2}}));

    // The same credentials again: the file is left alone. A second connect is refused.
    struct stat before {};
    ASSERT_EQ(stat((dir / "credentials.json").c_str(), &before), 0);
    resolve_to({ap(), ap()});
    // The connect that is refused still gets as far as the access point, so it needs a script too,
    // and two reports are fetched at the end.
    access_point->expect({{"welcome", {{"username", "second"}, {"type", 1}, {"data", "02"}}}});
    access_point->expect({{"welcome", {{"username", "second"}, {"type", 1}, {"data", "02"}}}});
    {
        Session session = make(SessionConfig::default_config(), cache);
        auto same = connect(session, user());
        ASSERT_EQ(same.wait_for(30s), std::future_status::ready);
        ASSERT_FALSE(same.get());
        auto again = connect(session, user());
        ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
        error = again.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error()->display(), "Session is not connected");
    }
    timer->advance(20s);
    struct stat after {};
    ASSERT_EQ(stat((dir / "credentials.json").c_str(), &after), 0);
    // Replacing the file would change the inode, and rewriting it in place would change the
    // modification time, so both are compared.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    (void)access_point->report();
    (void)access_point->report();
    std::filesystem::remove_all(dir);
}

}  // namespace
