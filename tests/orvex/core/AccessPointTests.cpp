// Key exchange and login against the fake access point (python3, loopback TCP), which checks
// what the client sends with its own code and misbehaves on request.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sstream>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/Version.h"
#include "orvex/core/src/connection/Authentication.h"
#include "orvex/core/src/connection/Handshake.h"
#include "orvex/support/FakeAccessPoint.h"

using namespace orvex::core;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;

namespace {

// Holds what one run yields. Credentials are assigned as the last step of the coroutine, so a run
// that fails with an Error leaves them empty. `took` covers connect, handshake and login, but not
// the wait for the report.
struct Outcome {
    std::optional<Credentials> credentials;
    std::optional<Error> error;
    std::chrono::steady_clock::duration took{};
    json report;
};

// Shares one fake server between the tests of the suite. Each run hands it a script first and
// fetches its report last, so the tests depend on that order and not on each other.
class OrvexAccessPoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = new orvex::test::FakeAccessPoint(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    // Plays one script from connect to login answer and returns everything a test may check.
    // Without `key` the client gets the fake's own key; an empty vector is a different case and
    // reaches the handshake as an empty key. `limit` is handed to the handshake and again to the
    // login, while the connect has none.
    Outcome run(const json& script, Credentials credentials = user(), std::optional<std::vector<std::uint8_t>> key = {},
                std::chrono::milliseconds limit = 5s) {
        // The script has to be in place before the client connects, since it decides how the fake
        // behaves on that connection.
        fake_->expect(script);
        Outcome outcome;
        asio::io_context io;
        HandshakeOptions options;
        options.server_key = key ? *key : fake_->key;
        options.limit = limit;
        const auto start = std::chrono::steady_clock::now();
        // The coroutine and its completion handler refer to locals of this method. That works
        // because io.run() below blocks until both have finished, so the locals outlive them.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                asio::ip::tcp::socket socket(io);
                co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), fake_->port}, asio::use_awaitable);
                ApConnection connection = co_await handshake(std::move(socket), options);
                outcome.credentials = co_await authenticate_with_ap(connection, credentials, "device-1234", limit);
            },
            [&](std::exception_ptr e) {
                // A null pointer means the coroutine ended normally. Only an Error becomes part of
                // the outcome; any other exception leaves this handler, comes out of io.run() and
                // fails the test.
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const Error& error) {
                    outcome.error = error;
                }
            });
        // Returns only when the context has no work left, so `took` would also include a timer
        // that the client left pending after its result.
        io.run();
        outcome.took = std::chrono::steady_clock::now() - start;
        outcome.report = fake_->report();
        // An entry in "checks" fails the test whatever the outcome of the run was. EXPECT rather
        // than ASSERT lets the outcome still be returned, and the script in the message tells
        // which row it was.
        EXPECT_EQ(outcome.report["checks"], json::array()) << script.dump();
        return outcome;
    }

    // The data bytes read c0ffee4299 in hex and wP/uQpk= in Base64. The login test looks for both
    // forms, so a change here must be carried over to it.
    static Credentials user() {
        return {"alice-the-user", AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {0xc0, 0xff, 0xee, 0x42, 0x99}};
    }

    static orvex::test::FakeAccessPoint* fake_;
};

orvex::test::FakeAccessPoint* OrvexAccessPoint::fake_ = nullptr;

// Gives the text of the inner error without its kind; the tests put the kind in front themselves.
std::string io_text(const Error& e) { return e.error()->display(); }

}  // namespace

TEST_F(OrvexAccessPoint, LoginAnswers) {
    struct Row {
        json script;
        std::string expected;  // "user|type|hex" on success, else "Kind: text"
    };
    const Row rows[] = {
        {{{"welcome", {{"username", "canon"}, {"type", 1}, {"data", "0102"}}}}, "canon|1|0102"},
        {{{"welcome", {{"username", "canon"}, {"data", "0102"}}}}, "canon|0|0102"},
        {{{"welcome", {{"username", "canon"}, {"type", 7}}}}, "canon|0|"},
        {{{"welcome", json::object()}}, "|0|"},
        {{{"answer", "failure"}, {"code", 2}}, "PermissionDenied: Login failed with reason: Try another access point"},
        {{{"answer", "failure"}, {"code", 5}}, "PermissionDenied: Login failed with reason: Bad connection ID"},
        {{{"answer", "failure"}, {"code", 9}}, "PermissionDenied: Login failed with reason: Travel restriction"},
        {{{"answer", "failure"}, {"code", 11}}, "PermissionDenied: Login failed with reason: Premium account required"},
        {{{"answer", "failure"}, {"code", 12}}, "PermissionDenied: Login failed with reason: Bad credentials"},
        {{{"answer", "failure"}, {"code", 13}}, "PermissionDenied: Login failed with reason: Could not validate credentials"},
        {{{"answer", "failure"}, {"code", 14}}, "PermissionDenied: Login failed with reason: Account exists"},
        {{{"answer", "failure"}, {"code", 15}}, "PermissionDenied: Login failed with reason: Extra verification required"},
        {{{"answer", "failure"}, {"code", 16}}, "PermissionDenied: Login failed with reason: Invalid app key"},
        {{{"answer", "failure"}, {"code", 17}}, "PermissionDenied: Login failed with reason: Application banned"},
        {{{"answer", "failure"}, {"code", 3}}, "PermissionDenied: Login failed with reason: Protocol error"},
        {{{"answer", "failure"}, {"code", 99}}, "PermissionDenied: Login failed with reason: Protocol error"},
        {{{"answer", "failure"}}, "PermissionDenied: Login failed with reason: Protocol error"},
        {{{"answer", "ping"}}, "Unimplemented: invalid packet 4"},
        {{{"answer", "close"}}, "Unavailable: transport returned no data"},
    };
    for (const auto& row : rows) {
        const Outcome o = run(row.script);
        std::string got;
        // If neither result were set, `got` would stay empty and match no row, so a run that ends
        // without an answer cannot pass.
        if (o.credentials)
            got = o.credentials->username.value_or("<none>") + "|" + std::to_string(static_cast<int>(o.credentials->auth_type)) +
                  "|" + orvex::test::hex(o.credentials->auth_data);
        else if (o.error)
            got = std::string(debug(o.error->kind())) + ": " + io_text(*o.error);
        EXPECT_EQ(got, row.expected) << row.script.dump();
    }
    // The login failure keeps its code for the caller that tries another access point.
    const Outcome o = run({{"answer", "failure"}, {"code", 2}});
    // The ASSERT stops the test here when the typed error is missing, because the next two lines
    // dereference what find() returns.
    ASSERT_TRUE(o.error && o.error->find<AuthenticationError>());
    EXPECT_EQ(o.error->find<AuthenticationError>()->code(), LoginErrorCode::TryAnotherAP);
    EXPECT_EQ(o.error->find<AuthenticationError>()->debug(), "LoginFailed(TryAnotherAP)");
}

// Records all that both loggers write at trace level during two logins, compares the fields the
// fake received with the credentials sent, then searches the record for each secret in several
// spellings.
TEST_F(OrvexAccessPoint, WhatTheLoginSendsAndNeverLogs) {
    std::ostringstream captured;
    // One sink serves both loggers, so a secret that leaks through the default logger is found as
    // well. It keeps a reference to `captured`, and the loggers live longer than this test.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    auto log = logger("orvex_core::connection");
    log->sinks().push_back(sink);
    log->set_level(spdlog::level::trace);
    spdlog::default_logger()->sinks().push_back(sink);
    spdlog::default_logger()->set_level(spdlog::level::trace);

    Outcome o = run({{"welcome", {{"username", "canon"}, {"type", 1}, {"data", "0102"}}}});
    // Refers into o.report, so it must not be used after `o` is assigned again for the nameless
    // login below.
    const json& login = o.report["login"];
    EXPECT_EQ(login["has_username"], true);
    EXPECT_EQ(login["username"], "alice-the-user");
    EXPECT_EQ(login["auth_type"], 1);
    EXPECT_EQ(login["auth_data"], "c0ffee4299");
    EXPECT_EQ(login["version"], "orvex 0.8.0");
    EXPECT_EQ(login["system"], "orvex-99b6088-" + std::string(build_id()));
    EXPECT_EQ(login["device_id"], "device-1234");
    // Comparing with a list of one element also fails if the client sends the value twice.
    EXPECT_EQ(login["cpu"], json::array({2}));
    EXPECT_EQ(login["os"], json::array({2}));

    // Removes the username altogether instead of emptying it, and has_username tells the two
    // apart. The ping answer makes this login fail, but the report still shows what was sent.
    Credentials nameless = user();
    nameless.username.reset();
    o = run({{"answer", "ping"}}, nameless);
    EXPECT_EQ(o.report["login"]["has_username"], false);
    EXPECT_EQ(o.report["login"]["auth_data"], "c0ffee4299");

    // Takes the sink off again before the stream it writes to goes out of scope; otherwise later
    // tests would log into a dead stream. pop_back() relies on the sink still being the last one
    // in each list.
    log->sinks().pop_back();
    spdlog::default_logger()->sinks().pop_back();
    const std::string text = captured.str();
    // These two matches prove that the capture worked. Without them an empty record would pass
    // every search for a secret below.
    EXPECT_NE(text.find("Authenticating with AP using AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS"), std::string::npos) << text;
    EXPECT_NE(text.find("orvex_core::connection"), std::string::npos) << text;
    const std::string debug_form = user().debug();
    // The credential bytes are searched as lower and upper case hex, as Base64 and raw. Of the
    // server key the first 32 hex digits are used, which are 16 bytes, so a shortened print of the
    // key is found too.
    for (const std::string& secret : {std::string("alice-the-user"), std::string("c0ffee4299"), std::string("C0FFEE4299"),
                                     std::string("wP/uQpk="), std::string("\xc0\xff\xee\x42\x99"),
                                     orvex::test::hex(fake_->key).substr(0, 32)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(debug_form.find(secret), std::string::npos) << secret;
    }
}

// Runs each fault against otherwise valid credentials and compares the kind and text of the error.
// The last row is the one that must still log in.
TEST_F(OrvexAccessPoint, MisbehavingPeers) {
    struct Row {
        json script;
        std::string expected;  // "Kind: text"
        // Empty by default, which makes run() use the fake's own key.
        std::optional<std::vector<std::uint8_t>> key = std::nullopt;
    };
    const std::string verification = "FailedPrecondition: server key verification failed";
    // Size 4 passes the size check and fails only at the signature, while 3 is refused as a size,
    // so 4 is the lowest size let through. 4294967295 is the largest 32-bit value and must be
    // reported unchanged, not as a negative number. An empty server key fails verification instead
    // of switching it off.
    const Row rows[] = {
        {{{"signature", "other"}}, verification},
        {{{"signature", "flip"}}, verification},
        {{{"signature", "sha256"}}, verification},
        {json::object(), verification, std::vector<std::uint8_t>{}},
        {json::object(), verification, fake_->other_key},
        {{{"size", 4}}, verification},
        {{{"size", 3}}, "FailedPrecondition: invalid handshake packet size 3"},
        {{{"size", 65537}}, "FailedPrecondition: invalid handshake packet size 65537"},
        {{{"size", 4294967295u}}, "FailedPrecondition: invalid handshake packet size 4294967295"},
        {{{"response", "no_field_20"}}, "InvalidArgument: "},
        {{{"response", "close_in_length"}}, "FailedPrecondition: failed to fill whole buffer"},
        {{{"response", "close_in_body"}}, "FailedPrecondition: failed to fill whole buffer"},
        {{{"answer", "close_in_frame"}}, "FailedPrecondition: connection ended inside a packet"},
        {{{"answer", "bad_mac"}}, "FailedPrecondition: MAC mismatch"},
        {{{"answer", "welcome"}, {"welcome", {{"username", "x"}}}, {"pieces", 10}}, "ok"},
    };
    for (const auto& row : rows) {
        const Outcome o = run(row.script, user(), row.key);
        // Without credentials the error is set, because exceptions other than Error leave run()
        // before this line.
        std::string got = o.credentials ? "ok" : std::string(debug(o.error->kind())) + ": " + io_text(*o.error);
        // Only the kind is compared for this row: the text is cut to the length of the expected
        // prefix.
        if (row.expected == "InvalidArgument: ") got = got.substr(0, row.expected.size());
        EXPECT_EQ(got, row.expected) << row.script.dump();
    }
    // A garbage body is invalid data.
    const Outcome garbage = run({{"response", "garbage"}});
    ASSERT_TRUE(garbage.error && garbage.error->find<IoError>());
    EXPECT_EQ(garbage.error->find<IoError>()->category(), IoCategory::InvalidData);
}

// Lets the peer stall in the key exchange or in the login and expects the same end for both: a
// deadline error at the limit and a closed connection.
TEST_F(OrvexAccessPoint, SilentPeersEndAtTheLimit) {
    for (const char* which : {"response", "answer"}) {
        for (const char* mode : {"silent", "partial"}) {
            // Leaves three cases: a silent response, a silent answer and a partial answer.
            if (std::string(which) == "response" && std::string(mode) == "partial") continue;
            const Outcome o = run({{which, mode}}, user(), std::nullopt, 400ms);
            ASSERT_TRUE(o.error) << which << " " << mode;
            EXPECT_EQ(o.error->kind(), ErrorKind::DeadlineExceeded) << which << " " << mode;
            // The lower bound catches a client that gives up early. The upper bound is loose so
            // that a slow machine does not fail the test.
            EXPECT_GE(o.took, 400ms);
            EXPECT_LT(o.took, 3s);
            // The client must also drop the connection; an error alone would leave the peer
            // waiting.
            EXPECT_EQ(o.report["peer_closed"], true) << which << " " << mode;
        }
    }
}

// Gives no limit, so run() hands its default of 5s to the handshake. The test really waits that
// long, and two more seconds are allowed for slow machines.
TEST_F(OrvexAccessPoint, TheRealKeyExchangeLimitIsFiveSeconds) {
    const Outcome o = run({{"response", "silent"}});
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), ErrorKind::DeadlineExceeded);
    EXPECT_GE(o.took, 5s);
    EXPECT_LT(o.took, 7s);
    EXPECT_EQ(o.report["peer_closed"], true);
}
