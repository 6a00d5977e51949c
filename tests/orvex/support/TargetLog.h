// Captures the lines of some orvex log targets at every level while it lives, formatted as
// "[target] [level] text".
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "orvex/core/src/config/Log.h"
#include "orvex/support/LogRoute.h"

namespace orvex::test {

class TargetLog {
public:
    explicit TargetLog(std::vector<std::string> targets) : targets_(std::move(targets)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink_->set_pattern("[%n] [%l] %v");
        for (const auto& t : targets_) {
            auto log = core::logger(t);
            LogRoute::get()->attach(t, sink_);
            levels_.push_back(log->level());
            log->set_level(spdlog::level::trace);
        }
    }
    ~TargetLog() {
        LogRoute::get()->detach(sink_);
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            core::logger(targets_[i])->set_level(levels_[i]);
        }
    }
    // Read once the logging tasks have ended.
    std::string text() const { return stream_.str(); }
    // How many captured lines contain `needle`.
    int count(std::string_view needle) const {
        const std::string all = text();
        int n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

private:
    std::vector<std::string> targets_;
    std::vector<spdlog::level::level_enum> levels_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace orvex::test
