// Hands the lines of chosen orvex log targets to the capturing sinks of tests. spdlog's loggers do
// not guard their sink lists, so a test that added or removed a sink while a background thread of
// an earlier step still logged made that thread call through a sink being moved or destroyed. One
// routing sink is put into the default logger before main, so every orvex logger carries it from its
// creation, and captures come and go under the router's own lock.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvex/core/src/config/Log.h"

namespace orvex::test {

class LogRoute final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static const std::shared_ptr<LogRoute>& get() {
        static const std::shared_ptr<LogRoute> route = [] {
            auto made = std::make_shared<LogRoute>();
            spdlog::default_logger()->sinks().push_back(made);
            return made;
        }();
        return route;
    }

    // From now on the lines of `target` also go to `sink`.
    void attach(const std::string& target, std::shared_ptr<spdlog::sinks::sink> sink) {
        // A logger made before the route existed, or under another default logger, gets it here.
        auto log = core::logger(target);
        const std::shared_ptr<spdlog::sinks::sink> self = get();
        if (std::find(log->sinks().begin(), log->sinks().end(), self) == log->sinks().end()) log->sinks().push_back(self);
        std::lock_guard lock(mutex_);
        routes_.emplace_back(target, std::move(sink));
    }
    // After this returns, no line reaches `sink`.
    void detach(const std::shared_ptr<spdlog::sinks::sink>& sink) {
        std::lock_guard lock(mutex_);
        std::erase_if(routes_, [&](const auto& route) { return route.second == sink; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        for (const auto& [target, sink] : routes_) {
            if (msg.logger_name == target) sink->log(msg);
        }
    }
    void flush_() override {}

private:
    std::vector<std::pair<std::string, std::shared_ptr<spdlog::sinks::sink>>> routes_;  // guarded by mutex_
};

// Installs the route while the program is still single-threaded.
inline const bool log_route_installed = (LogRoute::get(), true);

}  // namespace orvex::test
