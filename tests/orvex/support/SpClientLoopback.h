// A real Session against loopback fakes of the Spotify web services: an HTTPS fake plays the
// access-point resolver (three spclient ports), the login and client-token endpoints; three HTTPS
// fakes play spclient, answering each request from the test's script. The extended-metadata path
// has a script of its own whose answers can be held until the test releases them. A test fixture
// (derive a TEST_F class from it); the session's wall clock is a MovableWall the test moves.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/LoopbackSession.h"
#include "orvex/support/WebWire.h"

namespace orvex::test {


inline const std::string metadata_path = "/extended-metadata/v0/extended-metadata";

// A wall clock the test moves; the monotonic clock runs for real.
class MovableWall final : public core::Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    void advance(std::chrono::seconds s) {
        std::lock_guard lock(mutex_);
        wall_ += s;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
};

class SpClientLoopback : public ::testing::Test {
protected:
    using Request = HttpsFake::Request;
    using Script = std::function<std::string(const Request&)>;

    static void SetUpTestSuite() { ca = new TestCa(); }
    static void TearDownTestSuite() {
        delete ca;
        ca = nullptr;
    }

    SpClientLoopback() {
        for (auto& fake : spclient) fake = std::make_unique<HttpsFake>(ca);
        service.on([this](const Request& r, HttpsFake::Exchange& out) { out.write(answer_service(r)); });
        for (int i = 0; i < 3; ++i) {
            auto* fake = spclient[static_cast<std::size_t>(i)].get();
            spclient[static_cast<std::size_t>(i)]->on([this, i, fake](const Request& r, HttpsFake::Exchange& out) {
                Script script;
                int ticket = 0;
                {
                    std::lock_guard lock(mutex_);
                    hits_.push_back(i);
                    script = api_;
                    if (r.target.substr(0, r.target.find('?')) == metadata_path && metadata_) {
                        script = metadata_;
                        if (held_ > 0) {
                            --held_;
                            ticket = ++hold_tickets_;
                        }
                    }
                }
                if (ticket > 0) fake->wait_released(ticket);
                out.write(script(r));
            });
        }
    }

    // The service's scripts; each answers one request with a whole HTTP answer.
    void on_login(Script s) { set(login_, std::move(s)); }
    void on_client_token(Script s) { set(client_token_, std::move(s)); }
    void on_api(Script s) { set(api_, std::move(s)); }
    // Answers "/extended-metadata/v0/extended-metadata" (other paths stay with on_api's script).
    void on_extended_metadata(Script s) { set(metadata_, std::move(s)); }
    // The next `count` extended-metadata answers wait until release_metadata() is called once for
    // each, in order (the fake that received the request holds it).
    void hold_metadata(int count) {
        std::lock_guard lock(mutex_);
        held_ += count;
    }
    void release_metadata() {
        for (auto& fake : spclient) fake->release();
    }
    // Every request that reached a spclient fake with this target, in arrival order per fake.
    std::vector<Request> spclient_requests(const std::string& target) const {
        std::vector<Request> out;
        for (auto& fake : spclient) {
            for (auto& r : fake->requests()) {
                if (r.target.starts_with(target)) out.push_back(r);
            }
        }
        return out;
    }

    // Which spclient fake (0, 1, 2) got each request since the last call.
    std::vector<int> take_hits() {
        std::lock_guard lock(mutex_);
        return std::exchange(hits_, {});
    }
    std::vector<Request> service_requests(const std::string& target) const {
        std::vector<Request> out;
        for (auto& r : service.requests()) {
            if (r.target == target) out.push_back(r);
        }
        return out;
    }

    // A session with, optionally, a cache and a temporary folder of the test's.
    core::Session make(std::shared_ptr<core::Cache> cache = nullptr, std::optional<std::filesystem::path> tmp_dir = {}) {
        core::SessionOptions o = loopback_session_options(service.port, ca->ca_file());
        o.clocks = &wall;
        core::SessionConfig config = core::SessionConfig::default_config();
        config.client_id = "client-id-0123";
        config.device_id = "device-id-4567";
        if (tmp_dir) config.tmp_dir = *tmp_dir;
        core::Session session = *runtime.block_on([&]() -> boost::asio::awaitable<std::optional<core::Session>> {
            co_return core::Session::create(config, cache, o);
        });
        session.set_username("user-name");
        session.set_auth_data({1, 2, 3});
        session.set_country("SE");
        session.set_connection_id("conn-77");
        return session;
    }

    template <class T>
    T run(std::function<boost::asio::awaitable<T>()> task) {
        return runtime.block_on(std::move(task));
    }
    // An error's display text, or "no error".
    template <class T>
    std::string failure(std::function<boost::asio::awaitable<T>()> task, core::ErrorKind* kind = nullptr) {
        try {
            run(std::move(task));
        } catch (const core::Error& e) {
            if (kind) *kind = e.kind();
            return e.display();
        }
        return "no error";
    }
    core::Bytes get(const core::Session& s, const std::string& endpoint) {
        return run<core::Bytes>([&]() -> boost::asio::awaitable<core::Bytes> { co_return co_await s.spclient().request_default("GET", endpoint); });
    }

    static inline TestCa* ca = nullptr;
    MovableWall wall;
    std::shared_ptr<core::VirtualTimer> timer = std::make_shared<core::VirtualTimer>();
    core::Runtime runtime{timer};
    HttpsFake service{ca};
    std::array<std::unique_ptr<HttpsFake>, 3> spclient;

private:
    void set(Script& slot, Script s) {
        std::lock_guard lock(mutex_);
        slot = std::move(s);
    }
    std::string answer_service(const Request& r) {
        Script script;
        {
            std::lock_guard lock(mutex_);
            if (r.target == "/v3/login") script = login_;
            if (r.target == "/v1/clienttoken") script = client_token_;
        }
        if (script) return script(r);
        if (r.target.starts_with("/?type=")) {
            std::vector<std::string> ports;
            for (auto& fake : spclient) ports.push_back("localhost:" + std::to_string(fake->port));
            return HttpsFake::answer(200, nlohmann::json{{"accesspoint", {"localhost:1"}}, {"dealer", {"localhost:1"}}, {"spclient", ports}}.dump());
        }
        return HttpsFake::answer(404, "");
    }

    std::mutex mutex_;
    Script login_ = [](const Request&) { return HttpsFake::answer(200, granted_login("granted-login")); };
    Script client_token_ = [](const Request&) { return HttpsFake::answer(200, granted_client_token("client-tok")); };
    Script api_ = [](const Request&) { return HttpsFake::answer(200, "ok"); };
    Script metadata_;
    int held_ = 0;       // answers still to hold
    int hold_tickets_ = 0;
    std::vector<int> hits_;
};

}  // namespace orvex::test
