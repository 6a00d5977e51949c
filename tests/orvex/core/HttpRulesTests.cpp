// The HTTP client's own rules: the User-Agent, the per-domain rate limit on virtual time, the
// status table and the service's wait hints.
#include <gtest/gtest.h>

#include "orvex/core/src/http/HttpClientError.h"
#include "orvex/core/src/http/RateLimiter.h"
#include "orvex/core/src/http/RetryAfter.h"

using namespace orvex::core;
using namespace std::chrono_literals;

namespace {

class FixedClocks final : public Clocks {
public:
    explicit FixedClocks(std::chrono::system_clock::time_point wall) : wall_(wall) {}
    std::chrono::steady_clock::time_point monotonic_now() const override { return {}; }
    std::chrono::system_clock::time_point wall_now() const override { return wall_; }

private:
    std::chrono::system_clock::time_point wall_;
};

TEST(HttpRules, UserAgent) {
    EXPECT_EQ(user_agent(), "Spotify/124200290 OSX/0 (orvex-99b6088)");
    EXPECT_EQ(checked_user_agent("a\tb"), "a\tb");
    EXPECT_EQ(checked_user_agent("a\nb"), "Spotify/124200290 Linux/0 (orvex)");
    EXPECT_EQ(checked_user_agent("a\x7f"), "Spotify/124200290 Linux/0 (orvex)");
}

TEST(HttpRules, RateLimitPerDomainOnVirtualTime) {
    VirtualTimer timer;
    RateLimiter limiter(timer);
    for (int i = 0; i < 300; ++i) ASSERT_NO_THROW(limiter.acquire("bc")) << i;
    try {
        limiter.acquire("bc");
        FAIL() << "301st request passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ResourceExhausted);
        EXPECT_EQ(e.error()->display(), "rate limited for at least another 0 seconds");
    }
    // A refusal takes no cell: the next one passes exactly one interval later, not two.
    EXPECT_EQ(limiter.check("bc"), std::optional<Timer::clock::duration>(100ms));
    EXPECT_NO_THROW(limiter.acquire("other"));
    timer.advance(99ms);
    EXPECT_TRUE(limiter.check("bc"));
    timer.advance(1ms);
    EXPECT_FALSE(limiter.check("bc"));
    EXPECT_TRUE(limiter.check("bc"));
    // Idle for the whole tolerance, the full burst is back.
    timer.advance(30s);
    for (int i = 0; i < 300; ++i) ASSERT_FALSE(limiter.check("bc")) << i;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*limiter.check("bc") + 5s).count(), 5);
}

TEST(HttpRules, RateLimitKeys) {
    EXPECT_EQ(rate_limit_key("a.b.c"), "bc");
    EXPECT_EQ(rate_limit_key("d.b.c"), "bc");
    EXPECT_EQ(rate_limit_key("spclient.wg.spotify.com"), "spotifycom");
    EXPECT_EQ(rate_limit_key("localhost"), "localhost");
    EXPECT_EQ(rate_limit_key("b.c"), "bc");
    EXPECT_EQ(rate_limit_key(""), "");
}

TEST(HttpRules, StatusTable) {
    const std::vector<std::pair<std::vector<std::uint16_t>, ErrorKind>> table = {
        {{301, 307, 308, 404, 410}, ErrorKind::NotFound},
        {{400, 405, 406, 411, 413, 414, 415, 431, 505}, ErrorKind::InvalidArgument},
        {{401, 407, 511}, ErrorKind::Unauthenticated},
        {{402, 403}, ErrorKind::PermissionDenied},
        {{408, 504}, ErrorKind::DeadlineExceeded},
        {{412, 417, 428}, ErrorKind::FailedPrecondition},
        {{416}, ErrorKind::OutOfRange},
        {{421, 451, 500, 503}, ErrorKind::Unavailable},
        {{429}, ErrorKind::ResourceExhausted},
        {{501}, ErrorKind::Unimplemented},
        {{302, 409, 502, 200, 299, 599}, ErrorKind::Unknown},
    };
    for (const auto& [statuses, kind] : table) {
        for (auto status : statuses) {
            EXPECT_EQ(Error(HttpClientError(status)).kind(), kind) << status;
        }
    }
    const Error not_found(HttpClientError(404));
    EXPECT_EQ(not_found.error()->display(), "Response status code: 404 Not Found");
    EXPECT_EQ(HttpClientError(299).display(), "Response status code: 299 <unknown status code>");
    EXPECT_EQ(HttpClientError(407).display(), "Response status code: 407 Proxy Authentication Required");
}

TEST(HttpRules, RetryAfterHints) {
    const auto now = std::chrono::system_clock::time_point(1'700'000'000'000ms);
    const FixedClocks clocks(now);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<Headers, std::optional<std::chrono::milliseconds>>> table = {
        {{{"Retry-After", "3"}}, 3000ms},
        {{{"retry-after", "+10"}}, 10000ms},
        {{{"Retry-After", "11"}}, std::nullopt},
        {{{"Retry-After", "-1"}}, std::nullopt},
        {{{"Retry-After", "3 "}}, std::nullopt},
        {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
        {{{"Retry-After", "99999999999999999999"}}, std::nullopt},
        // Only the first present header is read, even when it is unusable.
        {{{"Retry-After", "1"}, {"X-RateLimit-Next", "soon"}}, std::nullopt},
        {{{"Retry-After", "1"}, {"Fastly-RateLimit-Reset", "1700000002000"}}, 2000ms},
        {{{"Fastly-RateLimit-Reset", "1699999999000"}}, std::nullopt},
        {{{"Fastly-RateLimit-Reset", "-9223372036854775808"}}, std::nullopt},
        {{{"X-RateLimit-Next", "2023-11-14T22:13:25Z"}}, 5000ms},
        {{{"X-RateLimit-Next", "2023-11-14T22:13:25Z\x01"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [fields, expected] : table) {
        HttpHeaders headers;
        for (const auto& [name, value] : fields) headers.add(name, value);
        EXPECT_EQ(get_retry_after(headers, clocks), expected) << (fields.empty() ? "" : fields.front().second);
    }
}

}  // namespace
