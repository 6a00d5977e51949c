#include "orvex/core/src/config/Log.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace orvex::core {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto fallback = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
    created->set_level(fallback->level());
    spdlog::register_logger(created);
    return created;
}

}  // namespace orvex::core
