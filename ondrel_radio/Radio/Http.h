// Settings read from the environment and the parts of libcurl that the directory and the streams share.
#pragma once

#include <chrono>
#include <string>
#include <curl/curl.h>

namespace radio::Http {

inline constexpr const char* userAgent = "Ondrel-Radio/0.1";

// The directory's base URL ("ONDREL_RADIO_DIRECTORY"), ending with "/".
std::string directoryBase();
// Idle time-outs: at most this long for the connection and without a byte.
std::chrono::milliseconds directoryTimeout(); // "ONDREL_RADIO_DIRECTORY_TIMEOUT" seconds, else 20 s
std::chrono::milliseconds streamTimeout();    // "ONDREL_RADIO_STREAM_TIMEOUT" seconds, else 15 s

// Sets what every request shares: http and https only (redirects too), the user agent, verified TLS
// with "ONDREL_RADIO_CA_FILE" as the CA bundle when set, no signals.
void configure(CURL* curl);

// True when the text is an absolute http or https URL (scheme in lower case).
bool isHttpUrl(const std::string& url);
// True when libcurl parses the text as a URL of any scheme.
bool parsesAsUrl(const std::string& url);

// Percent-encodes a text for a query value or one path segment.
std::string escape(const std::string& text);

// Tracks bytes that arrive so a progress callback can end a transfer that stays idle too long.
struct IdleWatch {
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    curl_off_t seen = 0;
    bool expired = false;
    // Returns true when the transfer should end now.
    bool check(curl_off_t received);
};

} // namespace radio::Http
