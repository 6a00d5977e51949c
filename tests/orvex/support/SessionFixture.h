// A session wired to loopback peers: the HTTPS fake as the access-point resolver (with the test
// certificate authority), the python fake access point and a virtual-time run time.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "orvex/core/src/apresolve/ApResolver.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/support/FakeAccessPoint.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/OrvexTestSupport.h"

namespace orvex::test {

// Builds each test a fresh run time, virtual timer and resolver fake, while the certificate
// authority and the fake access point are created once and shared by the whole suite. A test
// scripts the resolver with resolve_to, gets a session from make, whose options point at these
// fakes, and hands it to connect. That call returns at once with a future, and the connection
// attempt proceeds as a task on the run time.
class SessionFixture : public ::testing::Test {
protected:
    // Runs before the first fixture object is constructed, which matters because the resolver
    // member takes ca in its initialiser.
    static void SetUpTestSuite() {
        ca = new TestCa();
        access_point = new FakeAccessPoint();
    }
    static void TearDownTestSuite() {
        delete access_point;
        delete ca;
    }

    // Answers the resolver's request with these three lists.
    void resolve_to(const std::vector<std::string>& aps, const std::vector<std::string>& dealers = {"localhost:1"},
                    const std::vector<std::string>& spclients = {"localhost:2"}) {
        const std::string body = nlohmann::json{{"accesspoint", aps}, {"dealer", dealers}, {"spclient", spclients}}.dump();
        // The body is captured by value because the handler answers requests after this function
        // has returned.
        resolver.on([body](const HttpsFake::Request&, HttpsFake::Exchange& out) { out.write(HttpsFake::answer(200, body)); });
    }
    std::string ap() const { return "127.0.0.1:" + std::to_string(access_point->port); }

    core::SessionOptions options() const {
        core::SessionOptions o;
        o.endpoints.resolver_host = "localhost:" + std::to_string(resolver.port);
        // Names under .invalid are reserved and never resolve, so falling back to one fails
        // instead of reaching a real server.
        o.endpoints.accesspoint_fallback = "ap.invalid";
        o.endpoints.dealer_fallback = "dealer.invalid";
        o.endpoints.spclient_fallback = "spclient.invalid";
        o.http.extra_ca_file = ca->ca_file();
        o.server_key = access_point->key;
        return o;
    }
    core::Session make(core::SessionConfig config = core::SessionConfig::default_config(),
                       std::shared_ptr<core::Cache> cache = nullptr) {
        auto o = options();
        // Capturing by reference works here because block_on returns only with the task's result,
        // while config, cache and o are still alive.
        return *runtime.block_on([&]() -> boost::asio::awaitable<std::optional<core::Session>> {
            co_return core::Session::create(config, cache, o);
        });
    }
    // Starts Session::connect; the future holds its error, if any.
    std::future<std::optional<core::Error>> connect(const core::Session& session, core::Credentials credentials,
                                                    bool store = true) {
        auto promise = std::make_shared<std::promise<std::optional<core::Error>>>();
        auto future = promise->get_future();
        // Unlike in make, everything is captured by value: the task can outlive this call and its
        // arguments. The shared promise stays alive until the task has set it.
        runtime.spawn_detached([session, credentials, store, promise]() -> boost::asio::awaitable<void> {
            std::optional<core::Error> failure;
            try {
                co_await session.connect(credentials, store);
            } catch (const core::Error& e) {
                // The error travels as a value, so get() on the future does not throw it; an empty
                // optional means the connection succeeded.
                failure = e;
            }
            promise->set_value(failure);
        });
        return future;
    }
    static core::Credentials user() {
        return {"alice", core::AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {0xc0, 0xff, 0xee}};
    }

    static inline TestCa* ca = nullptr;
    static inline FakeAccessPoint* access_point = nullptr;
    std::shared_ptr<core::VirtualTimer> timer = std::make_shared<core::VirtualTimer>();
    // Must stay below timer: members are initialised in declaration order, and the run time is
    // built from that pointer.
    core::Runtime runtime{timer};
    HttpsFake resolver{ca};
};

}  // namespace orvex::test
