// orvex's loggers: one spdlog logger per target ("orvex_core::connection", ...), created on first
// use with the sinks and level of the program's default logger, which owns the filter. Tests add
// a capturing sink to a target's logger.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace orvex::core {

// Thread-safe.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace orvex::core
