// The web services of a real Session over its own HTTP client: HTTPS fakes on loopback play the
// access-point resolver (three spclient ports), the login and client-token endpoints and the
// spclient paths. They read bodies by field number and check hash cash with their own SHA-1.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "OndrelTestPaths.h"
#include "autoplay_context_request.pb.h"
#include "connect.pb.h"
#include "context.pb.h"
#include "extended_metadata.pb.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/config/Version.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/SpClientLoopback.h"
#include "orvex/support/Python.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/WebWire.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace pp = spotify::player::proto;

namespace {

using Request = HttpsFake::Request;

std::string ok(const std::string& body) { return HttpsFake::answer(200, body); }
std::string status(int code, const std::string& extra = {}) { return HttpsFake::answer(code, "", extra); }

// Reads the whole file unchanged. A file that can't be opened gives an empty string, which the
// client then sees as an empty body.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ONDREL_TEST_FIXTURES) + "/contexts/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds nothing to the base; it gives these tests their own suite name.
class WebLoopback : public SpClientLoopback {};

// The fakes judge the proofs of work inside their handlers and answer 400 to a bad one, so a wrong
// suffix shows up later as a failed request or a wrong token header. The rows then check the query
// string, and the last part counts how many token posts all the rows together needed.
TEST_F(WebLoopback, RequestPathAndBothTokensAsTheServiceSeesThem) {
    // The client token takes one hash-cash round (a lower-case prefix, length 10): the answer
    // must carry the state and a suffix seeded from an empty context that the fake's SHA-1 accepts.
    const std::string prefix_hex = "0a1b2c3d4e";
    // Field 1 of the body tells the two posts apart: 1 is the client data, which gets the
    // challenge, and anything else is taken as the answer to it.
    on_client_token([&](const Request& r) {
        if (varint_at(r.body, {}, 1) == 1) return ok(client_challenge(prefix_hex, 10, "state-9"));
        const std::string suffix_hex = bytes_at(r.body, {3, 2, 4, 1});
        const auto suffix = unhex(suffix_hex);
        const std::string suffix_bytes(suffix.begin(), suffix.end());
        // The answer must echo the state, carry type 3, and give the suffix as 32 upper-case hex
        // digits, that is 16 bytes. The prefix is hashed as the five bytes that prefix_hex spells,
        // not as its text.
        const bool good = bytes_at(r.body, {3, 1}) == "state-9" && varint_at(r.body, {3, 2}, 1) == 3 &&
                          std::regex_match(suffix_hex, std::regex("[0-9A-F]{32}")) &&
                          trailing_zeros("\x0a\x1b\x2c\x3d\x4e", suffix_bytes) >= 10 && seeded_from("", suffix_bytes);
        return good ? ok(granted_client_token("client-tok")) : status(400);
    });
    // The login takes one round of two hash-cash challenges under a login context.
    on_login([&](const Request& r) {
        // The first login post has no context in field 2, so it gets both challenges and the
        // context "ctx-A"; the second post must send that context back.
        if (bytes_at(r.body, {2}).empty())
            return ok(WireWriter().message(3, WireWriter().message(1, login_hashcash("p1", 4)).message(1, login_hashcash("p2", 6)))
                          .bytes(5, "ctx-A")
                          .str());
        const auto solutions = fields_of(bytes_at(r.body, {3}), 1);
        bool good = bytes_at(r.body, {2}) == "ctx-A" && solutions.size() == 2;
        // Solutions must come in the order of the challenges: index 0 solves "p1" with 4 zeros,
        // index 1 solves "p2" with 6. Testing `good` first keeps the loop from indexing a list of
        // the wrong size.
        for (std::size_t i = 0; good && i < 2; ++i) {
            const std::string suffix = bytes_at(solutions[i].bytes, {1, 1});
            good = trailing_zeros(i == 0 ? "p1" : "p2", suffix) >= (i == 0 ? 4 : 6) && seeded_from("ctx-A", suffix);
        }
        return good ? ok(granted_login("granted-login")) : status(400);
    });

    Session s = make();
    struct Row {
        std::string country, endpoint, expected;  // SALT stands for the random number
    };
    // A product already in the endpoint suppresses both product and country, while a salt already
    // there suppresses only the salt. An empty country is still sent, as "country=".
    const Row rows[] = {
        {"SE", "/a", "/a?product=0&country=SE&salt=SALT"},
        {"SE", "/a?x=1", "/a?x=1&product=0&country=SE&salt=SALT"},
        {"SE", "/a?product=0", "/a?product=0&salt=SALT"},
        {"SE", "/a?salt=7", "/a?salt=7&product=0&country=SE"},
        {"", "/a", "/a?product=0&country=&salt=SALT"},
    };
    std::size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.endpoint);
        s.set_country(row.country);
        EXPECT_EQ(get(s, row.endpoint), Bytes({'o', 'k'}));
        const auto requests = spclient[0]->requests();
        // `seen` counts the rows done so far, so this proves that each call made exactly one
        // request, without a retry.
        ASSERT_EQ(requests.size(), seen + 1);
        const Request& r = requests[seen++];
        // The expected target becomes a regular expression, so its question mark must be escaped
        // first. "/a?product=0&country=SE&salt=SALT" ends up as
        // "/a\?product=0&country=SE&salt=([0-9]+)".
        std::string pattern = std::regex_replace(row.expected, std::regex(R"([?])"), R"(\?)");
        pattern = std::regex_replace(pattern, std::regex("SALT"), "([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.target, m, std::regex(pattern))) << r.target;
        // The row with its own salt=7 has no SALT mark and so no capture group; then m holds only
        // the whole match. Otherwise the number must fit in 32 unsigned bits.
        if (m.size() > 1) {
            EXPECT_LE(std::stoull(m[1].str()), 4294967295ull);
        }
        EXPECT_EQ(r.method, "GET");
        // A GET without a body still states its length.
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_EQ(r.header("Authorization"), "Bearer granted-login");
        EXPECT_EQ(r.header("client-token"), "client-tok");
        EXPECT_FALSE(r.header("User-Agent").empty());
    }
    // Five rows, five requests, all on the first of the three ports: success gives no reason to
    // move on.
    EXPECT_EQ(take_hits(), std::vector<int>(5, 0));

    // One client-token exchange (data, then answer) and one login of two posts served every row.
    const auto token_posts = service_requests("/v1/clienttoken");
    // Five requests but a single exchange, so the session keeps the token and does not ask again
    // for each request.
    ASSERT_EQ(token_posts.size(), 2u);
    const std::string& data = token_posts[0].body;
    EXPECT_EQ(token_posts[0].method, "POST");
    EXPECT_EQ(token_posts[0].header("Accept"), "application/x-protobuf");
    // An empty string stands for a header that was not sent.
    EXPECT_EQ(token_posts[0].header("Content-Type"), "");
    EXPECT_EQ(bytes_at(data, {2, 1}), "1.2.52.442");
    EXPECT_EQ(bytes_at(data, {2, 2}), "client-id-0123");
    EXPECT_EQ(bytes_at(data, {2, 3, 2}), "device-id-4567");
    EXPECT_EQ(bytes_at(data, {2, 3, 1, 3, 1}), os_version());
    EXPECT_EQ(bytes_at(data, {2, 3, 1, 3, 2}), "iMac21,1");
    EXPECT_EQ(bytes_at(data, {2, 3, 1, 3, 3}), "x86_64");
    const auto logins = service_requests("/v3/login");
    ASSERT_EQ(logins.size(), 2u);
    // Both posts, the first and the one with the solutions, must carry the full credentials and
    // client data, so neither relies on the fake remembering the other.
    for (const auto& login : logins) {
        EXPECT_EQ(login.header("client-token"), "client-tok");
        EXPECT_EQ(login.header("Accept"), "application/x-protobuf");
        EXPECT_EQ(bytes_at(login.body, {100, 1}), "user-name");
        EXPECT_EQ(bytes_at(login.body, {100, 2}), std::string("\x01\x02\x03"));
        EXPECT_EQ(bytes_at(login.body, {1, 1}), "client-id-0123");
        EXPECT_EQ(bytes_at(login.body, {1, 2}), "device-id-4567");
    }
    // One resolver request names all three service types and serves the whole test.
    EXPECT_EQ(service_requests("/?type=accesspoint&type=dealer&type=spclient").size(), 1u);
}

TEST_F(WebLoopback, StatusTableAcrossThreePorts) {
    struct Row {
        std::vector<std::string> answers;  // the last one repeats
        std::vector<int> ports;            // the fake each attempt reached
        std::optional<ErrorKind> kind;
    };
    // Not found, unauthenticated and too many requests end after one attempt, the last even with a
    // Retry-After. A 503 is tried three times on each port and once more on port 0: 3 + 3 + 3 + 1
    // = 10 attempts. A 500 or 504 is retried too, so the third answer of the fourth row succeeds
    // while still on port 0.
    const Row rows[] = {
        {{status(404)}, {0}, ErrorKind::NotFound},
        {{status(401)}, {0}, ErrorKind::Unauthenticated},
        {{status(503)}, {0, 0, 0, 1, 1, 1, 2, 2, 2, 0}, ErrorKind::Unavailable},
        {{status(500), status(504), ok("body")}, {0, 0, 0}, std::nullopt},
        {{status(429, "Retry-After: 11\r\n")}, {0}, ErrorKind::ResourceExhausted},
    };
    for (const Row& row : rows) {
        // Twelve characters are the length of "HTTP/1.1 404", the start of a status line, which is
        // enough to name the row.
        SCOPED_TRACE(row.answers.front().substr(0, 12));
        // Shared, so that copies of the handler count on one tally; atomic, since requests need
        // not arrive on the test's thread.
        auto count = std::make_shared<std::atomic<std::size_t>>(0);
        // The index is clamped to the last answer: with three answers the indexes run 0, 1, 2, 2
        // and so on, and a row with one answer always gives that one.
        on_api([&row, count](const Request&) { return row.answers[std::min(count->fetch_add(1), row.answers.size() - 1)]; });
        // A new session for each row starts again at port 0, whatever port the row before ended
        // on.
        Session s = make();
        ErrorKind kind{};
        const std::string text =
            failure<Bytes>([&]() -> asio::awaitable<Bytes> { co_return co_await s.spclient().request_default("GET", "/x"); }, &kind);
        if (row.kind) {
            EXPECT_EQ(kind, *row.kind) << text;
        } else {
            // The helper returns this text when the call throws nothing; `kind` then says nothing.
            EXPECT_EQ(text, "no error");
        }
        // Compares the order of ports as well as the number of attempts, and leaves an empty list
        // for the next row.
        EXPECT_EQ(take_hits(), row.ports);
    }
}

// Three parts share the fixture: a request that goes out without a client token, logins that fail
// before any spclient request is sent, and a login that keeps timing out on virtual time.
TEST_F(WebLoopback, MissingAndRefusedTokens) {
    // A cached login token and an expired client token whose endpoint is down: one warning, and
    // the request arrives without the header.
    on_client_token([](const Request&) { return ok(granted_client_token("c", 20)); });
    Session s = make();
    get(s, "/warm");
    // The token was granted with 20, yet after 11 s the session already asks for a new one. Only
    // the wall clock moves here, not the timer the tasks sleep on.
    wall.advance(11s);
    on_client_token([](const Request&) { return status(503); });
    // A new login would now fail, so the success below shows that the login token came from the
    // cache.
    on_login([](const Request&) { return status(500); });
    {
        // Scoped, so that only the log lines of this one request are counted.
        TargetLog logs({"orvex_core::spclient"});
        EXPECT_EQ(get(s, "/a"), Bytes({'o', 'k'}));
        EXPECT_EQ(logs.count("Unable to get client token: "), 1) << logs.text();
        EXPECT_EQ(logs.count("Trying to continue without..."), 1);
    }
    const Request last = spclient[0]->requests().back();
    // Makes sure that the last request is this one and not the warm-up, whose headers did include
    // a client token.
    EXPECT_TRUE(last.target.starts_with("/a?"));
    EXPECT_EQ(last.header("client-token"), "");
    EXPECT_EQ(last.header("Authorization"), "Bearer granted-login");
    // Without authentication data the cached login token is not handed out.
    s.set_auth_data({});
    // The error names the missing credentials, not the 500 the login endpoint would give, so they
    // are checked ahead of the cached token.
    EXPECT_EQ(failure<Token>([&]() -> asio::awaitable<Token> { co_return co_await s.login5().acquire_token(); }),
              "Service unavailable { Tried to acquire token without stored credentials }");
    // Drops the hits of the requests above; the rows below expect an empty list.
    take_hits();

    // The client token works again, so the failures in the rows can only come from the login.
    on_client_token([](const Request&) { return ok(granted_client_token("c")); });
    struct Row {
        std::string name;
        Script login;
        std::string text;
        std::optional<ErrorKind> kind;
        std::size_t posts;
    };
    // The first row's text is empty, which find() matches in any message, so only its kind counts.
    // In the second the login itself succeeds, but 0x7f is a control character that a header value
    // can't hold, so the failure comes when the request is built. All three give up after one
    // login post.
    const Row rows[] = {
        {"login down", [](const Request&) { return status(503); }, "", ErrorKind::Unavailable, 1},
        {"token with 0x7f", [](const Request&) { return ok(granted_login("to\x7fken")); }, "failed to parse header value",
         ErrorKind::InvalidArgument, 1},
        {"unknown error", [](const Request&) { return ok(login_error(12)); }, "Login request was denied: UNKNOWN_ERROR",
         ErrorKind::FailedPrecondition, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        on_login(row.login);
        // The fake's record keeps growing through the test, so each row counts from where it
        // began.
        const std::size_t before = service_requests("/v3/login").size();
        // Needs a new session: one with a cached login token would not post to the login endpoint
        // at all.
        Session fresh = make();
        ErrorKind kind{};
        const std::string text = failure<Bytes>(
            [&]() -> asio::awaitable<Bytes> { co_return co_await fresh.spclient().request_default("GET", "/a"); }, &kind);
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
        EXPECT_EQ(kind, *row.kind);
        EXPECT_EQ(service_requests("/v3/login").size() - before, row.posts);
        // No request may reach a spclient port without a usable login token, unlike the missing
        // client token above.
        EXPECT_TRUE(take_hits().empty());
    }

    // Three TIMEOUT answers: each followed by a 3 s wait on the run time's timer, then the limit.
    std::vector<Timer::clock::time_point> posted;
    // The handler adds to the list while the test thread is busy moving the clock, so both sides
    // take this lock.
    std::mutex posted_mutex;
    on_login([&](const Request&) {
        std::lock_guard lock(posted_mutex);
        // Records virtual time, so the gaps checked below don't depend on how fast the machine is.
        posted.push_back(timer->now());
        return ok(login_error(4));
    });
    Session waiting = make();
    // Spawned instead of run with block_on, because this thread must stay free to advance the
    // clock the login waits on.
    auto handle = runtime.spawn([&]() -> asio::awaitable<Token> { co_return co_await waiting.login5().acquire_token(); });
    // Virtual time moves 100 ms per 10 ms while something sleeps, far below the HTTP client's
    // 30 s progress limit for a loopback exchange.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Three waits of 3 s are 90 steps of 100 ms, about one real second, well inside the 30 s limit
    // that keeps a stuck login from hanging the test.
    while (!handle.is_finished() && std::chrono::steady_clock::now() < until) {
        if (timer->sleepers() > 0) timer->advance(100ms);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(handle.is_finished());
    try {
        // The task has already finished, so this join doesn't wait; it only brings its failure
        // over to this thread.
        runtime.block_on([&]() { return handle.join(); });
        ADD_FAILURE() << "logged in";
    } catch (const JoinError& e) {
        try {
            // JoinError wraps the task's own exception, so it is thrown again to reach the Error
            // inside. An exception of another type would escape and fail the test.
            std::rethrow_exception(e.failure());
        } catch (const Error& inner) {
            EXPECT_EQ(inner.error()->display(), "Couldn't successfully authenticate after 3 times");
        }
    }
    std::lock_guard lock(posted_mutex);
    ASSERT_EQ(posted.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        // The lower bound proves the full wait; the upper one, twice the wait, leaves room for
        // clock steps beyond it but not for a second wait.
        EXPECT_GE(posted[i] - posted[i - 1], 3s);
        EXPECT_LT(posted[i] - posted[i - 1], 6s);
    }
}

TEST_F(WebLoopback, ClientTokenFailures) {
    struct Row {
        std::string name;
        Script answer;
        std::string text;
        std::size_t data_posts, answer_posts;
    };
    // "abc" has an odd number of hex digits and so can't be turned into bytes. In the last row a
    // challenge of length 0 is met by any suffix, so only the 400 makes it fail; each of the three
    // rounds sends one data post and one answer, hence 3 and 3.
    const Row rows[] = {
        {"type 0", [](const Request&) { return ok(WireWriter().varint(1, 0).str()); },
         "Unknown client token response type: RESPONSE_UNKNOWN", 1, 0},
        {"odd prefix", [](const Request&) { return ok(client_challenge("abc", 1)); }, "Unable to decode hash cash challenge: ", 1, 0},
        {"refused answers",
         [](const Request& r) { return varint_at(r.body, {}, 1) == 1 ? ok(client_challenge("00", 0)) : status(400); },
         "Unable to solve any of 3 hash cash challenges", 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        on_client_token(row.answer);
        const std::size_t before = service_requests("/v1/clienttoken").size();
        // A new session holds no client token, so every row starts a real exchange.
        Session s = make();
        const std::string text =
            failure<std::string>([&]() -> asio::awaitable<std::string> { co_return co_await s.spclient().obtain_client_token(); });
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
        const auto posts = service_requests("/v1/clienttoken");
        std::size_t data = 0, answers = 0;
        // The conditional picks which counter to raise: type 1 is a data post, all others are
        // answers. Six posts in the last row split into 3 and 3.
        for (std::size_t i = before; i < posts.size(); ++i) (varint_at(posts[i].body, {}, 1) == 1 ? data : answers)++;
        EXPECT_EQ(data, row.data_posts);
        EXPECT_EQ(answers, row.answer_posts);
    }
}

// Each row makes one call and compares method, path, headers and body with what is written out by
// hand, then the contexts read on the way are checked field by field. Failures in reading a
// context come last.
TEST_F(WebLoopback, OperationsAndContexts) {
    on_api([](const Request& r) {
        // Compares the whole target, so if query items were added to a context request it would
        // fall through to the empty body and the call would fail.
        if (r.target == "/context-resolve/v1/spotify:album:snake") return ok(fixture("album-snake.json"));
        if (r.target == "/context-resolve/v1/autoplay") return ok(fixture("album-camel.json"));
        if (r.target == "/context-resolve/v1/spotify:album:unknown") return ok(fixture("unknown-key.json"));
        if (r.target.starts_with("/context-resolve/v1/")) return ok("");
        return ok("");
    });
    Session s = make();

    pp::AutoplayContextRequest autoplay;
    autoplay.set_context_uri("spotify:album:x");
    autoplay.add_recent_track_uri("spotify:track:a");
    autoplay.add_recent_track_uri("spotify:track:b");
    spotify::connectstate::PutStateRequest state;
    state.mutable_device()->mutable_device_info()->set_name("Ondrel");
    state.set_member_kind(spotify::connectstate::CONNECT_STATE);
    state.set_update_reason(spotify::connectstate::PLAYER_STATE_CHANGED);
    orvex::protocol::extended_metadata::BatchedEntityRequest batch;
    batch.add_entity_request()->set_entity_uri("spotify:track:x");
    // The other 18 bytes are zero, so the id prints as "ab01" and 36 zeros, as in the path of the
    // storage row.
    const std::array<std::uint8_t, 20> file_bytes{0xab, 0x01};
    const FileId file = FileId::from_raw(file_bytes);
    // Filled by the first two rows in order: the snake_case fixture at index 0, the lowerCamelCase
    // one at index 1.
    std::vector<pp::Context> contexts;

    struct Row {
        std::string name;
        // A coroutine lambda reads its captures through the lambda object, which must therefore
        // outlive the call; `rows` keeps every one alive until the end of the test.
        std::function<asio::awaitable<void>(SpClient&)> call;
        std::string method, path;  // the standard query items follow unless bare
        bool standard;
        std::string content_type, connection_id, body;
    };
    const std::string protobuf = "application/x-protobuf";
    // Expected bodies are built from field numbers rather than with the generated classes, so a
    // wrong field in a request can't cancel itself out. Only the two PUT rows expect the
    // connection id; the DELETE on the same device path goes without it.
    const std::vector<Row> rows = {
        {"context", [&](SpClient& c) -> asio::awaitable<void> { contexts.push_back(co_await c.resolve_context_json(std::string("spotify:album:snake"))); },
         "GET", "/context-resolve/v1/spotify:album:snake", false, "", "", ""},
        {"autoplay", [&](SpClient& c) -> asio::awaitable<void> { contexts.push_back(co_await c.resolve_autoplay_context(autoplay)); },
         "POST", "/context-resolve/v1/autoplay", false, protobuf, "",
         WireWriter().bytes(1, "spotify:album:x").bytes(2, "spotify:track:a").bytes(2, "spotify:track:b").str()},
        {"state", [&](SpClient& c) -> asio::awaitable<void> { co_await c.put_connect_state(state); }, "PUT",
         "/connect-state/v1/devices/device-id-4567", true, protobuf, "conn-77",
         WireWriter().message(2, WireWriter().message(1, WireWriter().bytes(3, "Ondrel"))).varint(3, 2).varint(5, 4).str()},
        {"inactive", [](SpClient& c) -> asio::awaitable<void> { co_await c.put_connect_state_inactive(false); }, "PUT",
         "/connect-state/v1/devices/device-id-4567/inactive?notify=false", true, "", "conn-77", ""},
        {"delete", [](SpClient& c) -> asio::awaitable<void> { co_await c.delete_connect_state(); }, "DELETE",
         "/connect-state/v1/devices/device-id-4567", true, "", "", ""},
        {"transfer",
         [](SpClient& c) -> asio::awaitable<void> {
             // The body is the single byte 'T', passed on as it is and without a content type.
             co_await c.transfer_playback(std::string("d1"), std::string("d2"), Bytes(1, 'T'));
         },
         "POST",
         "/connect-state/v1/connect/transfer/from/d1/to/d2", false, "", "", "T"},
        {"extended metadata", [&](SpClient& c) -> asio::awaitable<void> { co_await c.batch_extended_metadata(batch); }, "POST",
         "/extended-metadata/v0/extended-metadata", true, protobuf, "",
         WireWriter().message(2, WireWriter().bytes(1, "spotify:track:x")).str()},
        {"storage", [file](SpClient& c) -> asio::awaitable<void> { co_await c.resolve_audio_storage(file); }, "GET",
         "/storage-resolve/files/audio/interactive/ab01000000000000000000000000000000000000", true, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = spclient[0]->requests().size();
        run<void>([&]() -> asio::awaitable<void> { co_await row.call(s.spclient()); });
        const auto requests = spclient[0]->requests();
        // Exactly one more request means that the call was neither retried nor split.
        ASSERT_EQ(requests.size(), before + 1);
        const Request& r = requests.back();
        EXPECT_EQ(r.method, row.method);
        if (row.standard) {
            // The "inactive" path already has "?notify=false", so its standard items follow an
            // ampersand; the others start their query with a question mark.
            const std::string separator = row.path.find('?') == std::string::npos ? "?" : "&";
            // Only the start is compared, as the salt at the end is random.
            EXPECT_TRUE(r.target.starts_with(row.path + separator + "product=0&country=SE&salt=")) << r.target;
        } else {
            EXPECT_EQ(r.target, row.path);
        }
        EXPECT_EQ(r.header("Content-Type"), row.content_type);
        EXPECT_EQ(r.header("x-spotify-connection-id"), row.connection_id);
        EXPECT_EQ(r.body, row.body);
        // Also covers calls without a body, which must state a length of 0.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(row.body.size()));
    }

    // The snake_case and the lowerCamelCase fixture read the same.
    ASSERT_EQ(contexts.size(), 2u);
    for (const pp::Context& c : contexts) {
        EXPECT_EQ(c.uri(), "spotify:album:2up3OPMp9Tb4dAKM2erWXQ");
        EXPECT_TRUE(c.has_loading() && c.loading());
        // Text beyond ASCII must come through the JSON reader as the same UTF-8 bytes.
        EXPECT_EQ(c.metadata().at("context_description"), "Ödland");
        ASSERT_EQ(c.restrictions().disallow_pausing_reasons_size(), 1);
        // Three levels deep: the mode, then its value, then the list of reasons.
        EXPECT_EQ(c.restrictions().disallow_setting_modes().at("shuffle").values().at("on").reasons(0), "free");
        ASSERT_EQ(c.pages_size(), 1);
        const auto& page = c.pages(0);
        EXPECT_EQ(page.page_url(), "hm://artistplaylistprovider/v1/page/1");
        EXPECT_EQ(page.next_page_url(), "hm://artistplaylistprovider/v1/page/2");
        ASSERT_EQ(page.tracks_size(), 2);
        EXPECT_EQ(page.tracks(0).uid(), "u0");
        // The length is given because the first byte is zero; without it the string would end
        // there and be empty.
        EXPECT_EQ(page.tracks(0).gid(), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
        EXPECT_EQ(page.tracks(0).metadata().at("duration"), "213000");
        // A track of only a URI has no uid, gid or metadata.
        EXPECT_FALSE(page.tracks(1).has_uid());
        EXPECT_FALSE(page.tracks(1).has_gid());
        EXPECT_TRUE(page.tracks(1).metadata().empty());
    }
    // Compares the whole messages, so it also catches a difference in a field not checked above.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(contexts[0], contexts[1]));

    // A key the context does not define: FailedPrecondition and one trace line with the body.
    {
        TargetLog logs({"orvex_core::spclient"});
        ErrorKind kind{};
        failure<pp::Context>([&]() { return s.spclient().resolve_context_json("spotify:album:unknown"); }, &kind);
        // The HTTP answer is a plain 200, so this kind comes from reading the body and not from a
        // status.
        EXPECT_EQ(kind, ErrorKind::FailedPrecondition);
        EXPECT_EQ(logs.count("failed parsing context: "), 1) << logs.text();
        EXPECT_EQ(logs.count("\"provider\":\"context\""), 1);
    }
    // An empty body.
    const std::string empty = failure<pp::Context>([&]() { return s.spclient().resolve_context_json("spotify:album:empty"); });
    // The handler answers context URIs it doesn't know with 200 and no body, so this too is a
    // failure of reading, not of the request.
    EXPECT_NE(empty.find("expected data but received none"), std::string::npos) << empty;
    // A context URI that would change the query is refused before sending.
    const std::size_t before = spclient[0]->requests().size();
    ErrorKind kind{};
    // The question mark would end the path and turn "salt=1" into a query item.
    failure<pp::Context>([&]() { return s.spclient().resolve_context_json("spotify:album:x?salt=1"); }, &kind);
    EXPECT_EQ(kind, ErrorKind::InvalidArgument);
    // An unchanged count shows that the refusal came before anything went out.
    EXPECT_EQ(spclient[0]->requests().size(), before);
}

}  // namespace
