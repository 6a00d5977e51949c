// The fixed configuration of one session: which client it presents itself as, which device it is,
// an optional proxy and access-point port, a folder for temporary files and an optional autoplay
// override. Plain value, copied into the session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::core {

struct SessionConfig {
    std::string client_id;
    std::string device_id;
    std::optional<std::string> proxy;  // a URL
    std::optional<std::uint16_t> ap_port;
    std::filesystem::path tmp_dir;
    std::optional<bool> autoplay;

    // A new random device id on each call; the client id by exact comparison with "ios" and
    // "android". Reads the random source; never throws but std::bad_alloc.
    static SessionConfig default_for_os(std::string_view os);
    // default_for_os("macos").
    static SessionConfig default_config();
};

// A version 4 UUID in lower-case hyphenated form (36 characters), from the secure random source.
std::string new_device_id();

// The operating system's version: VERSION_ID of /etc/os-release, else of /usr/lib/os-release,
// else "0". Reads files; may block briefly.
std::string os_version();
// The same, from other files (for tests).
std::string os_version_from(const std::filesystem::path& primary, const std::filesystem::path& fallback);

}  // namespace orvex::core
