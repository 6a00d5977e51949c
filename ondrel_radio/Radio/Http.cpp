/*
 * Reads the directory address and time-outs from the environment and gives curl handles their
 * common options. configure and escape both go through globalInit, so either may be a thread's
 * first use of libcurl. IdleWatch keeps its own state for one transfer and is polled with the byte
 * count so far.
 */
#include "ondrel_radio/Radio/Http.h"

#include <cstdlib>
#include <mutex>

namespace radio::Http {

namespace {

// Only a positive number replaces the fallback: "1.5" gives 1500 ms, while "0", "-3" and "abc"
// keep the default.
std::chrono::milliseconds seconds(const char* name, double fallback)
{
    double value = fallback;
    if (const char* text = std::getenv(name)) {
        char* end = nullptr;
        double parsed = std::strtod(text, &end);
        if (end != text && parsed > 0)
            value = parsed;
    }
    return std::chrono::milliseconds(int64_t(value * 1000));
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string directoryBase()
{
    const char* text = std::getenv("ONDREL_RADIO_DIRECTORY");
    std::string base = text && *text ? text : "https://all.api.radio-browser.info/json/";
    // back() needs a non-empty string, which the default address ensures when the variable is
    // unset or empty.
    if (base.back() != '/')
        base += '/';
    return base;
}

std::chrono::milliseconds directoryTimeout() { return seconds("ONDREL_RADIO_DIRECTORY_TIMEOUT", 20); }
std::chrono::milliseconds streamTimeout() { return seconds("ONDREL_RADIO_STREAM_TIMEOUT", 15); }

void configure(CURL* curl)
{
    globalInit();
    // Without this, libcurl may use signals for name lookup time-outs, which don't mix with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("ONDREL_RADIO_CA_FILE"); ca && *ca)
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
}

bool isHttpUrl(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    return (scheme == "http" || scheme == "https") && parsesAsUrl(url);
}

bool parsesAsUrl(const std::string& url)
{
    CURLU* u = curl_url();
    // The flag admits schemes that libcurl can't transfer; a text with no scheme still fails.
    bool ok = u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(u);
    return ok;
}

std::string escape(const std::string& text)
{
    globalInit();
    char* escaped = curl_easy_escape(nullptr, text.data(), int(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

bool IdleWatch::check(curl_off_t received)
{
    auto now = std::chrono::steady_clock::now();
    // Any change in the count restarts the clock. With a limit of 15 s, a transfer stuck at 4096
    // bytes expires at the first check 15 s after the check that first saw 4096.
    if (received != seen) {
        seen = received;
        last = now;
        return false;
    }
    if (now - last >= limit) {
        expired = true;
        return true;
    }
    return false;
}

} // namespace radio::Http
