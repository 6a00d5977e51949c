// The Spotify plugin's shared library state under threads: listings of the user's collection
// (which replace the liked set), listings of long playlists (which remember their track lists),
// likes and unlikes (which edit the liked set), liked-set refreshes and the player-event forwarder
// (which sets the current track, reads its liked state and starts lyrics tasks) all run at once on
// the run time's threads against the loopback web services, while two more threads read the
// liked set, the context lists and the current track. Every event line that comes out is one whole
// JSON object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ondrel_spotify/src/library/Collection.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/support/OrvexTestSupport.h"
#include "ondrel_spotify/LibrarySupport.h"

namespace ondrel_spotify::test {
namespace {

using nlohmann::json;
namespace core = orvex::core;
namespace ev = orvex::playback::event;
using namespace std::chrono_literals;

std::string track_of(unsigned n) {
    return "spotify:track:" +
           core::SpotifyId::from_raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(gid(n).data()), 16)).to_base62();
}
std::vector<std::string> tracks_of(unsigned from, unsigned count) {
    std::vector<std::string> out;
    for (unsigned i = from; i < from + count; ++i) out.push_back(track_of(i));
    return out;
}

class SpotifyLibraryStress : public SpotifyLibrary {
protected:
    SpotifyLibraryStress() {
        const std::string collection = collection_uri("user-name");
        // The collection: 100 tracks, then 50 more on a next page; each playlist the same shape.
        route("/context-resolve/v1/", [collection](const Seen& s) {
            const std::string uri = s.path.substr(std::string("/context-resolve/v1/").size());
            const unsigned base = uri == collection ? 0 : 1000 + 200 * static_cast<unsigned>(uri.back() - '0');
            return ok(context_json({{tracks_of(base, 100), "/next-page/" + std::to_string(base)}}));
        });
        route("/next-page/", [](const Seen& s) {
            const unsigned base = static_cast<unsigned>(std::stoul(s.path.substr(std::string("/next-page/").size())));
            return ok(page_json(tracks_of(base + 100, 50), ""));
        });
        route(orvex::test::metadata_path, [](const Seen& s) {
            std::vector<std::pair<std::string, std::optional<std::string>>> entries;
            for (const auto& e : entities_asked(s.body)) entries.push_back({e.uri, track_record(1, "T", "A", {"X"}, 1, 1000)});
            return ok(metadata_reply(entries));
        });
        route("/collection/v2/paging", [](const Seen&) {
            std::vector<std::pair<std::string, bool>> entries;
            for (const auto& uri : tracks_of(0, 120)) entries.push_back({uri, false});
            return ok(collection_page(entries, std::nullopt));
        });
        route("/collection/v2/write", [](const Seen&) { return ok(""); });
        route("/color-lyrics/v2/track/", [](const Seen&) {
            return ok(R"({"lyrics":{"syncType":"LINE_SYNCED","lines":[{"startTimeMs":"1500","words":"la"}]}})");
        });
    }
};

TEST_F(SpotifyLibraryStress, ListingsLikesAndTheForwarderShareTheirStateSafely) {
    constexpr std::size_t track_changes = 60;
    std::atomic<bool> stop{false};
    // The event pipe is drained all along (a full pipe would hold every writer).
    std::vector<std::string> lines;
    std::thread drain([&] {
        while (!stop.load()) {
            for (auto& l : events()) lines.push_back(std::move(l));
            std::this_thread::sleep_for(2ms);
        }
    });
    // Readers of the shared state.
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&, t] {
            for (unsigned i = 0; !stop.load(); ++i) {
                (void)state.liked_tracks.state(track_of(i % 300));
                (void)state.liked_tracks.loaded();
                (void)state.context_tracks.find("spotify:playlist:p" + std::to_string((i + t) % 4));
                (void)state.context_tracks.contains(collection_uri("user-name"));
                (void)state.current_track.get();
                ++reads;
                std::this_thread::yield();
            }
        });
    }

    auto [event_tx, event_rx] = core::make_channel<orvex::playback::PlayerEvent>();
    auto forwarded = std::make_shared<core::Receiver<orvex::playback::PlayerEvent>>(std::move(event_rx));
    std::vector<core::JoinHandle<void>> tasks;
    tasks.push_back(runtime.spawn([&, forwarded]() -> boost::asio::awaitable<void> {
        co_await forward_player_events(std::move(*forwarded), state, *session, runtime);
    }));
    for (int round = 0; round < 4; ++round) {
        tasks.push_back(runtime.spawn([&]() { return run_browse(*session, state, collection_uri("user-name")); }));
        tasks.push_back(runtime.spawn([&, round]() {
            return run_browse(*session, state, std::string("spotify:playlist:p") + std::to_string(round));
        }));
        tasks.push_back(runtime.spawn([&, round]() { return set_liked(*session, state, tracks_of(100 * round, 130), round % 2 == 0); }));
        tasks.push_back(runtime.spawn([&]() { return report_current_liked(*session, state); }));
    }
    // The player's side: track changes, plays and pauses while the tasks run.
    std::thread player([&, tx = std::move(event_tx)]() mutable {
        for (unsigned i = 0; i < track_changes; ++i) {
            orvex::metadata::AudioItem item;
            item.uri = track_of(i % 160);
            item.name = "N";
            tx.send({ev::TrackItemChanged{item}});
            tx.send({ev::Playing{i, core::SpotifyUri::Track{}, i}});
            if (i % 3 == 0) tx.send({ev::Paused{i, core::SpotifyUri::Track{}, i}});
            std::this_thread::sleep_for(1ms);
        }
    });
    player.join();  // the sender is dropped with the thread's closure: the forwarder ends

    for (auto& task : tasks) EXPECT_TRUE(orvex::test::eventually([&] { return task.is_finished(); }, 120s));
    stop = true;
    drain.join();
    for (auto& r : readers) r.join();
    // The lyrics tasks that the forwarder started answer one event each.
    const auto count = [&](const std::string& name) {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return json::parse(l).at("event") == name;  // one whole object per line
        }));
    };
    EXPECT_TRUE(orvex::test::eventually([&] {
        for (auto& l : events()) lines.push_back(std::move(l));
        return count("lyrics") == track_changes;
    }, 60s)) << count("lyrics");

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(count("items"), 8u);
    // Each like answers once; the liked reports answer only when the current track is known.
    EXPECT_GE(count("liked"), 4u);
    // Every listing of the collection and of a playlist remembered its long list whole.
    for (int p = 0; p < 4; ++p) {
        const auto entry = state.context_tracks.find("spotify:playlist:p" + std::to_string(p));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->uris.size(), 150u);
    }
    EXPECT_TRUE(state.liked_tracks.loaded());
}

}  // namespace
}  // namespace ondrel_spotify::test
