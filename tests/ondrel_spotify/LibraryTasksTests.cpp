// The library tasks that answer commands and follow the player: likes, lyrics, the account name,
// player-event forwarding, the catalogue folders and artist pages, and the play and open
// follow-ups with a Spirc handle over a channel the test reads.
#include <gtest/gtest.h>

#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Catalogue.h"
#include "ondrel_spotify/src/library/Items.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "ondrel_spotify/src/main/StartUp.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/support/TargetLog.h"
#include "tests/ondrel_spotify/LibrarySupport.h"

namespace ondrel_spotify::test {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;
namespace core = orvex::core;
namespace ev = orvex::playback::event;
namespace sc = orvex::connect::spirc_command;

// The (uri, added_at or removed) items of a collection write body, and its user name and set.
struct Write {
    std::string username, set;
    std::vector<std::pair<std::string, std::string>> items;  // uri, "added <n>" or "removed"
};
// Rebuilds a write body from its fields: user name, set name, then one pair per item. The state
// text is appended per field found, so an item carrying both a time and a removal flag reads like
// "added 5removed" and fails an equality check, and an item with neither reads as an empty string.
Write read_write(const std::string& body) {
    Write w;
    w.username = orvex::test::bytes_at(body, {1});
    w.set = orvex::test::bytes_at(body, {2});
    for (const auto& f : orvex::test::fields_of(body, 3)) {
        const auto fields = orvex::test::decode_raw(f.bytes);
        std::string what;
        for (const auto& g : fields) {
            if (g.number == 2) what += "added " + std::to_string(g.value);
            if (g.number == 3) what += g.value ? "removed" : "kept";
        }
        w.items.push_back({orvex::test::bytes_at(f.bytes, {1}), what});
    }
    return w;
}

class SpotifyLikes : public SpotifyLibrary {
protected:
    // The lambda holds the ids and the flag by reference, which works because go() returns only
    // after the task has ended. Starting the task without waiting would leave both references
    // dangling.
    void like(V ids, bool liked) {
        go([&]() -> boost::asio::awaitable<void> { co_await set_liked(*session, state, ids, liked); });
    }
};

// Covers how a like is split, what is filtered out, and that the local set follows the writes. 251
// ids go in, 250 of them tracks, so the expected chunk sizes are 100, 100 and 50.
TEST_F(SpotifyLikes, WritesGoInChunksOfAHundredWithOneTime) {
    route("/collection/v2/write", [](const Seen&) { return ok(""); });
    // Puts the set in the loaded state with nothing in it. The tracks then count as known and not
    // yet liked, so each one needs a write.
    state.liked_tracks.replace({}, true);
    V ids = numbered("spotify:track:t", 0, 250);
    // The album sits inside the first hundred on purpose. The running index below still has to
    // meet t0 to t249 without a gap, so the album must be dropped before chunking; dropping it
    // afterwards would leave 99 tracks in the first chunk.
    ids.insert(ids.begin() + 5, "spotify:album:not-a-track");
    like(ids, true);
    const auto writes = seen("/collection/v2/write");
    ASSERT_EQ(writes.size(), 3u);
    std::set<std::string> times;
    std::size_t next = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i].method, "POST");
        EXPECT_EQ(writes[i].content_type, "application/vnd.collection-v2.spotify.proto");
        const Write w = read_write(writes[i].body);
        EXPECT_EQ(w.username, "user-name");
        EXPECT_EQ(w.set, "collection");
        EXPECT_EQ(w.items.size(), (std::vector<std::size_t>{100, 100, 50})[i]);
        for (const auto& [uri, what] : w.items) {
            EXPECT_EQ(uri, "spotify:track:t" + std::to_string(next++));
            // A set keeps one copy of each distinct text, so a size of one after the loop proves
            // that all 250 items in all three requests carry the same added time.
            times.insert(what);
        }
    }
    ASSERT_EQ(times.size(), 1u);
    // The exact time depends on the clock, so only the start of the text is compared. That still
    // rules out a zero time and a removal.
    EXPECT_TRUE(times.begin()->starts_with("added 1"));
    const auto out = event_values();
    ASSERT_EQ(out.size(), 2u);
    // The answer echoes the ids as the caller gave them, album included, although the album was
    // never written. The second event names the collection's own URI, built from the user name.
    EXPECT_EQ(out[0]["ids"], json(ids));
    EXPECT_EQ(out[0]["liked"], true);
    EXPECT_EQ(out[1], json::parse(R"({"event":"changed","ids":["spotify:user:user-name:collection"]})"));
    // t249 is the last item of the last chunk, so this shows that the local set was updated past
    // the first request.
    EXPECT_EQ(state.liked_tracks.state("spotify:track:t249"), Liked::Yes);

    // Unliking writes removals.
    like({"spotify:track:t3"}, false);
    // The request log still holds the three earlier writes, so the removal is the last entry. t3
    // was liked above, which is why unliking it is a real change and not filtered away.
    const Write w = read_write(seen("/collection/v2/write").back().body);
    EXPECT_EQ(w.items, (std::vector<std::pair<std::string, std::string>>{{"spotify:track:t3", "removed"}}));
    EXPECT_EQ(state.liked_tracks.state("spotify:track:t3"), Liked::No);
}

// The first call leaves nothing to send: one track already has the wanted state and the other id
// is no track. seen() without a prefix covers every route, so no request of another kind slipped
// through either. Both calls still answer with a liked event, and no changed event follows.
TEST_F(SpotifyLikes, NothingToWriteAnswersAtOnce) {
    route("/collection/v2/write", [](const Seen&) { return ok(""); });
    state.liked_tracks.replace({"spotify:track:a"}, true);
    like({"spotify:track:a", "spotify:album:b"}, true);
    like({}, false);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(events(), (V{R"({"event":"liked","ids":["spotify:track:a","spotify:album:b"],"liked":true})",
                           R"({"event":"liked","ids":[],"liked":false})"}));
}

// Without a loaded set there is no telling whether an unlike is redundant, so nothing may be
// skipped. The last check keeps the other half of the rule: writing two tracks must not make the
// set pass for loaded.
TEST_F(SpotifyLikes, WhileTheSetIsNotLoadedEveryTrackIsWritten) {
    route("/collection/v2/write", [](const Seen&) { return ok(""); });
    like({"spotify:track:a", "spotify:track:b"}, false);
    ASSERT_EQ(seen("/collection/v2/write").size(), 1u);
    EXPECT_EQ(read_write(seen("/collection/v2/write")[0].body).items.size(), 2u);
    EXPECT_FALSE(state.liked_tracks.loaded());
}

// 150 tracks make chunks of 100 and 50, and the second request is refused. What was accepted stays
// accepted: t99, the last of the first chunk, is liked, and t100, the first of the second, is not.
// The single event carries an error and no liked key.
TEST_F(SpotifyLikes, ASecondChunkFailingKeepsTheFirst) {
    orvex::test::TargetLog log({"ondrel_spotify"});
    std::atomic<int> n{0};
    route("/collection/v2/write", [&](const Seen&) { return ++n == 2 ? status(400) : ok(""); });
    state.liked_tracks.replace({}, true);
    const V ids = numbered("spotify:track:t", 0, 150);
    like(ids, true);
    // A count of exactly two also shows that the refused chunk is not sent again.
    EXPECT_EQ(n.load(), 2);
    const auto out = event_values();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["error"], "Spotify didn't take it");
    EXPECT_FALSE(out[0].contains("liked"));
    EXPECT_EQ(state.liked_tracks.state("spotify:track:t99"), Liked::Yes);
    EXPECT_EQ(state.liked_tracks.state("spotify:track:t100"), Liked::No);
    EXPECT_EQ(log.count("[ondrel_spotify] [warning] liking [\"spotify:track:t0\", "), 1);

    // A later track event of one of the first hundred says it is liked.
    auto [tx, rx] = core::make_channel<orvex::playback::PlayerEvent>();
    orvex::metadata::AudioItem item;
    item.uri = "spotify:track:t5";
    item.name = "Five";
    // The statement after this one moves the sender into a scope that ends at once. That closes
    // the channel, so the forwarding task runs out of events and go() can return; with the sender
    // still alive it would keep waiting.
    tx.send({ev::TrackItemChanged{item}});
    { auto closing = std::move(tx); }
    // go() takes a std::function, which needs a copyable callable. Holding the receiver through a
    // shared_ptr keeps the lambda copyable, and the task moves the receiver out when it starts, so
    // it can run only once.
    auto r = std::make_shared<core::Receiver<orvex::playback::PlayerEvent>>(std::move(rx));
    go([&, r]() -> boost::asio::awaitable<void> { co_await forward_player_events(std::move(*r), state, *session, runtime); });
    const auto track = event_values();
    // The first line is the status that comes with a first track and the second is the track
    // itself. The size is a lower bound because a separate lyrics task may add its line at any
    // moment.
    ASSERT_GE(track.size(), 2u);
    EXPECT_EQ(track[1]["track"]["liked"], true);
}

// The set is deliberately left unloaded here. The track event must then leave out the liked key
// instead of claiming false, and report_current_liked later supplies the answer from the paging
// reply.
TEST_F(SpotifyLikes, TheCurrentTrackGetsItsLikedStateOnceTheSetLoads) {
    route("/collection/v2/paging", [](const Seen&) { return ok(collection_page({{"spotify:track:now", false}}, std::nullopt)); });
    route("/color-lyrics/v2/track/", [](const Seen&) { return status(404); });
    auto [tx, rx] = core::make_channel<orvex::playback::PlayerEvent>();
    orvex::metadata::AudioItem item;
    item.uri = "spotify:track:now";
    tx.send({ev::TrackItemChanged{item}});
    { auto closing = std::move(tx); }
    auto r = std::make_shared<core::Receiver<orvex::playback::PlayerEvent>>(std::move(rx));
    go([&, r]() -> boost::asio::awaitable<void> { co_await forward_player_events(std::move(*r), state, *session, runtime); });
    auto out = event_values();
    ASSERT_GE(out.size(), 2u);
    EXPECT_FALSE(out[1]["track"].contains("liked"));
    go([&]() -> boost::asio::awaitable<void> { co_await report_current_liked(*session, state); });
    bool reported = false;
    // The lyrics task may write its line before or after the liked event, so the loop searches for
    // the event instead of expecting it at a fixed position.
    for (const auto& e : event_values()) {
        if (e["event"] == "liked") {
            EXPECT_EQ(e, json::parse(R"({"event":"liked","ids":["spotify:track:now"],"liked":true})"));
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
}

class SpotifyLyrics : public SpotifyLibrary {};

TEST_F(SpotifyLyrics, RepliesBecomeLines) {
    // With a synced type, a line is kept only if its start time is a whole unsigned 64-bit number:
    // "+42" gives 42, while "x", "-42", "", "+" and 18446744073709551616 (2 to the 64th) drop the
    // line. Unsynced replies, or ones without a type, ignore the times and keep the words. Words
    // that are not a string drop the line in both cases. An empty list of lines, a missing lyrics
    // object and broken JSON all give null, not an empty array.
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"lyrics":{"syncType":"LINE_SYNCED","lines":[{"startTimeMs":"1500","words":"a"},{"startTimeMs":"x","words":"b"}]}})",
         R"([{"text":"a","time_ms":1500}])"},
        {R"({"lyrics":{"syncType":"UNSYNCED","lines":[{"startTimeMs":"1500","words":"a"},{"startTimeMs":"x","words":"b"}]}})",
         R"([{"text":"a"},{"text":"b"}])"},
        {R"({"lyrics":{"syncType":"SYLLABLE_SYNCED","lines":[{"startTimeMs":"+42","words":"p"},{"startTimeMs":"-42","words":"m"},{"startTimeMs":"","words":"e"},{"startTimeMs":"+","words":"s"},{"startTimeMs":"18446744073709551616","words":"big"},{"startTimeMs":"7","words":5}]}})",
         R"([{"text":"p","time_ms":42}])"},
        {R"({"lyrics":{"lines":[{"words":5},{"words":"w"}]}})", R"([{"text":"w"}])"},
        {R"({"lyrics":{"syncType":"LINE_SYNCED","lines":[]}})", "null"},
        {R"({"other":1})", "null"},
        {"not json", "null"},
    };
    for (const auto& [reply, lines] : table) EXPECT_EQ(parse_lyrics(reply), json::parse(lines)) << reply;
}

TEST_F(SpotifyLyrics, FailedRequestsGiveNullAndOnlyServerErrorsWarn) {
    orvex::test::TargetLog log({"ondrel_spotify"});
    const auto id = core::SpotifyId::from_base62("4uLU6hMCjMI75M1A2tKUQC");
    std::atomic<int> code{404};
    // The route reads the code at each request, so changing the variable between two calls
    // switches the answer from 404 to 500 without registering the route again.
    route("/color-lyrics/v2/track/", [&](const Seen&) { return status(code.load()); });
    const std::string uri = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    go([&]() -> boost::asio::awaitable<void> { co_await fetch_lyrics(*session, state, uri, id.to_base62()); });
    code = 500;
    go([&]() -> boost::asio::awaitable<void> { co_await fetch_lyrics(*session, state, uri, id.to_base62()); });
    // A malformed id asks nothing.
    go([&]() -> boost::asio::awaitable<void> { co_await fetch_lyrics(*session, state, "spotify:track:", ""); });
    // The listener gets a null answer in all three cases, so a failed request never leaves it
    // waiting. Only the log tells them apart: of the 404 and the 500, just the latter adds the one
    // warning counted below.
    EXPECT_EQ(events(), (V{R"({"event":"lyrics","id":")" + uri + R"(","lines":null})",
                           R"({"event":"lyrics","id":")" + uri + R"(","lines":null})",
                           R"({"event":"lyrics","id":"spotify:track:","lines":null})"}));
    const auto asked = seen("/color-lyrics/");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].path, "/color-lyrics/v2/track/4uLU6hMCjMI75M1A2tKUQC");
    EXPECT_EQ(log.count("[ondrel_spotify] [warning] lyrics of " + uri + ": "), 1);
}

class SpotifyAccount : public SpotifyLibrary {};

TEST_F(SpotifyAccount, TheProfileNameOrTheUserName) {
    orvex::test::TargetLog log({"ondrel_spotify"});
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"name":"Ann Example"})", "Ann Example"},
        {R"({"name":""})", "user-name"},
        {R"({"uri":"x"})", "user-name"},
        {"", "user-name"},  // a 500
    };
    for (const auto& [reply, name] : table) {
        // Registering the same prefix again replaces the previous route, so each pass has its own
        // reply. The lambda refers to the loop's reply, which stays valid because go() finishes
        // the request within the pass.
        route("/user-profile-view/v3/profile/", [&](const Seen&) { return reply.empty() ? status(500) : ok(reply); });
        go([&]() -> boost::asio::awaitable<void> { co_await report_account(*session, state); });
        EXPECT_EQ(events(), V{json({{"event", "account"}, {"name", name}}).dump()});
    }
    const auto asked = seen("/user-profile-view/");
    EXPECT_EQ(asked[0].path, "/user-profile-view/v3/profile/user-name");
    EXPECT_TRUE(asked[0].query.starts_with("playlist_limit=0&artist_limit=0"));
    // Only the 500 is a failure worth a warning. An empty or missing name falls back to the user
    // name silently.
    EXPECT_EQ(log.count("[ondrel_spotify] [warning] profile: "), 1);
}

// Left unescaped, the slash would turn the name into two path segments and address another
// resource. Both requests must send it as %2F, while the account event shows the plain name, since
// escaping belongs to the path alone.
TEST_F(SpotifyAccount, AUserNameStaysOnePathSegment) {
    session->set_username("a/b");
    route("/user-profile-view/v3/profile/", [](const Seen&) { return ok("{}"); });
    route("/playlist/v2/user/", [](const Seen&) { return ok(""); });
    go([&]() -> boost::asio::awaitable<void> { co_await report_account(*session, state); });
    go([&]() -> boost::asio::awaitable<void> { co_await run_browse(*session, state, std::string("playlists")); });
    EXPECT_EQ(seen("/user-profile-view/")[0].path, "/user-profile-view/v3/profile/a%2Fb");
    EXPECT_EQ(seen("/playlist/")[0].path, "/playlist/v2/user/a%2Fb/rootlist");
    EXPECT_EQ(events(), (V{R"({"event":"account","name":"a/b"})", R"({"event":"items","id":"playlists","items":[]})"}));
}

class SpotifyForwarding : public SpotifyLibrary {
protected:
    // Forwards the events to the end of the channel and returns the lines (lyrics tasks included
    // once `lyrics` of them have arrived).
    V forward(std::vector<orvex::playback::PlayerEvent> list, std::size_t lyrics = 0) {
        // Every event is queued before the task starts and the sender is then closed, so the task
        // drains a finished list and ends by itself.
        auto [tx, rx] = core::make_channel<orvex::playback::PlayerEvent>();
        for (auto& e : list) tx.send(std::move(e));
        { auto closing = std::move(tx); }
        auto r = std::make_shared<core::Receiver<orvex::playback::PlayerEvent>>(std::move(rx));
        go([&, r]() -> boost::asio::awaitable<void> { co_await forward_player_events(std::move(*r), state, *session, runtime); });
        V out = events();
        // Counts over the growing result, so lines added in the loop below are included. The match
        // is on the word in quotes and therefore counts the immediate null answers for episodes
        // too; callers must include those in the number they pass.
        auto count = [&] { return std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.find("\"lyrics\"") != std::string::npos; }); };
        // Lyrics tasks can outlive the forwarding task, so this polls for up to 1000 times 10 ms,
        // about ten seconds. On a timeout it returns what it has, and the caller's comparison
        // shows what is lacking.
        for (int i = 0; i < 1000 && static_cast<std::size_t>(count()) < lyrics; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (auto& l : events()) out.push_back(l);
        }
        return out;
    }
    static orvex::playback::PlayerEvent track(const std::string& uri) {
        orvex::metadata::AudioItem item;
        item.uri = uri;
        item.name = "N";
        return {ev::TrackItemChanged{item}};
    }
};

TEST_F(SpotifyForwarding, EventsBecomeLines) {
    route("/color-lyrics/v2/track/", [](const Seen&) { return status(404); });
    route("/collection/v2/paging", [](const Seen&) { return status(404); });
    const std::string a = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    // The position report at 20 produces no line, while a completed seek and a correction do. The
    // four expected lyrics answers are those of the two track URIs and the two episodes.
    V lines = forward({track(a), {ev::Playing{1, core::SpotifyUri::Track{}, 10}}, {ev::PositionReport{1, core::SpotifyUri::Track{}, 20}},
                       {ev::SeekCompleted{1, core::SpotifyUri::Track{}, 30}}, {ev::PositionCorrected{1, core::SpotifyUri::Track{}, 31}},
                       {ev::Paused{1, core::SpotifyUri::Track{}, 40}}, {ev::Loading{1, core::SpotifyUri::Track{}, 0}},
                       track("spotify:episode:e"), track("spotify:track:"),
                       {ev::Stopped{1, core::SpotifyUri::Track{}}}, {ev::SessionDisconnected{"c", "u"}}, track("spotify:episode:f")},
                      4);
    // Lyrics of the tracks come from their own tasks, in any order: take them out.
    V lyrics;
    // Episode answers stay in the list because they are written in a fixed place, right after
    // their track line. Only the answers for track URIs are moved out and sorted; the empty id
    // comes first since its closing quote sorts before the digit 4.
    std::erase_if(lines, [&](const std::string& l) {
        if (l.find("\"event\":\"lyrics\"") == std::string::npos || l.find("episode") != std::string::npos) return false;
        lyrics.push_back(l);
        return true;
    });
    std::sort(lyrics.begin(), lyrics.end());
    EXPECT_EQ(lyrics, (V{R"({"event":"lyrics","id":"spotify:track:","lines":null})",
                         R"({"event":"lyrics","id":")" + a + R"(","lines":null})"}));
    // The record has no liked key because the paging route answers 404 and the set never loads.
    const auto record = [](const std::string& uri) { return R"({"event":"track","track":{"album":null,"art":null,"artist":null,"bitrate":320,"duration_ms":0,"id":")" + uri + R"(","title":"N"}})"; };
    const std::string ready = json(ready_text).dump();
    // The status is cleared before the first track and again before the first track after the
    // disconnect, but not before the tracks in between. Stopping gives two lines, a null track and
    // then the stopped state, and the disconnect gives the ready text followed by the error.
    EXPECT_EQ(lines, (V{R"({"event":"status","text":null})", record(a),
                        R"({"event":"state","position_ms":10,"state":"playing"})",
                        R"({"event":"position","position_ms":30})",
                        R"({"event":"position","position_ms":31})",
                        R"({"event":"state","position_ms":40,"state":"paused"})",
                        R"({"event":"state","position_ms":0,"state":"loading"})",
                        record("spotify:episode:e"),
                        R"({"event":"lyrics","id":"spotify:episode:e","lines":null})",
                        record("spotify:track:"),
                        R"({"event":"track","track":null})",
                        R"({"event":"state","position_ms":0,"state":"stopped"})",
                        R"({"event":"status","text":)" + ready + "}",
                        R"({"event":"error","message":"Disconnected from Spotify"})",
                        R"({"event":"status","text":null})", record("spotify:episode:f"),
                        R"({"event":"lyrics","id":"spotify:episode:f","lines":null})"}));
    EXPECT_EQ(state.current_track.get(), "spotify:episode:f");
    EXPECT_FALSE(state.active.load() == false);
    // One lyrics request: the empty id asks nothing, episodes ask nothing.
    EXPECT_EQ(seen("/color-lyrics/").size(), 1u);
}

class SpotifyCatalogue : public SpotifyLibrary {};

// The temporary id string lives until the end of the full expression, so the span over its bytes
// stays valid while the base-62 text is made. Splitting this into several statements would need a
// named string. Numbers stay distinct up to 65535, as only two bytes carry them.
std::string album_uri_of(unsigned n) {
    return "spotify:album:" + core::SpotifyId::from_raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(gid(n).data()), 16)).to_base62();
}
std::string track_uri_of(unsigned n) {
    return "spotify:track:" + core::SpotifyId::from_raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(gid(n).data()), 16)).to_base62();
}

TEST_F(SpotifyCatalogue, FollowedArtistsSortByLowerCasedName) {
    // python: sorted(range(6), key=lambda i: names[i].lower().encode()) == [5, 1, 4, 0, 3, 2]
    const V names = {"b", "A", "\xc4\xb0x", "ix", "a", ""};
    route("/collection/v2/paging", [&](const Seen&) {
        std::vector<std::pair<std::string, bool>> entries;
        for (unsigned i = 0; i < names.size(); ++i) entries.push_back({"spotify:artist:r" + std::to_string(i), false});
        entries.push_back({"spotify:album:not-an-artist", false});
        return ok(collection_page(entries, std::nullopt));
    });
    route(orvex::test::metadata_path, [&](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            EXPECT_EQ(e.queries[0].first, 8u);
            // The prefix "spotify:artist:r" is 16 characters long, so the rest of the URI is the
            // index into the names.
            if (e.uri.starts_with("spotify:artist:r")) entries.push_back({e.uri, artist_record(names[std::stoul(e.uri.substr(16))]).str()});
        }
        return ok(metadata_reply(entries));
    });
    json items;
    go([&]() -> boost::asio::awaitable<void> { items = co_await list_artists(*session); });
    V order;
    for (const auto& item : items) {
        order.push_back(item["id"].get<std::string>().substr(16));
        EXPECT_EQ(item["kind"], "folder");
    }
    EXPECT_EQ(order, (V{"5", "1", "4", "0", "3", "2"}));
}

// An artist whose album, single and compilation groups name releases 1000+, 2000+, 3000+.
std::string artist_with(unsigned albums, unsigned singles, unsigned compilations) {
    WireWriter w;
    w.bytes(2, "Artist");
    const auto groups = [&](std::uint32_t field, unsigned base, unsigned count) {
        // Each release gets a group of its own holding a single album, so the order of the groups
        // is the artist's order. The bases lie 1000 apart, which keeps the three kinds from
        // sharing ids as long as no count exceeds 1000.
        for (unsigned i = 0; i < count; ++i) w.message(field, WireWriter().message(1, WireWriter().bytes(1, gid(base + i))));
    };
    groups(5, 1000, albums);
    w.message(5, WireWriter());  // a group without albums is skipped
    groups(6, 2000, singles);
    groups(7, 3000, compilations);
    return w.str();
}

// Release n: year 2000 + n % 3 (so equal years keep the artist's order), one track numbered n.
std::optional<std::string> release_record(const std::string& uri, unsigned highest) {
    // Finds the number by encoding each candidate until one matches the URI. The upper bound is
    // exclusive, so releases from it onwards are unknown to the fake and yield no record.
    for (unsigned n = 1000; n < highest; ++n) {
        if (album_uri_of(n) == uri) return album_record(n, "r" + std::to_string(n), {"Artist"}, 2000 + static_cast<int>(n % 3), {{n}});
    }
    return std::nullopt;
}

// The artist has 150 albums, 3 singles and 2 compilations, and the page holds 105 entries: the
// first 100 albums plus the rest. The cut comes before the sort. Release 1100 is of 2002 and would
// otherwise stand among the newest, yet it is absent from the expected list.
TEST_F(SpotifyCatalogue, AnArtistPageListsKindsNewestFirstAndRemembersTracks) {
    const std::string artist = "spotify:artist:big";
    route(orvex::test::metadata_path, [&](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            if (e.uri == artist) entries.push_back({e.uri, artist_with(150, 3, 2)});
            else if (auto r = release_record(e.uri, 3100)) entries.push_back({e.uri, *r});
        }
        return ok(metadata_reply(entries));
    });
    // Answers true as long as the artist's tracks are not remembered. The same call at the end
    // gives false, because the listing has stored them in between.
    EXPECT_TRUE(classify_uri(state, artist));
    json items;
    go([&]() -> boost::asio::awaitable<void> { items = co_await list_artist_page(*session, state, artist); });
    ASSERT_EQ(items.size(), 105u);
    // Albums 1000..1099 by year descending, stable: years 2002 (n%3==2), then 2001, then 2000.
    std::vector<unsigned> expected;
    for (int r : {2, 1, 0})
        for (unsigned n = 1000; n < 1100; ++n)
            if (static_cast<int>(n % 3) == r) expected.push_back(n);
    // Each kind is sorted on its own. Of the singles, 2000 has remainder 2, 2002 has 1 and 2001
    // has 0, so they follow in that order; of the compilations, 3001 comes before 3000, and
    // neither has remainder 2.
    for (unsigned n : {2000u, 2001u, 2002u}) if (n % 3 == 2) expected.push_back(n);
    for (unsigned n : {2000u, 2001u, 2002u}) if (n % 3 == 1) expected.push_back(n);
    for (unsigned n : {2000u, 2001u, 2002u}) if (n % 3 == 0) expected.push_back(n);
    for (unsigned n : {3000u, 3001u}) if (n % 3 == 1) expected.push_back(n);
    for (unsigned n : {3000u, 3001u}) if (n % 3 == 0) expected.push_back(n);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(items[i]["id"], album_uri_of(expected[i])) << i;
    const auto batches = seen(orvex::test::metadata_path);
    ASSERT_EQ(batches.size(), 2u);  // the artist, then 105 releases in one batch
    EXPECT_EQ(entities_asked(batches[1].body).size(), 105u);
    const auto entry = state.context_tracks.find(artist);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first_page, 0u);
    // The 100 listed albums have one track each, and the five other releases add nothing to the
    // count. The first remembered track is that of release 1001, the first album of 2002.
    ASSERT_EQ(entry->uris.size(), 100u);
    EXPECT_EQ(entry->uris[0], track_uri_of(expected[0]));
    EXPECT_FALSE(classify_uri(state, artist));
}

TEST_F(SpotifyCatalogue, SinglesOnlyMissingAlbumsAndUnknownArtists) {
    std::atomic<unsigned> albums{0}, singles{2};
    std::atomic<bool> releases_known{true};
    route(orvex::test::metadata_path, [&](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            if (e.uri == "spotify:artist:known") entries.push_back({e.uri, artist_with(albums, singles, 0)});
            else if (releases_known) {
                if (auto r = release_record(e.uri, 2100)) entries.push_back({e.uri, *r});
            }
        }
        return ok(metadata_reply(entries));
    });
    // With no albums at all, the remembered tracks come from the singles.
    go([&]() -> boost::asio::awaitable<void> { co_await list_artist_page(*session, state, "spotify:artist:known"); });
    // Single 2000 is of 2002, single 2001 of 2000: newest first.
    EXPECT_EQ(state.context_tracks.find("spotify:artist:known")->uris, (V{track_uri_of(2000), track_uri_of(2001)}));

    albums = 2;
    releases_known = false;
    json items;
    go([&]() -> boost::asio::awaitable<void> { items = co_await list_artist_page(*session, state, "spotify:artist:known"); });
    EXPECT_EQ(items, json::array());
    // The second listing replaces the two tracks remembered by the first one with an empty list,
    // so tracks from an earlier listing do not linger.
    EXPECT_EQ(state.context_tracks.find("spotify:artist:known")->uris, V{});

    EXPECT_EQ(failure<void>([&]() -> boost::asio::awaitable<void> { co_await list_artist_page(*session, state, "spotify:artist:nobody"); }),
              "Requested entity was not found { Spotify doesn't know this artist }");
    // An unknown artist fails and leaves no entry, unlike a known artist without usable releases,
    // who gets an empty one.
    EXPECT_FALSE(state.context_tracks.contains("spotify:artist:nobody"));
}

class SpotifyFollowUps : public SpotifyLibrary {
protected:
    SpotifyFollowUps() {
        auto [tx, rx] = core::make_channel<orvex::connect::SpircCommand>();
        spirc.emplace(std::move(tx));
        posted.emplace(std::move(rx));
    }
    // Takes what is queued right now and does not wait, so a test must first join the task that
    // posts. A load is shortened to its track count or context URI plus the starting track;
    // std::get throws if a request holds another kind of context or start. Other commands use
    // their own debug text.
    V drain() {
        V out;
        while (auto c = posted->try_recv()) {
            if (const auto* load = std::get_if<sc::Load>(&c->value)) {
                const auto& r = load->request;
                std::string text = "Load ";
                if (const auto* uris = std::get_if<orvex::connect::PlayContext::TrackUris>(&r.context.value)) text += std::to_string(uris->uris.size()) + " tracks";
                else text += std::get<orvex::connect::PlayContext::ContextUri>(r.context.value).uri;
                if (r.options.playing_track) text += " from " + std::get<orvex::connect::PlayingTrack::Uri>(r.options.playing_track->value).value;
                out.push_back(text);
            } else {
                out.push_back(c->debug());
            }
        }
        return out;
    }
    // The fake clock may be advanced only once the task is asleep on it, since time that passes
    // before then would not count towards its delay. This polls in real time for up to ten
    // seconds. A failed assertion here leaves only this helper, and the test goes on.
    void wait_sleepers(std::size_t n) {
        for (int i = 0; i < 2000 && timer->sleepers() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(timer->sleepers(), n);
    }
    std::optional<orvex::connect::Spirc> spirc;
    std::optional<core::Receiver<orvex::connect::SpircCommand>> posted;
};

TEST_F(SpotifyFollowUps, AnInactivePlayOpensTheCollectionAfterThreeSecondsUnlessSomethingHappens) {
    enum class Meanwhile { Nothing, PauseAt2s, TrackAt1s };
    for (const auto meanwhile : {Meanwhile::Nothing, Meanwhile::PauseAt2s, Meanwhile::TrackAt1s}) {
        // Both flags are set afresh for each case, because a pass ends with the pending play
        // cleared and may have changed the active flag.
        state.pending_play = true;
        state.active = false;
        auto handle = runtime.spawn([&]() -> boost::asio::awaitable<void> {
            co_await start_collection_after_transfer(state, *spirc, collection_uri("user-name"));
        });
        wait_sleepers(1);
        timer->advance(std::chrono::seconds(1));
        if (meanwhile == Meanwhile::TrackAt1s) state.active = true;
        timer->advance(std::chrono::seconds(1));
        if (meanwhile == Meanwhile::PauseAt2s) state.pending_play = false;
        // The steps add up to 1000 + 1000 + 999 ms, one millisecond short of three seconds, where
        // nothing may have been posted yet. The next millisecond completes the delay.
        timer->advance(std::chrono::milliseconds(999));
        EXPECT_EQ(drain(), V{});
        timer->advance(std::chrono::milliseconds(1));
        // The task runs on the runtime, so it must be joined before the queue is read. The join
        // also ends its use of the flags and the handle it holds by reference.
        go([&]() -> boost::asio::awaitable<void> { co_await handle.join(); });
        if (meanwhile == Meanwhile::Nothing) EXPECT_EQ(drain(), (V{"Activate", "Load spotify:user:user-name:collection"}));
        else EXPECT_EQ(drain(), V{});
        EXPECT_FALSE(state.pending_play.load());
    }
}

// Release 1000 is of 2001 and release 1001 of 2002, so the requested start is the second track of
// the newest-first list. The load must therefore name it explicitly, and it carries the two track
// URIs instead of the artist as its context.
TEST_F(SpotifyFollowUps, AnArtistIsListedThenOpenedAsItsTracks) {
    route(orvex::test::metadata_path, [&](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            if (e.uri == "spotify:artist:a") entries.push_back({e.uri, artist_with(2, 0, 0)});
            else if (auto r = release_record(e.uri, 1002)) entries.push_back({e.uri, *r});
        }
        return ok(metadata_reply(entries));
    });
    go([&]() -> boost::asio::awaitable<void> {
        co_await list_then_open(*session, state, *spirc, "spotify:artist:a", track_uri_of(1000));
    });
    EXPECT_EQ(seen(orvex::test::metadata_path).size(), 2u);
    EXPECT_EQ(drain(), (V{"Activate", "Load 2 tracks from " + track_uri_of(1000)}));
    EXPECT_EQ(events(), V{});  // the listing's items are not sent
}

}  // namespace
}  // namespace ondrel_spotify::test
