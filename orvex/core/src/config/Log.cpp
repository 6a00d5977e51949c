/*
 * Hands out one spdlog logger per target and keeps levels in line with an optional filter. Both
 * functions hold the same mutex, so two callers cannot register one name twice, and a logger
 * created during a filter change cannot miss the new filter.
 */
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/LogFilter.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace orvex::core {

namespace {
std::mutex mutex;
LevelFilter filter;  // guarded by mutex
}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto fallback = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
    // The filter runs with the mutex held, so it must not call logger() or set_level_filter()
    // itself.
    created->set_level(filter ? filter(target) : fallback->level());
    spdlog::register_logger(created);
    return created;
}

void set_level_filter(LevelFilter level_of) {
    std::lock_guard lock(mutex);
    filter = std::move(level_of);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        // An empty filter leaves existing levels as they are; only loggers created later take the
        // default logger's level.
        if (filter) l->set_level(filter(l->name()));
    });
}

}  // namespace orvex::core
