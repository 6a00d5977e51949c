// The web API request path, the client-token and login-token exchanges, and the operations, over
// a fake session whose HTTP peer reads the bodies by field number and checks hash cash with its
// own SHA-1; waits run on virtual time.
#include <gtest/gtest.h>

#include <regex>

#include "extended_metadata.pb.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "orvex/support/FakeWebSession.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/WebWire.h"
#include "orvex/support/Python.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string body_text(const HttpRequest& r) { return std::string(r.body.begin(), r.body.end()); }

class WebApi : public ::testing::Test {
protected:
    // A service that grants both tokens and answers every spclient path with "ok".
    void serve(std::function<Bytes(const SeenRequest&)> spclient) {
        session.script([spclient](const SeenRequest& r) -> Bytes {
            if (r.path == "/v3/login") return to_bytes(granted_login("granted-login"));
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("client-tok"));
            return spclient(r);
        });
    }
    Bytes get(std::string endpoint, RequestQueryOptions options = RequestQueryOptions::standard()) {
        return session.run([this, endpoint, options]() -> asio::awaitable<Bytes> {
            co_return co_await session.spclient().issue_request("GET", endpoint, std::nullopt, std::nullopt, options);
        });
    }
    std::optional<Error> get_error(std::string endpoint) {
        try {
            get(endpoint);
        } catch (const Error& e) {
            return e;
        }
        return std::nullopt;
    }

    FakeWebSession session;
};

TEST_F(WebApi, RequestPathAsTheServerSeesIt) {
    serve([](const SeenRequest&) { return to_bytes("ok"); });
    struct Row {
        std::string country, endpoint;
        RequestQueryOptions options;
        std::string expected;  // a pattern; SALT stands for the random number
    };
    const Row rows[] = {
        {"SE", "/a", RequestQueryOptions::standard(), "/a?product=0&country=SE&salt=SALT"},
        {"SE", "/a?x=1", RequestQueryOptions::standard(), "/a?x=1&product=0&country=SE&salt=SALT"},
        {"SE", "/a?product=0", RequestQueryOptions::standard(), "/a?product=0&salt=SALT"},
        {"SE", "/a?salt=7", RequestQueryOptions::standard(), "/a?salt=7&product=0&country=SE"},
        {"", "/a", RequestQueryOptions::standard(), "/a?product=0&country=&salt=SALT"},
        {"SE", "/a", RequestQueryOptions::bare(), "/a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.endpoint);
        session.set_country(row.country);
        session.clear_seen();
        EXPECT_EQ(get(row.endpoint, row.options), to_bytes("ok"));
        const auto sent = session.seen("/a");
        ASSERT_EQ(sent.size(), 1u);
        std::string pattern = std::regex_replace(row.expected, std::regex(R"([?])"), R"(\?)");
        pattern = std::regex_replace(pattern, std::regex("SALT"), "([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(sent[0].path, m, std::regex(pattern))) << sent[0].path;
        if (m.size() > 1) EXPECT_LE(std::stoull(m[1].str()), 4294967295ull);
        const auto& h = sent[0].request.headers;
        ASSERT_TRUE(h.find("Content-Length"));
        EXPECT_EQ(*h.find("Content-Length"), "0");
        EXPECT_EQ(*h.find("Authorization"), "Bearer granted-login");
        EXPECT_EQ(*h.find("client-token"), "client-tok");
        EXPECT_EQ(sent[0].authority, "spclient.test:4431");
    }
    // Both tokens came from their caches after the first request.
    EXPECT_EQ(session.seen("/v3/login").size(), 0u);
}

TEST_F(WebApi, StatusTableAndRetries) {
    struct Row {
        std::vector<std::uint16_t> answers;  // the last one repeats
        std::size_t attempts;
        std::optional<ErrorKind> kind;
    };
    const Row rows[] = {
        {{404}, 1, ErrorKind::NotFound},
        {{401}, 1, ErrorKind::Unauthenticated},
        {{503}, 10, ErrorKind::Unavailable},
        {{500, 504, 200}, 3, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answers.front());
        FakeWebSession fresh;
        auto answers = std::make_shared<std::vector<std::uint16_t>>(row.answers);
        auto count = std::make_shared<std::size_t>(0);
        fresh.script([answers, count](const SeenRequest& r) -> Bytes {
            if (r.path == "/v3/login") return to_bytes(granted_login("g"));
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            const auto code = (*answers)[std::min(*count, answers->size() - 1)];
            ++*count;
            if (code != 200) throw status(code);
            return to_bytes("body");
        });
        std::optional<Error> error;
        try {
            EXPECT_EQ(fresh.run([&]() -> asio::awaitable<Bytes> { co_return co_await fresh.spclient().request_default("GET", "/x"); }),
                      to_bytes("body"));
        } catch (const Error& e) {
            error = e;
        }
        EXPECT_EQ(*count, row.attempts);
        ASSERT_EQ(error.has_value(), row.kind.has_value());
        if (error) EXPECT_EQ(error->kind(), *row.kind) << error->display();
        if (row.attempts == 10) {
            // The endpoint is resolved afresh before attempts 4, 7 and 10.
            std::vector<std::string> ports;
            for (const auto& s : fresh.seen("/x")) ports.push_back(s.authority.substr(s.authority.find(':') + 1));
            EXPECT_EQ(ports, (std::vector<std::string>{"4431", "4431", "4431", "4432", "4432", "4432", "4433", "4433", "4433", "4431"}));
        }
    }
}

TEST_F(WebApi, MissingTokens) {
    // A cached login token and an expired client token whose endpoint is down: one warning and
    // the request goes out without the header.
    session.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v3/login") return to_bytes(granted_login("g"));
        if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c", 20));
        return to_bytes("ok");
    });
    get("/warm");
    session.clocks_.advance_wall(11s);
    session.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v1/clienttoken") throw status(503);
        if (r.path == "/v3/login") throw status(500);
        return to_bytes("ok");
    });
    {
        TargetLog logs({"orvex_core::spclient"});
        session.clear_seen();
        EXPECT_EQ(get("/a"), to_bytes("ok"));
        EXPECT_EQ(logs.count("Unable to get client token: "), 1) << logs.text();
        EXPECT_EQ(logs.count("Trying to continue without..."), 1);
        const auto sent = session.seen("/a");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].request.headers.contains("client-token"));
        EXPECT_EQ(*sent[0].request.headers.find("Authorization"), "Bearer g");
    }

    // No login token: nothing reaches the spclient endpoint.
    FakeWebSession down;
    down.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v3/login") throw status(503);
        if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
        return to_bytes("ok");
    });
    EXPECT_THROW(down.run([&]() -> asio::awaitable<Bytes> { co_return co_await down.spclient().request_default("GET", "/a"); }), Error);
    EXPECT_TRUE(down.seen("/a").empty());

    // A login token holding the byte 0x7f is refused before anything is sent.
    FakeWebSession bad;
    bad.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v3/login") return to_bytes(granted_login("to\x7fken"));
        if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
        return to_bytes("ok");
    });
    try {
        bad.run([&]() -> asio::awaitable<Bytes> { co_return co_await bad.spclient().request_default("GET", "/a"); });
        ADD_FAILURE() << "sent";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    }
    EXPECT_TRUE(bad.seen("/a").empty());
}

TEST_F(WebApi, ClientTokenExchange) {
    // The client-data request read by field number.
    std::string request;
    session.script([&](const SeenRequest& r) -> Bytes {
        request = body_text(r.request);
        EXPECT_EQ(*r.request.headers.find("Accept"), "application/x-protobuf");
        EXPECT_FALSE(r.request.headers.contains("Content-Type"));
        EXPECT_EQ(r.authority, "clienttoken.test:2");
        return to_bytes(granted_client_token("tok-1"));
    });
    EXPECT_EQ(session.run([&]() -> asio::awaitable<std::string> { co_return co_await session.spclient().obtain_client_token(); }),
              "tok-1");
    EXPECT_EQ(varint_at(request, {}, 1), 1u);
    EXPECT_EQ(bytes_at(request, {2, 1}), "1.2.52.442");
    EXPECT_EQ(bytes_at(request, {2, 2}), "client-id-0123");
    EXPECT_EQ(bytes_at(request, {2, 3, 2}), "device-id-4567");
    EXPECT_EQ(bytes_at(request, {2, 3, 1, 3, 1}), os_version());
    EXPECT_EQ(bytes_at(request, {2, 3, 1, 3, 2}), "iMac21,1");
    EXPECT_EQ(bytes_at(request, {2, 3, 1, 3, 3}), "x86_64");

    // Challenges in either letter case, answered with 32 upper-case digits and the state.
    for (const std::string prefix : {"0A1B2C3D", "0a1b2c3d"}) {
        SCOPED_TRACE(prefix);
        FakeWebSession s;
        std::vector<std::string> answers;
        s.script([&](const SeenRequest& r) -> Bytes {
            const std::string body = body_text(r.request);
            if (varint_at(body, {}, 1) == 1) return to_bytes(client_challenge(prefix, 10, "state-9"));
            answers.push_back(body);
            return to_bytes(granted_client_token("tok-2"));
        });
        EXPECT_EQ(s.run([&]() -> asio::awaitable<std::string> { co_return co_await s.spclient().obtain_client_token(); }), "tok-2");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(varint_at(answers[0], {}, 1), 2u);
        EXPECT_EQ(bytes_at(answers[0], {3, 1}), "state-9");
        EXPECT_EQ(varint_at(answers[0], {3, 2}, 1), 3u);
        const std::string suffix_hex = bytes_at(answers[0], {3, 2, 4, 1});
        ASSERT_TRUE(std::regex_match(suffix_hex, std::regex("[0-9A-F]{32}"))) << suffix_hex;
        const auto suffix = unhex(suffix_hex);
        const std::string suffix_bytes(suffix.begin(), suffix.end());
        const std::string prefix_bytes = "\x0a\x1b\x2c\x3d";
        EXPECT_GE(trailing_zeros(prefix_bytes, suffix_bytes), 10);
        EXPECT_TRUE(seeded_from("", suffix_bytes));
    }

    struct Failure {
        std::string answer;
        std::string text;
    };
    for (const Failure& f : {Failure{WireWriter().varint(1, 0).str(), "Unknown client token response type: RESPONSE_UNKNOWN"},
                             Failure{WireWriter().varint(1, 7).str(), "No client token response type"},
                             Failure{WireWriter().varint(1, 2).str(), "No challenges found"},
                             Failure{client_challenge("abc", 1), "Unable to decode hash cash challenge: "},
                             Failure{client_challenge("zz", 1), "Unable to decode hash cash challenge: "}}) {
        FakeWebSession s;
        s.script([&](const SeenRequest&) { return to_bytes(f.answer); });
        try {
            s.run([&]() -> asio::awaitable<std::string> { co_return co_await s.spclient().obtain_client_token(); });
            ADD_FAILURE() << f.text;
        } catch (const Error& e) {
            EXPECT_NE(e.display().find(f.text), std::string::npos) << e.display();
        }
    }

    // Refused answers: three data posts, then the round limit.
    FakeWebSession refused;
    int data_posts = 0, answer_posts = 0;
    refused.script([&](const SeenRequest& r) -> Bytes {
        if (varint_at(body_text(r.request), {}, 1) == 1) {
            ++data_posts;
            return to_bytes(client_challenge("00", 0));
        }
        ++answer_posts;
        throw status(400);
    });
    try {
        refused.run([&]() -> asio::awaitable<std::string> { co_return co_await refused.spclient().obtain_client_token(); });
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
        EXPECT_NE(e.display().find("Unable to solve any of 3 hash cash challenges"), std::string::npos);
    }
    EXPECT_EQ(data_posts, 3);
    EXPECT_EQ(answer_posts, 3);

    // Two concurrent misses both run the exchange.
    FakeWebSession twice;
    std::atomic<int> exchanges{0};
    twice.script([&](const SeenRequest&) {
        ++exchanges;
        // Hold the first exchange until the second has started (both run on the two threads).
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (exchanges.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return to_bytes(granted_client_token("t"));
    });
    auto a = twice.runtime.spawn([&]() -> asio::awaitable<std::string> { co_return co_await twice.spclient().obtain_client_token(); });
    auto b = twice.runtime.spawn([&]() -> asio::awaitable<std::string> { co_return co_await twice.spclient().obtain_client_token(); });
    EXPECT_EQ(twice.runtime.block_on([&]() { return a.join(); }), "t");
    EXPECT_EQ(twice.runtime.block_on([&]() { return b.join(); }), "t");
    EXPECT_EQ(exchanges.load(), 2);
}

TEST_F(WebApi, LoginTokenExchange) {
    auto acquire = [](FakeWebSession& s) {
        return s.run([&]() -> asio::awaitable<Token> { co_return co_await s.login5().acquire_token(); });
    };
    auto failure = [&](FakeWebSession& s) -> std::string {
        try {
            acquire(s);
        } catch (const Error& e) {
            return e.display();
        }
        return "no failure";
    };

    // No authentication data fails even with a cached token.
    {
        FakeWebSession s;
        s.script([](const SeenRequest& r) -> Bytes {
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            return to_bytes(granted_login("L"));
        });
        EXPECT_EQ(acquire(s).access_token, "L");
        s.set_auth_data({});
        EXPECT_NE(failure(s).find("Tried to acquire token without stored credentials"), std::string::npos);
    }
    // Three TIMEOUT answers: a 3 s wait after each, then the attempt limit.
    {
        FakeWebSession s;
        s.script([](const SeenRequest& r) -> Bytes {
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            return to_bytes(login_error(4));
        });
        EXPECT_NE(failure(s).find("Couldn't successfully authenticate after 3 times"), std::string::npos);
        const auto posts = s.seen("/v3/login");
        ASSERT_EQ(posts.size(), 3u);
        EXPECT_EQ(posts[1].at - posts[0].at, 3s);
        EXPECT_EQ(posts[2].at - posts[1].at, 3s);
        EXPECT_EQ(*posts[0].request.headers.find("client-token"), "c");
        EXPECT_EQ(bytes_at(body_text(posts[0].request), {100, 1}), "user-name");
        EXPECT_EQ(bytes_at(body_text(posts[0].request), {100, 2}), std::string("\x01\x02\x03"));
        EXPECT_EQ(bytes_at(body_text(posts[0].request), {1, 1}), "client-id-0123");
        EXPECT_EQ(bytes_at(body_text(posts[0].request), {1, 2}), "device-id-4567");
    }
    // Other login errors end at once; unknown numbers read as UNKNOWN_ERROR.
    for (auto [code, name] : {std::pair{8, "TRY_AGAIN_LATER"}, std::pair{12, "UNKNOWN_ERROR"}, std::pair{1, "INVALID_CREDENTIALS"}}) {
        FakeWebSession s;
        s.script([code = code](const SeenRequest& r) -> Bytes {
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            return to_bytes(login_error(code));
        });
        EXPECT_NE(failure(s).find(std::string("Login request was denied: ") + name), std::string::npos);
        EXPECT_EQ(s.seen("/v3/login").size(), 1u);
    }
    // Hash-cash rounds: solutions seeded from the login context, which is echoed; the next round
    // appends its solutions.
    {
        FakeWebSession s;
        auto hashcash = login_hashcash;
        int round = 0;
        s.script([&](const SeenRequest& r) -> Bytes {
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            ++round;
            if (round == 1)
                return to_bytes(WireWriter().message(3, WireWriter().message(1, hashcash("p1", 4)).message(1, hashcash("p2", 6))).bytes(5, "ctx-A").str());
            if (round == 2) return to_bytes(WireWriter().message(3, WireWriter().message(1, hashcash("p3", 2))).bytes(5, "ctx-B").str());
            return to_bytes(granted_login("solved", -5));
        });
        const Token token = acquire(s);
        EXPECT_EQ(token.access_token, "solved");
        EXPECT_EQ(token.expires_in, 3600s);
        const auto posts = s.seen("/v3/login");
        ASSERT_EQ(posts.size(), 3u);
        const std::string second = body_text(posts[1].request), third = body_text(posts[2].request);
        EXPECT_EQ(bytes_at(second, {2}), "ctx-A");
        const auto solutions = fields_of(bytes_at(second, {3}), 1);
        ASSERT_EQ(solutions.size(), 2u);
        const std::string prefixes[] = {"p1", "p2"};
        const int lengths[] = {4, 6};
        for (int i = 0; i < 2; ++i) {
            const std::string suffix = bytes_at(solutions[static_cast<std::size_t>(i)].bytes, {1, 1});
            ASSERT_EQ(suffix.size(), 16u);
            EXPECT_GE(trailing_zeros(prefixes[i], suffix), lengths[i]);
            EXPECT_TRUE(seeded_from("ctx-A", suffix));
        }
        EXPECT_EQ(bytes_at(third, {2}), "ctx-B");
        const auto all = fields_of(bytes_at(third, {3}), 1);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].bytes, solutions[0].bytes);
        EXPECT_TRUE(seeded_from("ctx-B", bytes_at(all[2].bytes, {1, 1})));
    }
    // A code challenge is not supported.
    {
        FakeWebSession s;
        s.script([](const SeenRequest& r) -> Bytes {
            if (r.path == "/v1/clienttoken") return to_bytes(granted_client_token("c"));
            return to_bytes(WireWriter().message(3, WireWriter().message(1, WireWriter().message(2, WireWriter().varint(1, 1)))).str());
        });
        EXPECT_NE(failure(s).find("Code challenge is not supported"), std::string::npos);
    }
}

TEST_F(WebApi, OperationsAsSent) {
    serve([](const SeenRequest&) { return Bytes{}; });
    session.set_connection_id("conn-77");
    struct Row {
        std::string name;
        std::function<asio::awaitable<void>(SpClient&)> call;
        std::string method, path;  // path pattern; query items standard unless bare
        bool standard;
        std::optional<std::string> content_type;
        std::optional<std::string> connection_id;
        std::string body;
    };
    orvex::protocol::extended_metadata::BatchedEntityRequest batch;
    batch.add_entity_request()->set_entity_uri("spotify:track:x");
    const std::array<std::uint8_t, 20> file_bytes{0xab, 0x01};
    const FileId file = FileId::from_raw(file_bytes);
    const std::vector<Row> rows = {
        {"put_connect_state", [](SpClient& c) -> asio::awaitable<void> { co_await c.put_connect_state(to_bytes("STATE")); },
         "PUT", "/connect-state/v1/devices/device-id-4567", true, "application/x-protobuf", "conn-77", "STATE"},
        {"inactive", [](SpClient& c) -> asio::awaitable<void> { co_await c.put_connect_state_inactive(false); }, "PUT",
         "/connect-state/v1/devices/device-id-4567/inactive?notify=false", true, std::nullopt, "conn-77", ""},
        {"delete", [](SpClient& c) -> asio::awaitable<void> { co_await c.delete_connect_state(); }, "DELETE",
         "/connect-state/v1/devices/device-id-4567", true, std::nullopt, std::nullopt, ""},
        {"transfer", [](SpClient& c) -> asio::awaitable<void> { co_await c.transfer_playback("d1", "d2", to_bytes("T")); },
         "POST", "/connect-state/v1/connect/transfer/from/d1/to/d2", false, std::nullopt, std::nullopt, "T"},
        {"extended metadata",
         [&batch](SpClient& c) -> asio::awaitable<void> { co_await c.batch_extended_metadata(batch); }, "POST",
         "/extended-metadata/v0/extended-metadata", true, "application/x-protobuf", std::nullopt,
         WireWriter().message(2, WireWriter().bytes(1, "spotify:track:x")).str()},
        {"storage", [file](SpClient& c) -> asio::awaitable<void> { co_await c.resolve_audio_storage(file); }, "GET",
         "/storage-resolve/files/audio/interactive/ab01000000000000000000000000000000000000", true, std::nullopt, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session.clear_seen();
        session.run([&]() -> asio::awaitable<void> { co_await row.call(session.spclient()); });
        std::vector<SeenRequest> sent;
        for (auto& s : session.seen()) {
            if (s.authority.starts_with("spclient")) sent.push_back(s);
        }
        ASSERT_EQ(sent.size(), 1u);
        const auto& r = sent[0];
        EXPECT_EQ(r.request.method, row.method);
        if (row.standard) {
            const std::string sep = row.path.find('?') == std::string::npos ? "?" : "&";
            EXPECT_TRUE(r.path.starts_with(row.path + sep + "product=0&country=SE&salt=")) << r.path;
        } else {
            EXPECT_EQ(r.path, row.path);
        }
        const auto* ct = r.request.headers.find("Content-Type");
        EXPECT_EQ(ct ? std::optional<std::string>(*ct) : std::nullopt, row.content_type);
        const auto* cid = r.request.headers.find("x-spotify-connection-id");
        EXPECT_EQ(cid ? std::optional<std::string>(*cid) : std::nullopt, row.connection_id);
        EXPECT_EQ(body_text(r.request), row.body);
        EXPECT_EQ(*r.request.headers.find("Content-Length"), std::to_string(row.body.size()));
    }

    // A connection id that is no header value, and a context URI that would change the query,
    // are refused before sending.
    session.clear_seen();
    session.set_connection_id("bad\nid");
    EXPECT_THROW(session.run([&]() -> asio::awaitable<void> { co_await session.spclient().put_connect_state_inactive(true); }), Error);
    try {
        session.run([&]() -> asio::awaitable<void> { co_await session.spclient().resolve_context_json_text("spotify:album:x?salt=1"); });
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    }
    EXPECT_TRUE(session.seen().empty());

    // An empty context body.
    serve([](const SeenRequest&) { return Bytes{}; });
    try {
        session.run([&]() -> asio::awaitable<void> { co_await session.spclient().resolve_context_json_text("spotify:album:x"); });
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
        EXPECT_NE(e.display().find("expected data but received none"), std::string::npos);
    }
    EXPECT_EQ(session.seen("/context-resolve/v1/spotify:album:x").front().path, "/context-resolve/v1/spotify:album:x");
}

}  // namespace
