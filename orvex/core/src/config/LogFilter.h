// A per-target level filter for programs that filter orvex's log by target: once installed, every
// logger that logger() makes takes its level from the filter instead of the default logger's, and
// the existing ones are set from it too.
#pragma once

#include <spdlog/common.h>

#include <functional>
#include <string>

namespace orvex::core {

using LevelFilter = std::function<spdlog::level::level_enum(const std::string& target)>;

// Thread-safe.
void set_level_filter(LevelFilter filter);

}  // namespace orvex::core
