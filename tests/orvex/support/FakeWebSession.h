// A session for the web-service components on virtual time: account values the test sets, a
// resolver that hands out "spclient" endpoints from a list in turn, and an HTTP sender that
// records every request and answers it from the test's script (a body, or a status that fails
// as the HTTP client fails it). The SpClient and Login5Manager it holds are the real ones.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/HttpClientError.h"
#include "orvex/core/src/login5/Login5Manager.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebSession.h"

namespace orvex::test {

// A monotonic clock that runs for real and a wall clock the test sets.
class TestClocks final : public core::Clocks {
public:
    TestClocks() = default;
    explicit TestClocks(std::int64_t unix_seconds) : wall(std::chrono::seconds(unix_seconds)) {}
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard lock(mutex);
        return wall;
    }
    void set_wall(std::chrono::system_clock::time_point t) {
        std::lock_guard lock(mutex);
        wall = t;
    }
    void advance_wall(std::chrono::system_clock::duration d) {
        std::lock_guard lock(mutex);
        wall += d;
    }
    mutable std::mutex mutex;
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1'700'000'000)};
};

// One request as the fake saw it.
struct SeenRequest {
    core::HttpRequest request;
    std::string path;  // path and query of the URL
    std::string authority;
    core::Timer::clock::time_point at;
};

// Throw from a script to answer with an HTTP status.
inline core::Error status(std::uint16_t code) { return core::Error(core::HttpClientError(code)); }

class FakeWebSession final : public core::WebSession {
public:
    using Script = std::function<core::Bytes(const SeenRequest&)>;

    FakeWebSession() : spclient_(*this), login5_(*this) {
        config_.client_id = "client-id-0123";
        config_.device_id = "device-id-4567";
    }

    std::string client_id() const override { return config_.client_id; }
    const core::SessionConfig& config() const override { return config_; }
    std::string username() const override { return "user-name"; }
    core::Bytes auth_data() const override {
        std::lock_guard lock(mutex_);
        return auth_data_;
    }
    std::string country() const override {
        std::lock_guard lock(mutex_);
        return country_;
    }
    std::string connection_id() const override {
        std::lock_guard lock(mutex_);
        return connection_id_;
    }
    std::string login_base_url() const override { return "https://login.test:1"; }
    std::string client_token_base_url() const override { return "https://clienttoken.test:2"; }

    boost::asio::awaitable<std::pair<std::string, std::uint16_t>> resolve_endpoint(std::string kind) override {
        std::lock_guard lock(mutex_);
        ++resolutions;
        if (resolve_failure) throw *resolve_failure;
        if (kind == "dealer") co_return std::pair<std::string, std::uint16_t>{"dealer.test", 443};
        if (kind != "spclient") throw core::Error::unimplemented("kind " + kind);
        auto port = ports_[next_port_++ % ports_.size()];
        co_return std::pair<std::string, std::uint16_t>{"spclient.test", port};
    }

    boost::asio::awaitable<core::Bytes> send_with_rate_limit_retry(core::HttpRequest request) override {
        SeenRequest seen;
        const auto scheme_end = request.url.find("://");
        const auto path_at = request.url.find('/', scheme_end + 3);
        seen.authority = request.url.substr(scheme_end + 3, path_at - scheme_end - 3);
        seen.path = request.url.substr(path_at);
        seen.at = timer_->now();
        seen.request = std::move(request);
        Script script;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            script = script_;
        }
        co_return script(seen);
    }

    core::Timer& timer() override { return *timer_; }
    const core::Clocks& clocks() const override { return clocks_; }
    core::SpClient& spclient() override { return spclient_; }
    core::Login5Manager& login5() override { return login5_; }

    // Test controls.
    void script(Script s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }
    void set_auth_data(core::Bytes data) {
        std::lock_guard lock(mutex_);
        auth_data_ = std::move(data);
    }
    void set_country(std::string c) {
        std::lock_guard lock(mutex_);
        country_ = std::move(c);
    }
    void set_connection_id(std::string c) {
        std::lock_guard lock(mutex_);
        connection_id_ = std::move(c);
    }
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The requests whose path begins with `prefix`.
    std::vector<SeenRequest> seen(std::string_view prefix) const {
        std::vector<SeenRequest> out;
        for (auto& s : seen()) {
            if (s.path.starts_with(prefix)) out.push_back(s);
        }
        return out;
    }
    void clear_seen() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    // Runs `task` on the run time, advancing virtual time in 100 ms steps while tasks sleep, and
    // returns its result or rethrows its failure.
    template <class F>
    auto run(F task) {
        auto handle = runtime.spawn(std::move(task));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!handle.is_finished()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("task did not end in 30 s");
            if (timer_->sleepers() > 0) timer_->advance(std::chrono::milliseconds(100));
            else std::this_thread::yield();
        }
        try {
            return runtime.block_on([handle]() mutable { return handle.join(); });
        } catch (const core::JoinError& e) {
            if (e.failure()) std::rethrow_exception(e.failure());
            throw;
        }
    }

    std::shared_ptr<core::VirtualTimer> timer_ = std::make_shared<core::VirtualTimer>();
    TestClocks clocks_;
    std::optional<core::Error> resolve_failure;  // guarded by mutex_
    int resolutions = 0;                         // guarded by mutex_
    core::Runtime runtime{timer_};

private:
    mutable std::mutex mutex_;
    core::SessionConfig config_;
    core::Bytes auth_data_{1, 2, 3};
    std::string country_ = "SE";
    std::string connection_id_ = "conn-1";
    std::vector<std::uint16_t> ports_{4431, 4432, 4433};
    std::size_t next_port_ = 0;
    std::vector<SeenRequest> seen_;
    Script script_;
    core::SpClient spclient_;
    core::Login5Manager login5_;
};

}  // namespace orvex::test
