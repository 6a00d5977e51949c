/*
 * Supplies the build id set at compile time and a fixed version text.
 */
#include "orvex/core/src/config/Version.h"

namespace orvex::core {

std::string_view build_id() noexcept { return ORVEX_BUILD_ID; }
std::string_view spotify_semantic_version() noexcept { return "1.2.52.442"; }

}  // namespace orvex::core
