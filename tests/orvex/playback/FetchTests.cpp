// Audio files streamed from the CDN fake (and nginx) through a real Session: opening, the blocking
// reader, the controller, the download task's range requests and their failures, completion into
// the cache, and the Content-Range reading of the first answer.
#include <gtest/gtest.h>

#include <thread>

#include "orvex/audio/src/fetch/AudioFileError.h"
#include "orvex/audio/src/fetch/Receive.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/support/Nginx.h"
#include "orvex/support/TargetLog.h"

using namespace orvex::test;
using orvex::audio::AudioFile;
using orvex::audio::Range;
using orvex::audio::SeekFrom;
using orvex::core::ErrorKind;
using Answer = CdnFake::Answer;

namespace {

const std::vector<std::string> fetch_targets{"orvex_audio::fetch", "orvex_audio::fetch::receive", "orvex_core::cdn_url"};

class Fetch : public FetchFixture {
protected:
    Fetch() { cdn.put("/audio/a", content); }
    std::size_t requests() const { return cdn.seen().size(); }

    const std::string content = pattern_bytes(1 << 20);
    CdnFake cdn{ca};
};

std::span<std::uint8_t> span_of(std::string& s) { return std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size()); }

TEST_F(Fetch, OpeningTriesTheUrlsInTurnAndNeverLogsTheirSignature) {
    TargetLog logs(fetch_targets);
    cdn.script({Answer::NotFound});
    resolve_to({cdn.url("/audio/a"), cdn.url("/audio/a"), cdn.url("/audio/third")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x11'));
    EXPECT_FALSE(file.is_cached());
    EXPECT_EQ(spclient_requests("/storage-resolve/files/audio/interactive/" + std::string(40, '1')).size(), 1u);
    EXPECT_EQ(logs.count("returned 404 Not Found (expected 206 Partial Content), trying next"), 1) << logs.text();
    EXPECT_EQ(logs.count("?\u2026 returned 404"), 1) << logs.text();
    // The first answer came from the second URL: the third path was never asked for.
    for (const auto& seen : cdn.seen()) EXPECT_EQ(seen.path, "/audio/a");
    EXPECT_EQ(cdn.ranges(), (std::vector<std::string>{"bytes=0-65535", "bytes=0-65535"}));

    // Present bytes come at once, only the contiguous part (once the first answer's body is in).
    const auto controller = file.get_stream_loader_controller();
    ASSERT_TRUE(eventually([&] { return controller.range_available(Range{0, 65536}); }));
    std::string buffer(100000, '\0');
    EXPECT_EQ(file.read(span_of(buffer)), 65536u);
    EXPECT_EQ(buffer.substr(0, 65536), content.substr(0, 65536));
    // The rest of that read was asked for, at least 64 KiB of it.
    ASSERT_TRUE(eventually([&] { return cdn.ranges().size() == 3u; }));
    EXPECT_EQ(cdn.ranges()[2], "bytes=65536-131071");
    // A read at the end, or of nothing, returns 0 and asks for nothing.
    const auto before = requests();
    EXPECT_EQ(file.read(std::span<std::uint8_t>()), 0u);
    file.seek(0, SeekFrom::End);
    EXPECT_EQ(file.read(span_of(buffer)), 0u);
    // A random-access read asks for at least 64 KiB, from the position.
    EXPECT_EQ(read_at(file, 300000, 4096), content.substr(300000, 4096));
    ASSERT_GT(requests(), before);
    EXPECT_EQ(cdn.ranges()[before], "bytes=300000-365535");
    const std::string text = logs.text();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("Resolved CDN storage"), std::string::npos) << text;
    EXPECT_NE(text.find("Streaming from https://localhost:"), std::string::npos) << text;
}

TEST_F(Fetch, StreamModeAsksForReadAheadAndTheControllerWaits) {
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x12'));
    auto controller = file.get_stream_loader_controller();
    EXPECT_EQ(controller.len(), content.size());
    EXPECT_FALSE(controller.range_to_end_available());
    controller.set_stream_mode();
    const auto before = requests();
    // 4096 bytes at p ask for p .. p + 4096 + 5 s at 40960 bytes per second.
    EXPECT_EQ(read_at(file, 500000, 4096), content.substr(500000, 4096));
    ASSERT_GT(requests(), before);
    EXPECT_EQ(cdn.ranges()[before], "bytes=500000-708895");
    // A seek to the current position does nothing; one to a missing part keeps stream mode.
    EXPECT_EQ(file.seek(0, SeekFrom::Current), 504096u);
    file.seek(900000, SeekFrom::Start);
    EXPECT_TRUE(controller.is_stream_mode());
    // fetch_blocking past the end returns at once; one reaching past it waits only to the end.
    controller.fetch_blocking(Range{content.size() + 10, 100});
    controller.fetch_blocking(Range{content.size() - 1000, 5000});
    EXPECT_TRUE(controller.range_available(Range{content.size() - 1000, 1000}));
    controller.fetch_next_and_wait(1 << 20, 1 << 20);
    EXPECT_TRUE(controller.range_to_end_available());
    EXPECT_EQ(read_at(file, 900000, content.size() - 900000), content.substr(900000));
}

TEST_F(Fetch, AStalledDownloadTimesTheReaderOutAndTheFileStaysUsable) {
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x13'));
    cdn.script({Answer::Stall});
    file.seek(600000, SeekFrom::Start);
    std::string buffer(4096, '\0');
    const auto start = std::chrono::steady_clock::now();
    try {
        file.read(span_of(buffer));
        ADD_FAILURE() << "the read did not time out";
    } catch (const orvex::core::Error& e) {
        const auto* io = e.find<orvex::core::IoError>();
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->category(), orvex::core::IoCategory::TimedOut);
        EXPECT_NE(e.display().find("wait timeout exceeded"), std::string::npos) << e.display();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, short_wait);
    cdn.release();
    EXPECT_EQ(file.read(span_of(buffer)), 4096u);
    EXPECT_EQ(buffer, content.substr(600000, 4096));
}

TEST_F(Fetch, FailedRangesAreLoggedGivenUpAndAskedAgain) {
    TargetLog logs(fetch_targets);
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x14'));
    auto controller = file.get_stream_loader_controller();

    // 404: one error line, the range given up; a blocked fetch_blocking asks again.
    cdn.script({Answer::NotFound});
    controller.fetch_blocking(Range{65536, 65536});
    EXPECT_EQ(logs.count("Streamer error requesting range 65536 +65536: Error { kind: FailedPrecondition, error: StatusCode(404) }"), 1)
        << logs.text();
    EXPECT_EQ(cdn.ranges()[1], "bytes=65536-131071");
    EXPECT_EQ(cdn.ranges()[2], "bytes=65536-131071");

    // A short body: its bytes are written, the tail is asked again.
    const auto short_at = requests();
    cdn.script({Answer::Short});
    controller.fetch_blocking(Range{131072, 65536});
    EXPECT_EQ(logs.count("did not expect body to contain 32768 bytes"), 1) << logs.text();
    EXPECT_EQ(cdn.ranges()[short_at + 1], "bytes=163840-196607");

    // A reset mid-body, a longer body, a Content-Range for another start: nothing wrong is kept.
    for (Answer how : {Answer::Reset, Answer::Long, Answer::Shifted}) {
        const std::size_t at = 196608 + 65536 * static_cast<std::size_t>(how == Answer::Long ? 2 : how == Answer::Shifted ? 4 : 0);
        cdn.script({how});
        controller.fetch_blocking(Range{at, 65536});
        EXPECT_EQ(read_at(file, at, 65536), content.substr(at, 65536));
    }
    EXPECT_GE(logs.count("did not expect body to contain"), 2) << logs.text();
    EXPECT_EQ(logs.count("does not start at"), 1) << logs.text();
    // Nothing was written past the asked ranges: the whole file reads back as it is.
    controller.fetch_blocking(Range{0, content.size()});
    EXPECT_EQ(read_at(file, 0, content.size()), content);
}

TEST_F(Fetch, AnEndlessBodyIsCutAtTheRange) {
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x15'));
    auto controller = file.get_stream_loader_controller();
    cdn.script({Answer::Endless});
    // The endless body is refused after one byte too many: the range is given up and asked again.
    controller.fetch_blocking(Range{65536, 65536});
    EXPECT_EQ(read_at(file, 65536, 65536), content.substr(65536, 65536));
}

TEST_F(Fetch, RateLimitingHoldsTheSlotOnTheRunTimesClock) {
    TargetLog logs(fetch_targets);
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    AudioFile file = open(s, file_id('\x16'));
    auto controller = file.get_stream_loader_controller();
    // A hint over the reader's wait (3 s in this binary) is cut to it.
    for (const auto& [hint, slept] : {std::pair("2", 2), std::pair("5", 3)}) {
        cdn.retry_after(hint);
        cdn.script({Answer::TooMany});
        const auto before = requests();
        std::thread reader([&, at = 65536 * static_cast<std::size_t>(slept)] {
            try {
                controller.fetch_blocking(Range{at, 1000});
            } catch (const orvex::core::Error& e) {
                ADD_FAILURE() << e.display();
            }
        });
        ASSERT_TRUE(eventually([&] { return logs.count("Rate limiting, retrying in " + std::to_string(slept) + " seconds...") == 1; }))
            << logs.text();
        // The run time's clock moves in steps; the range goes out again only once the wait is over.
        std::chrono::milliseconds advanced{0};
        while (requests() < before + 2 && advanced < std::chrono::seconds(20)) {
            EXPECT_EQ(requests(), before + 1);
            timer->advance(std::chrono::milliseconds(100));
            advanced += std::chrono::milliseconds(100);
            eventually([&] { return requests() >= before + 2; }, std::chrono::milliseconds(20));
        }
        reader.join();
        EXPECT_GE(advanced, std::chrono::seconds(slept) - std::chrono::milliseconds(100));
        EXPECT_LT(advanced, std::chrono::seconds(slept + 2));
        EXPECT_EQ(requests(), before + 2);
    }
    // A hint of a day is no usable hint at all: the range is given up at once.
    cdn.retry_after("86400");
    cdn.script({Answer::TooMany});
    controller.fetch_blocking(Range{65536 * 5, 1000});
    EXPECT_EQ(logs.count("Rate limiting"), 2);
}

TEST_F(Fetch, EstimatesFollowTheMeasurements) {
    TargetLog logs(fetch_targets);
    const auto s = make();
    auto shared = std::make_shared<orvex::audio::AudioFileShared>("https://x/", 1000, 40960);
    auto [data, unused] = orvex::core::make_channel<orvex::audio::ReceivedData>();
    orvex::audio::AudioFileFetch fetch(s, shared, {}, data, {});
    using orvex::audio::received::ResponseTimeSample;
    using orvex::audio::received::ThroughputSample;
    for (const auto& [ms, estimate] : std::vector<std::pair<int, int>>{{100, 100}, {300, 200}, {200, 200}, {900, 300}, {3000, 900}}) {
        fetch.handle_file_data(ResponseTimeSample{std::chrono::milliseconds(ms)});
        EXPECT_EQ(shared->ping_estimate_ms.load(), static_cast<std::size_t>(estimate)) << ms;
    }
    EXPECT_EQ(logs.count("Time to first byte 3000 ms exceeds maximum 1500, setting to maximum"), 1) << logs.text();
    fetch.handle_file_data(ThroughputSample{5000});
    EXPECT_EQ(shared->throughput(), 8192u);
    fetch.handle_file_data(ThroughputSample{20000});
    EXPECT_EQ(shared->throughput(), 14096u);
    EXPECT_EQ(logs.count("Throughput 5 kbps lower than minimum 8, setting to minimum"), 1) << logs.text();
}

TEST_F(Fetch, TheFirstAnswersContentRange) {
    resolve_to({cdn.url("/audio/a"), cdn.url("/audio/a")});
    const auto s = session_with_cache();
    struct Case {
        std::optional<std::string> value;
        ErrorKind kind;  // Unknown: opens
    };
    const std::vector<Case> cases{
        {"bytes 0-65535/1048576", ErrorKind::Unknown},
        {"bytes 0-+65535/+1048576", ErrorKind::Unknown},
        {"bytes 0-65535", ErrorKind::FailedPrecondition},
        {std::nullopt, ErrorKind::Unavailable},
        {"bytes 500-999/1000", ErrorKind::FailedPrecondition},
        {"bytes 0-999/500", ErrorKind::FailedPrecondition},
        {"bytes 0-18446744073709551615/1048576", ErrorKind::FailedPrecondition},
    };
    for (const auto& c : cases) {
        cdn.custom_range(c.value);
        cdn.script({Answer::Custom});
        const auto before = requests();
        ErrorKind kind = ErrorKind::Unknown;
        const std::string failure = open_failure(s, file_id('\x17'), &kind);
        EXPECT_EQ(kind, c.kind) << c.value.value_or("(none)") << ": " << failure;
        // One request: a failing answer ends the open, the second URL is not tried.
        EXPECT_EQ(requests(), before + 1) << c.value.value_or("(none)");
        if (c.kind != ErrorKind::Unknown) EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
    }
}

TEST(FetchContentRange, ValuesThatDoNotRead) {
    EXPECT_EQ(orvex::audio::parse_content_range("bytes 0-+65535/+1048576").size, 1048576u);
    for (const std::string value : {std::string("bytes 0-65535/10\x01" "48576"), std::string("bytes 0-65535"),
                                    std::string("bytes 0-x/10"), std::string("bytes 0-1/"), std::string("items 0-1/2"),
                                    std::string("bytes 0-1/99999999999999999999")}) {
        try {
            orvex::audio::parse_content_range(value);
            ADD_FAILURE() << value;
        } catch (const orvex::core::Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition) << value;
        }
    }
}

TEST_F(Fetch, UrlsThatFailOrExpire) {
    TargetLog logs(fetch_targets);
    const auto s = session_with_cache();
    // Silent for ten seconds of the run time's clock, then the next; three failures end it.
    cdn.script({Answer::Silent, Answer::NotFound, Answer::NotFound});
    resolve_to({cdn.url("/audio/a"), cdn.url("/audio/a"), cdn.url("/audio/a")});
    std::thread opener([&] {
        ErrorKind kind{};
        EXPECT_EQ(open_failure(s, file_id('\x18'), &kind), "Service unavailable { 3 URLs failed, none left to try }");
        EXPECT_EQ(kind, ErrorKind::Unavailable);
    });
    ASSERT_TRUE(eventually([&] { return requests() == 1 && timer->sleepers() > 0; }));
    timer->advance(std::chrono::seconds(10));
    opener.join();
    cdn.release();
    EXPECT_EQ(logs.count("failed with error Error { kind: DeadlineExceeded, error: WaitTimeout }, trying next"), 1) << logs.text();

    // Only expired URLs, or none: the error of the URL list, and no range request.
    const auto before = requests();
    resolve_to({cdn.url("/audio/a") + "&verify=100-x"}, true);
    ErrorKind kind{};
    EXPECT_EQ(open_failure(s, file_id('\x19'), &kind), "Deadline expired before operation could complete { all URLs expired }");
    resolve_to({}, true);
    EXPECT_EQ(open_failure(s, file_id('\x19'), &kind), "Service unavailable { no URLs resolved }");
    EXPECT_EQ(requests(), before);
}

TEST_F(Fetch, AbandonedDownloadsLeaveNothingAndCacheFailuresOnlyLog) {
    resolve_to({cdn.url("/audio/a")});
    const auto s = session_with_cache();
    cdn.throttle(200000);
    {
        AudioFile file = open(s, file_id('\x1a'));
        auto controller = file.get_stream_loader_controller();
        controller.set_stream_mode();
        std::string buffer(1000, '\0');
        file.read(span_of(buffer));
    }
    // The task ends, the temporary file goes, nothing is cached.
    EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
    EXPECT_FALSE(std::filesystem::exists(cached_path(file_id('\x1a'))));
    cdn.throttle(0);

    // A plain file where the cache's folder must go: the error is logged, reading goes on.
    TargetLog logs(fetch_targets);
    std::filesystem::create_directories(root / "cache");
    std::ofstream(root / "cache" / "ab") << "in the way";
    const auto id = file_id('\xab');
    AudioFile file = open(s, id);
    auto controller = file.get_stream_loader_controller();
    controller.fetch_blocking(Range{0, content.size()});
    EXPECT_EQ(read_at(file, 0, content.size()), content);
    EXPECT_TRUE(eventually([&] { return logs.count("Error caching file " + id.to_base16() + " to ") == 1; })) << logs.text();
    EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
}

TEST_F(Fetch, ACompleteDownloadFromNginxIsCachedAndOpensFromTheCache) {
    Nginx nginx(*ca, "100k");
    const std::string small = pattern_bytes(1000, 11);
    nginx.put("small", small);
    resolve_to({nginx.url("/small?hmac=s3cr3t")});
    TargetLog logs(fetch_targets);
    const auto s = session_with_cache();
    const auto id = file_id('\x1b');
    {
        AudioFile file = open(s, id);
        EXPECT_EQ(file.get_stream_loader_controller().len(), 1000u);
        EXPECT_EQ(read_at(file, 0, 1000), small);
    }
    ASSERT_TRUE(eventually([&] { return logs.count("File " + id.to_base16() + " cached to ") == 1; })) << logs.text();
    EXPECT_EQ(logs.count("Downloading file " + id.to_base16() + " complete"), 1);
    EXPECT_EQ(slurp(cached_path(id)), small);
    EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
    EXPECT_EQ(nginx.requests().size(), 1u);

    AudioFile again = open(s, id);
    EXPECT_TRUE(again.is_cached());
    EXPECT_EQ(logs.count("File " + id.to_base16() + " already in cache"), 1);
    auto controller = again.get_stream_loader_controller();
    EXPECT_EQ(controller.len(), 1000u);
    EXPECT_TRUE(controller.range_to_end_available());
    controller.fetch_next_and_wait(100, 100);
    EXPECT_EQ(read_at(again, 0, 1000), small);
    EXPECT_EQ(nginx.requests().size(), 1u);
    EXPECT_EQ(logs.text().find("s3cr3t"), std::string::npos);
}

}  // namespace
