/*
 * Builds the default session configuration, makes random device ids and finds the operating
 * system's version. default_config goes through default_for_os, which draws a new device id on
 * each call. The version comes from the first of two release files that yields a non-empty
 * VERSION_ID.
 */
#include "orvex/core/src/config/SessionConfig.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace orvex::core {

std::string new_device_id() {
    std::array<unsigned char, 16> b{};
    // RAND_bytes returns 1 on success; any other result throws, so no id is made from the zeroed
    // array.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("RAND_bytes: no random bytes");
    // Only the marked bits are fixed, the rest stay random: 0xab becomes 0x4b here, and 0xff
    // becomes 0xbf in the next step.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

SessionConfig SessionConfig::default_for_os(std::string_view os) {
    SessionConfig config;
    if (os == "ios") config.client_id = "7e2a0d4c91f3b658a4c7e0d2b19f6a34";
    else if (os == "android") config.client_id = "1d6b3e8f04a2c97e5f0b8a13d6c2e947";
    else config.client_id = "c3f19e5a2d7b4086e1a9f0c47b3d2e18";
    config.device_id = new_device_id();
    std::error_code ec;
    // The error_code form reports a missing temporary folder without throwing, so /tmp can take
    // its place.
    config.tmp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) config.tmp_dir = "/tmp";
    return config;
}

SessionConfig SessionConfig::default_config() { return default_for_os("macos"); }

namespace {

// VERSION_ID=12 or VERSION_ID="12"; empty when the file or the key is missing.
std::string read_version_id(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches at the start of the line only, so a longer key that merely
        // ends in VERSION_ID is passed over. The 11 below is the length of "VERSION_ID=".
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        // The size test keeps a lone quote, which is both front and back, from being taken for a
        // pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

std::string os_version_from(const std::filesystem::path& primary, const std::filesystem::path& fallback) {
    // An empty value counts as missing, so VERSION_ID="" in the first file still leads to the
    // second.
    if (std::string v = read_version_id(primary); !v.empty()) return v;
    if (std::string v = read_version_id(fallback); !v.empty()) return v;
    return "0";
}

std::string os_version() { return os_version_from("/etc/os-release", "/usr/lib/os-release"); }

}  // namespace orvex::core
