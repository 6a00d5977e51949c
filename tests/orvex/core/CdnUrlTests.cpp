// CDN URL expiry, read from the forms of query the storage service hands out, judged against a
// virtual wall clock.
#include <gtest/gtest.h>

#include "extended_metadata.pb.h"
#include "orvex/core/src/cdn/CdnUrl.h"
#include "orvex/support/FakeWebSession.h"
#include "orvex/support/TargetLog.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace em = orvex::protocol::extended_metadata;

namespace {

// Builds a storage answer. Setting the file id is what makes the URLs count as expiring; without
// it try_from() does not look for a time in them. The tests below show results 0 and 2 accepted
// and 1 and 3 refused.
em::StorageResolveResponse answer(std::vector<std::string> urls, bool expiring = true, int result = 0) {
    em::StorageResolveResponse r;
    r.set_result(result);
    for (auto& u : urls) r.add_cdnurl(u);
    if (expiring) r.set_fileid("\x01\x02");
    return r;
}


// Puts the same time into each query form and expects an expiry 300 seconds earlier, so that a URL
// is given up before it really ends.
TEST(OrvexCdnUrl, ExpiryByQueryForm) {
    constexpr std::int64_t S = 1'700'000'000;
    const std::string s = std::to_string(S);
    struct Row {
        std::string url;
        std::optional<std::int64_t> expiry;  // seconds since the epoch
        std::string warning;                 // empty: none
    };
    // The number may end at "-", "~", "_" or the end of the URL. A __token__ without exp counts as
    // unknown even though an Expires follows it. The 17-digit number yields no expiry and, unlike
    // the other failures, no warning.
    const Row rows[] = {
        {"https://cdn/a?verify=" + s + "-sig", S - 300, ""},
        {"https://cdn/a?__token__=st=1~exp=" + s + "~acl=x", S - 300, ""},
        {"https://cdn/a?Expires=" + s + "~Sig=x", S - 300, ""},
        {"https://cdn/a?" + s + "_abc", S - 300, ""},
        {"https://cdn/a?verify=" + s, S - 300, ""},
        {"https://cdn/a", std::nullopt, "Unknown CDN URL format: https://cdn/a"},
        {"https://cdn/a?__token__=st=1~acl=x&Expires=" + s, std::nullopt, "Unknown CDN URL format: "},
        {"https://cdn/a?verify=-sig", std::nullopt, "Cannot parse CDN URL expiry timestamp '' from 'https://cdn/a?verify=-sig'"},
        {"https://cdn/a?verify=12a4-sig", std::nullopt, "Cannot parse CDN URL expiry timestamp '12a4' from "},
        {"https://cdn/a?verify=99999999999999999-sig", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // Created anew for each row, so a warning from one row is not counted in the next.
        TargetLog logs({"orvex_core::cdn_url"});
        const auto urls = MaybeExpiringUrls::try_from(answer({row.url}));
        // A URL whose expiry cannot be read is still kept, only without a time.
        ASSERT_EQ(urls.entries().size(), 1u);
        EXPECT_EQ(urls.entries()[0].url, row.url);
        const auto& expiry = urls.entries()[0].expiry;
        // Stops the test on a mismatch, because the next line dereferences both values.
        ASSERT_EQ(expiry.has_value(), row.expiry.has_value());
        if (expiry) EXPECT_EQ(expiry->timestamp_ms(), *row.expiry * 1000);
        if (row.warning.empty()) {
            EXPECT_EQ(logs.text(), "");
        } else {
            EXPECT_EQ(logs.count("[warning] " + row.warning), 1) << logs.text();
        }
    }
    // Without field 4 nothing expires and nothing is logged.
    TargetLog logs({"orvex_core::cdn_url"});
    const auto plain = MaybeExpiringUrls::try_from(answer({"https://cdn/a", "https://cdn/b?verify=1-x"}, false));
    EXPECT_FALSE(plain.entries()[0].expiry || plain.entries()[1].expiry);
    EXPECT_EQ(logs.text(), "");
}

TEST(OrvexCdnUrl, UsableUrlsAndErrors) {
    // 2023-11-15 00:04:00 UTC expires at 23:59 the day before.
    const std::int64_t four_past = 1'700'006'640;
    const auto urls = MaybeExpiringUrls::try_from(
        answer({"https://a/x?verify=" + std::to_string(four_past) + "-s", "https://b/x", "https://c/x?Expires=" +
                                                                                     std::to_string(four_past + 600) + "~z"}));
    // Subtracting five minutes from 00:04 crosses midnight, so the day must change along with the
    // hour.
    const Date first = *urls.entries()[0].expiry;
    EXPECT_EQ(first.day(), 14u);
    EXPECT_EQ(first.hour(), 23u);
    EXPECT_EQ(first.minute(), 59u);
    const CdnUrl cdn(FileId{}, urls);
    struct Row {
        std::int64_t now;
        std::vector<std::string_view> usable;
    };
    // The first URL ends at four_past - 300 and the third at four_past + 300. One second before
    // its end the first is still usable, at that very second it is not. The second has no known
    // expiry and is offered at each of the three times.
    for (const Row& row : {Row{four_past - 301, {"https://a/x?verify=1700006640-s", "https://b/x", "https://c/x?Expires=1700007240~z"}},
                           Row{four_past - 300, {"https://b/x", "https://c/x?Expires=1700007240~z"}},
                           Row{four_past + 600, {"https://b/x"}}}) {
        EXPECT_EQ(cdn.try_get_urls(TestClocks(row.now)), row.usable) << row.now;
    }
    // Turns a thrown Error into a pair that can be compared. The last return stands for no error
    // at all, so a call that wrongly succeeds shows up as a mismatch.
    auto failure = [](auto f) -> std::pair<ErrorKind, std::string> {
        try {
            f();
        } catch (const Error& e) {
            return {e.kind(), e.error()->display()};
        }
        return {ErrorKind::DoNotUse, "none"};
    };
    EXPECT_EQ(failure([] { MaybeExpiringUrls::try_from(answer({"https://a/"}, true, 1)); }),
              std::pair(ErrorKind::Unavailable, std::string("resolved storage is not for CDN")));
    EXPECT_EQ(failure([] { MaybeExpiringUrls::try_from(answer({"https://a/"}, true, 3)); }),
              std::pair(ErrorKind::Unavailable, std::string("resolved storage is not for CDN")));
    EXPECT_NO_THROW(MaybeExpiringUrls::try_from(answer({"https://a/"}, true, 2)));
    EXPECT_EQ(failure([] { CdnUrl(FileId{}, MaybeExpiringUrls::try_from(answer({}))).try_get_urls(); }),
              std::pair(ErrorKind::Unavailable, std::string("no URLs resolved")));
    // Having only expired URLs is a different error from having none, so a caller can tell the two
    // apart.
    const CdnUrl expired(FileId{}, MaybeExpiringUrls::try_from(answer({"https://a/x?verify=100-s"})));
    EXPECT_EQ(failure([&] { expired.try_get_urls(TestClocks(1000)); }),
              std::pair(ErrorKind::DeadlineExceeded, std::string("all URLs expired")));
    // One malformed URL rejects the whole answer, even next to a good one.
    EXPECT_EQ(failure([] { MaybeExpiringUrls::try_from(answer({"https://a/", "not a url"})); }).first,
              ErrorKind::FailedPrecondition);
}

TEST(OrvexCdnUrl, ResolvedThroughTheSession) {
    FakeWebSession session;
    // The two token paths get ready-made replies so that the session can authorize itself; any
    // other path gets a storage answer with one URL that does not expire.
    session.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v3/login") return Bytes{0x0a, 0x03, 0x12, 0x01, 'L'};
        if (r.path == "/v1/clienttoken") return Bytes{0x08, 0x01, 0x12, 0x03, 0x0a, 0x01, 'c'};
        std::string body = answer({"https://cdn/q"}, false).SerializeAsString();
        return Bytes(body.begin(), body.end());
    });
    TargetLog logs({"orvex_core::cdn_url"});
    const CdnUrl cdn = session.run([&]() { return CdnUrl::resolve_for_file(session, FileId{}); });
    EXPECT_EQ(cdn.try_get_urls(), std::vector<std::string_view>{"https://cdn/q"});
    EXPECT_EQ(logs.count("Resolved CDN storage: CdnUrl { file_id: "), 1) << logs.text();
    // The storage request must be the last one seen, and its path carries the default file id as
    // hex zeros.
    EXPECT_TRUE(session.seen().back().path.starts_with("/storage-resolve/files/audio/interactive/0000"));
}

}  // namespace
