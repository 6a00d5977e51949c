// The package's version texts, sent to Spotify by the login and the web services.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::core {

inline constexpr std::string_view package_version = "0.8.0";
inline constexpr std::string_view source_revision = "99b6088";
inline constexpr std::string_view package_and_revision = "orvex-99b6088";
inline constexpr std::uint64_t spotify_version = 124200290;

// 8 letters and digits, fixed when the package is built (ORVEX_BUILD_ID).
std::string_view build_id() noexcept;
// "1.2.52.442"
std::string_view spotify_semantic_version() noexcept;

}  // namespace orvex::core
