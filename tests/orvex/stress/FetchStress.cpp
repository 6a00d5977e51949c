// Streamed audio files under threads: readers that read and seek, a second thread asking with
// fetch_blocking and range_to_end_available, the download task and its range downloads on the
// run time's threads, and everything dropped in the middle of a throttled download, against a
// plain-HTTP CDN fake.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "orvex/playback/FetchFixture.h"

using namespace orvex::test;
using orvex::audio::AudioFile;
using orvex::audio::Range;
using orvex::audio::SeekFrom;

namespace {

class FetchStress : public FetchFixture {};

TEST_F(FetchStress, ReadersControllersAndTheDownloadTask) {
    CdnFake cdn(nullptr);
    const std::string content = pattern_bytes(2 << 20);
    cdn.put("/audio/s", content);
    resolve_to({cdn.url("/audio/s")});
    const auto s = session_with_cache();
    for (int round = 0; round < 3; ++round) {
        cdn.throttle(round == 2 ? 400000 : 0);
        AudioFile file = open(s, file_id(static_cast<char>('\x40' + round)));
        auto controller = file.get_stream_loader_controller();
        controller.set_stream_mode();
        std::atomic<bool> stop{false};
        std::thread asker([&, c = controller] {
            std::mt19937 random(round);
            while (!stop) {
                const std::size_t at = random() % content.size();
                try {
                    c.fetch_blocking(Range{at, 20000});
                } catch (const orvex::core::Error&) {
                }
                (void)c.range_to_end_available();
            }
        });
        std::mt19937 random(round + 10);
        std::string buffer(30000, '\0');
        for (int i = 0; i < (round == 2 ? 20 : 200); ++i) {
            const std::size_t at = random() % content.size();
            try {
                file.seek(static_cast<std::int64_t>(at), SeekFrom::Start);
                const std::size_t n = file.read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
                ASSERT_EQ(buffer.substr(0, n), content.substr(at, n));
            } catch (const orvex::core::Error&) {
                // A wait that timed out; the file stays usable.
            }
        }
        stop = true;
        asker.join();
        // The third round drops the file and its controllers while the download still runs.
    }
    EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
}

}  // namespace
