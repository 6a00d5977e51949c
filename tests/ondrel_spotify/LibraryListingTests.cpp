// The library's requests and listings against loopback fakes: metadata batches, the time limit,
// browse and search answers, the root list, collection paging and the liked set, context tracks,
// items and the catalogue folders.
#include <gtest/gtest.h>

#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Catalogue.h"
#include "ondrel_spotify/src/library/Collection.h"
#include "ondrel_spotify/src/library/ContextResolve.h"
#include "ondrel_spotify/src/library/Items.h"
#include "ondrel_spotify/src/library/Listing.h"
#include "ondrel_spotify/src/library/Requests.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "orvex/support/TargetLog.h"
#include "tests/ondrel_spotify/LibrarySupport.h"

namespace ondrel_spotify::test {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;
namespace core = orvex::core;

// The fixture's user is named user-name, so this is the id the root listing gives to Liked Songs.
// A test that passes it to list() takes the liked-songs branch, not that of an ordinary context.
const std::string collection = "spotify:user:user-name:collection";

// Answers each metadata request with a record for every asked URI that `has` accepts, built by
// `record`.
Route metadata_of(std::function<std::optional<std::string>(const std::string&)> record) {
    // The returned handler keeps its own copy of `record`, since it runs later, when a request
    // arrives. A URI for which `record` gives nullopt gets no entry in the reply at all, which
    // differs from an entry that is present but carries no data.
    return [record](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            if (auto r = record(e.uri)) entries.push_back({e.uri, *r});
        }
        return ok(metadata_reply(entries));
    };
}

// The subclass adds nothing to the fixture. It gives these tests a suite name of their own while
// they share the session, runtime, timer and fake routes of SpotifyLibrary.
class SpotifyLibraryRequests : public SpotifyLibrary {};

TEST_F(SpotifyLibraryRequests, MetadataComesInBatchesOf200AndSkipsWhatDoesNotParse) {
    // 450 URIs make two full batches and one partial one: 200 + 200 + 50. With an exact multiple
    // of 200, a bug in the last short batch would go unseen.
    const V uris = numbered("spotify:album:a", 0, 450);
    route(orvex::test::metadata_path, [](const Seen& s) {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        for (const auto& e : entities_asked(s.body)) {
            // The suffix includes the letter, so a7 matches but a17 and a447 do not. Exactly one
            // URI of the 450 takes this branch and one takes the next. The next one's two 0xff
            // bytes both have the continuation bit set, so the protobuf parser meets a tag that
            // never ends.
            if (e.uri.ends_with("a7")) entries.push_back({e.uri, std::nullopt});              // no data
            else if (e.uri.ends_with("a8")) entries.push_back({e.uri, std::string("\xff\xff")});  // does not parse
            else entries.push_back({e.uri, WireWriter().bytes(2, "name of " + e.uri).str()});
        }
        return ok(metadata_reply(entries));
    });
    std::map<std::string, orvex::protocol::metadata::Album> albums;
    // The last argument is the kind of metadata to ask for. It must come back as the first number
    // of every query checked below.
    go([&]() -> boost::asio::awaitable<void> { albums = co_await fetch_metadata<orvex::protocol::metadata::Album>(*session, uris, 9); });

    const auto requests = seen(orvex::test::metadata_path);
    ASSERT_EQ(requests.size(), 3u);
    // This index runs on across the three batches instead of restarting, so the comparison also
    // catches a URI skipped, repeated or reordered where one batch meets the next.
    std::size_t next = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto asked = entities_asked(requests[i].body);
        EXPECT_EQ(asked.size(), (std::vector<std::size_t>{200, 200, 50})[i]);
        for (const auto& e : asked) {
            EXPECT_EQ(e.uri, uris[next++]);
            ASSERT_EQ(e.queries.size(), 1u);
            EXPECT_EQ(e.queries[0].first, 9u);
            EXPECT_EQ(e.queries[0].second, "");
        }
    }
    EXPECT_EQ(albums.size(), 448u);  // a7 and a8 left out
    EXPECT_FALSE(albums.contains("spotify:album:a7"));
    EXPECT_FALSE(albums.contains("spotify:album:a8"));
    // a449 is the last URI of the last batch, so finding its name shows that the short batch was
    // merged into the same map as the full ones.
    EXPECT_EQ(albums.at("spotify:album:a449").name(), "name of spotify:album:a449");
}

TEST_F(SpotifyLibraryRequests, AFailedThirdBatchGivesOnlyTheError) {
    int calls = 0;
    // The first two batches succeed with empty replies and the third gets a 400. The final count
    // of 3 shows both that the fetch went on to the third batch and that it did not repeat the
    // request after the 400.
    route(orvex::test::metadata_path, [&](const Seen&) { return ++calls == 3 ? status(400) : ok(metadata_reply({})); });
    // failure() gives the display text of the error thrown by the coroutine, or "no error" if it
    // finished. The albums of the earlier batches are not handed back in part: the caller gets the
    // exception and no map.
    const std::string text = failure<void>([&]() -> boost::asio::awaitable<void> {
        co_await fetch_metadata<orvex::protocol::metadata::Album>(*session, numbered("spotify:album:a", 0, 450), 9);
    });
    EXPECT_NE(text, "no error");
    EXPECT_EQ(calls, 3);
}

// The limit on virtual time, around a listing that answers only when the test says so.
TEST_F(SpotifyLibraryRequests, TheListingLimitFallsAtSixtySecondsUnlessTheListingIsReady) {
    // The first pass lets the deadline expire with no answer. The second has the answer already
    // waiting when the deadline falls, which settles which of the two wins.
    for (const bool answer_at_deadline : {false, true}) {
        // The listing blocks on this channel, so the test decides when it finishes. Nothing is
        // sent in the first pass, and the sender stays alive, so recv() does not end early with
        // the "closed" value.
        auto [tx, rx] = core::make_channel<json>();
        auto receiver = std::make_shared<core::Receiver<json>>(std::move(rx));
        auto handle = runtime.spawn([&, receiver]() -> boost::asio::awaitable<std::string> {
            // The receiver is passed as a parameter and not captured, because a coroutine copies
            // its parameters into its own frame, while captures live in the lambda object, which
            // may be gone when the coroutine resumes.
            auto listing = [](std::shared_ptr<core::Receiver<json>> r) -> boost::asio::awaitable<json> {
                auto v = co_await r->recv();
                co_return v.value_or(json("closed"));
            };
            try {
                const json v = co_await with_listing_limit(runtime.timer(), listing(receiver));
                co_return v.dump();
            } catch (const core::Error& e) {
                co_return e.display();
            }
        });
        // Both the listing's and the limit's sleeps are in place before time moves.
        for (int i = 0; i < 2000 && timer->sleepers() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The limit's sleep must be registered before this step, or it would start counting from
        // the later time. 59,900 ms here and 100 ms below add up to exactly 60,000 ms.
        timer->advance(std::chrono::milliseconds(59'900));
        // This is a real pause, not virtual time. It gives the runtime's threads a chance to act
        // on a timer that fired too early, so that the check on the sleeper count means something.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(timer->sleepers(), 1u);  // still waiting at 59.9 s
        // The answer is sent before the last 100 ms pass, so the value is already in the channel
        // when the deadline arrives. The expected result is the listing, so a ready answer beats
        // an expiring limit.
        if (answer_at_deadline) tx.send(json("listed"));
        timer->advance(std::chrono::milliseconds(100));
        const std::string result = run<std::string>([&]() -> boost::asio::awaitable<std::string> { co_return co_await handle.join(); });
        // The coroutine returns v.dump(), so a listed string keeps its JSON quotes. The error text
        // comes from display() and has none.
        if (answer_at_deadline) EXPECT_EQ(result, "\"listed\"");
        else EXPECT_EQ(result, "Deadline expired before operation could complete { Spotify took too long to answer }");
    }
    // A listing that fails answers its own failure at once, without waiting for the deadline.
    auto failing = []() -> boost::asio::awaitable<json> {
        throw core::Error::not_found("gone");
        // This line is never reached, but its co_return makes the lambda a coroutine. Without it
        // the throw would happen while the argument is being built, before with_listing_limit is
        // running.
        co_return json();
    };
    // Virtual time is not advanced here, so if the wrapper held the failure back until its
    // deadline, this call would hang instead of returning the text.
    EXPECT_EQ(failure<json>([&]() -> boost::asio::awaitable<json> { co_return co_await with_listing_limit(runtime.timer(), failing()); }),
              "Requested entity was not found { gone }");
}

class SpotifyBrowse : public SpotifyLibrary {};

TEST_F(SpotifyBrowse, TheRootIsFourEntriesWithoutARequest) {
    go([&]() -> boost::asio::awaitable<void> { co_await run_browse(*session, state, std::nullopt); });
    // The comparison is on the raw event text, not on parsed JSON, so the order of the keys and
    // the explicit null id are part of what is checked.
    EXPECT_EQ(events(), V{R"({"event":"items","id":null,"items":[)"
                          R"({"id":"spotify:user:user-name:collection","kind":"list","title":"Liked Songs"},)"
                          R"({"id":"playlists","kind":"folder","title":"Playlists"},)"
                          R"({"id":"albums","kind":"folder","title":"Albums"},)"
                          R"({"id":"artists","kind":"folder","title":"Artists"}]})"});
    // With no argument, seen() covers the requests on every path, so this also rules out a load of
    // the liked set or the root list.
    EXPECT_TRUE(seen().empty());
}

// Trimming removes Unicode white space, such as the no-break space U+00A0 and the em space U+2003,
// but inner runs are kept: " rock  roll " gives rock++roll, with one plus for each inner space. An
// inner tab becomes %09, and a literal plus becomes %2B so that it cannot be read as a space.
TEST_F(SpotifyBrowse, SearchUrisAreTrimmedAndFormEncoded) {
    // Expected texts from python: "spotify:search:" + urllib.parse.quote_plus(query.strip()) with
    // Unicode white space stripped.
    const std::vector<std::pair<std::string, std::string>> table = {
        {" rock  roll ", "spotify:search:rock++roll"},
        {"daft punk", "spotify:search:daft+punk"},
        {"AC/DC", "spotify:search:AC%2FDC"},
        {"\xc3\xa9", "spotify:search:%C3%A9"},
        {"a\tb", "spotify:search:a%09b"},
        {"\xc2\xa0x+y\xc2\xa0", "spotify:search:x%2By"},
        {"\t \xe2\x80\x83\n", "spotify:search:"},
        {"a~b_c.d-e", "spotify:search:a~b_c.d-e"},
    };
    for (const auto& [query, uri] : table) EXPECT_EQ(search_uri(query), uri) << query;

    // A route matches by the start of the path, so this one answer serves every search URI of the
    // table. The empty string in the page means there is no next page to fetch.
    route("/context-resolve/v1/", [](const Seen&) { return ok(context_json({{{"spotify:track:t1", "spotify:track:t2"}, ""}})); });
    // substr(14) drops "spotify:track:", so the track t1 gets the title "T t1", which is checked
    // below.
    route(orvex::test::metadata_path, metadata_of([](const std::string& uri) { return track_record(1, "T " + uri.substr(14), "A", {"X"}, 1, 1000); }));
    // Track items carry a liked flag, so the liked set may be fetched while they are built. An
    // empty, complete set answers that request.
    route("/collection/v2/paging", [](const Seen&) { return ok(collection_page({}, std::nullopt)); });
    for (const auto& [query, uri] : table) {
        go([&]() -> boost::asio::awaitable<void> { co_await run_search(*session, state, query); });
        const auto asked = seen("/context-resolve/v1/");
        ASSERT_FALSE(asked.empty());
        // Recorded requests pile up over the whole test, so the newest one belongs to this query.
        // The path is compared in its encoded form, and even the blank query sends a request, for
        // the bare "spotify:search:".
        EXPECT_EQ(asked.back().path, "/context-resolve/v1/" + uri);
        const auto results = event_values();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["event"], "results");
        // The event repeats the query exactly as the caller gave it, spaces included, while the id
        // is built from the trimmed form. A caller can therefore match the answer to its question
        // by plain comparison.
        EXPECT_EQ(results[0]["query"], query);
        EXPECT_EQ(results[0]["id"], uri);
        EXPECT_EQ(results[0]["items"].size(), 2u);
        EXPECT_EQ(results[0]["items"][0]["title"], "T t1");
    }
    // Browsing a search URI later lists the same tracks.
    go([&]() -> boost::asio::awaitable<void> { co_await run_browse(*session, state, std::string("spotify:search:AC%2FDC")); });
    const auto browsed = event_values();
    ASSERT_EQ(browsed.size(), 1u);
    EXPECT_EQ(browsed[0]["items"].size(), 2u);
    // The two tracks of this search are held in context_tracks, though a 30-track playlist
    // resolved further down is not, so length alone does not decide what is remembered.
    EXPECT_EQ(state.context_tracks.find("spotify:search:AC%2FDC")->uris, (V{"spotify:track:t1", "spotify:track:t2"}));
}

TEST_F(SpotifyBrowse, FailuresAnswerWithTheErrorAndAWarning) {
    orvex::test::TargetLog log({"ondrel_spotify"});
    route("/context-resolve/v1/", [](const Seen&) { return status(400); });
    go([&]() -> boost::asio::awaitable<void> { co_await run_search(*session, state, "x"); });
    go([&]() -> boost::asio::awaitable<void> { co_await run_browse(*session, state, std::string("x")); });
    route("/playlist/v2/user/", [](const Seen&) { return status(400); });
    const auto out = event_values();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["event"], "results");
    // A failed search leaves the id key out altogether but still sends an empty items array, so a
    // reader of the event can go through the items without checking for the error first.
    EXPECT_FALSE(out[0].contains("id"));
    EXPECT_EQ(out[0]["items"], json::array());
    EXPECT_TRUE(out[0]["error"].is_string());
    EXPECT_EQ(out[1]["id"], "x");
    EXPECT_EQ(out[1]["items"], json::array());
    // Both calls meet the same 400 on the same route, so the texts must be equal. A difference
    // would mean that one of the two paths rewrites the error.
    EXPECT_EQ(out[1]["error"], out[0]["error"]);
    EXPECT_EQ(log.count("[ondrel_spotify] [warning] searching: " + out[0]["error"].get<std::string>()), 1);
    // The warning prints the id in the form Some("x"), quotes included. The match ends before the
    // error text, which the line above already pins for searches.
    EXPECT_EQ(log.count("[ondrel_spotify] [warning] browsing Some(\"x\"): "), 1);
}

TEST_F(SpotifyBrowse, ABrowseIdThatClimbsPathsIsRefusedBeforeAnyRequest) {
    go([&]() -> boost::asio::awaitable<void> {
        // The id has the look of a playlist URI but holds slashes and ".." segments. Were it put
        // into the request path as it stands, the path could name another endpoint.
        co_await run_browse(*session, state, std::string("spotify:playlist:x/../../collection/v2/write"));
    });
    const auto out = event_values();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0]["error"].is_string());
    // The fakes saw nothing, so the error comes from a check made before sending and not from a
    // server's answer.
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(path_segment("a/b"), "a%2Fb");
    EXPECT_EQ(path_segment("user-name.1_x"), "user-name.1_x");
    // A dot inside a longer name is left alone, as in user-name.1_x, but a segment that is just
    // ".." is encoded, because on its own it means the parent directory.
    EXPECT_EQ(path_segment(".."), "%2E%2E");
}

class SpotifyListing : public SpotifyLibrary {
protected:
    // This calls list_items directly, below run_browse, so the items come back as a value and a
    // failure reaches the test as an exception instead of an event with an error key.
    json list(std::optional<std::string> id) {
        json out;
        go([&]() -> boost::asio::awaitable<void> { out = co_await list_items(*session, state, id); });
        return out;
    }
};

std::string rootlist_page(const std::vector<std::pair<std::string, std::optional<std::pair<std::optional<std::string>, std::optional<int>>>>>& entries) {
    WireWriter page;
    // The URIs go out first as one repeated field and their metadata follows as another. Only the
    // position ties them together: the third URI belongs to the third metadata message.
    for (const auto& [uri, meta] : entries) page.message(3, WireWriter().bytes(1, uri));
    for (const auto& [uri, meta] : entries) {
        WireWriter m;
        // The outer optional says whether there is any metadata, the inner two whether the name
        // and the length are set. A length of 0 is still written, which keeps it distinct from a
        // length that is absent.
        if (meta) {
            if (meta->first) m.message(2, WireWriter().bytes(1, *meta->first));
            if (meta->second) m.varint(3, static_cast<std::uint64_t>(*meta->second));
        }
        // A message is written even when it is empty. Leaving it out would shift every later name
        // and length onto the wrong URI.
        page.message(4, m);
    }
    return WireWriter().message(5, page).str();
}

TEST_F(SpotifyListing, PlaylistsPageByOneHundredTwentyEntries) {
    route("/playlist/v2/user/", [](const Seen& s) {
        // The trailing ampersand makes the match exact, so an offset that merely begins with the
        // same digits does not get this page.
        if (s.query.find("from=0&") != std::string::npos) {
            std::vector<std::pair<std::string, std::optional<std::pair<std::optional<std::string>, std::optional<int>>>>> entries;
            // Folder markers take up places in the page but are not listed. The offset of the next
            // request must therefore count raw entries and not playlists: this page holds 120
            // entries but yields four items.
            entries.push_back({"spotify:start-group:1:Folder", std::nullopt});
            entries.push_back({"spotify:playlist:p1", std::pair{std::optional<std::string>("Morning"), std::optional<int>(2)}});
            entries.push_back({"spotify:playlist:p2", std::pair{std::optional<std::string>(""), std::optional<int>()}});
            entries.push_back({"spotify:playlist:p3", std::nullopt});
            while (entries.size() < 119) entries.push_back({"spotify:end-group:1", std::nullopt});
            // The filler stops at 119, so p4 is entry number 120 and would be lost if the page
            // were read one short. Its length of 0 must show up as "count":0, while p2 and p3,
            // which have no length, get no count key.
            entries.push_back({"spotify:playlist:p4", std::pair{std::optional<std::string>("Evening"), std::optional<int>(0)}});
            return ok(rootlist_page(entries));
        }
        if (s.query.find("from=120&") != std::string::npos) return ok(rootlist_page({{"spotify:playlist:p5", std::nullopt}}));
        // An unexpected offset gets a 400, so a listing that asked for a third page would fail
        // instead of going on unnoticed. The second page holds a single entry, and the listing
        // ends there.
        return status(400);
    });
    EXPECT_EQ(list("playlists"), json::parse(R"([
        {"id":"spotify:playlist:p1","kind":"list","title":"Morning","count":2},
        {"id":"spotify:playlist:p2","kind":"list","title":"Untitled playlist"},
        {"id":"spotify:playlist:p3","kind":"list","title":"Untitled playlist"},
        {"id":"spotify:playlist:p4","kind":"list","title":"Evening","count":0},
        {"id":"spotify:playlist:p5","kind":"list","title":"Untitled playlist"}])"));
    const auto asked = seen("/playlist/v2/user/");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, "/playlist/v2/user/user-name/rootlist");
    EXPECT_TRUE(asked[0].query.starts_with("decorate=revision,attributes,length,owner,capabilities,status_code&from=0&length=120"));
    EXPECT_TRUE(asked[1].query.starts_with("decorate=revision,attributes,length,owner,capabilities,status_code&from=120&length=120"));

    // An empty root list (no contents) is an empty list.
    route("/playlist/v2/user/", [](const Seen&) { return ok(""); });
    EXPECT_EQ(list("playlists"), json::array());
}

TEST_F(SpotifyListing, IdsChooseTheirBranchesByExactText) {
    route("/context-resolve/v1/", [](const Seen&) { return ok(context_json({{{}, ""}})); });
    route("/collection/v2/paging", [](const Seen&) { return ok(collection_page({}, std::nullopt)); });
    route(orvex::test::metadata_path, [](const Seen&) { return ok(metadata_reply({})); });
    // Neither id is a near match for its branch: "Playlists" differs in case from the folder id,
    // and "spotify:artist" lacks the final colon. Both fall through to the context request, which
    // is why two such requests are expected.
    list("Playlists");
    list("spotify:artist");
    EXPECT_EQ(seen("/context-resolve/v1/").size(), 2u);
    EXPECT_EQ(seen("/context-resolve/v1/Playlists").size(), 1u);
    // "spotify:artist:" alone is an artist page: an artist metadata request, and not found.
    EXPECT_EQ(failure<void>([&]() -> boost::asio::awaitable<void> { co_await list_items(*session, state, std::string("spotify:artist:")); }),
              "Requested entity was not found { Spotify doesn't know this artist }");
    const auto metadata = seen(orvex::test::metadata_path);
    ASSERT_EQ(metadata.size(), 1u);
    // Kind 8 goes with artists here, as 9 goes with albums and 10 with tracks in the other tests,
    // so this shows which branch was taken.
    EXPECT_EQ(entities_asked(metadata[0].body)[0].queries[0].first, 8u);
    EXPECT_FALSE(state.context_tracks.contains("spotify:artist:"));
}

TEST_F(SpotifyListing, ListingTheCollectionReplacesTheLikedSet) {
    route("/context-resolve/v1/", [](const Seen&) { return ok(context_json({{{"spotify:track:a", "spotify:track:b"}, ""}})); });
    // The records hold little more than a title. The liked flags below therefore come from the
    // listing itself and not from anything in the metadata.
    route(orvex::test::metadata_path, metadata_of([](const std::string&) { return track_record(1, "t", std::nullopt, {}, {}, {}); }));
    const json items = list(collection);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) EXPECT_EQ(item["liked"], true);
    // The answer is No and not Unknown, so the two listed tracks were stored as a complete set,
    // against which an absent track can be ruled out.
    EXPECT_EQ(state.liked_tracks.state("spotify:track:c"), Liked::No);
    EXPECT_TRUE(seen("/collection/v2/paging").empty());  // the listing loaded the set
}

class SpotifyCollection : public SpotifyLibrary {};

TEST_F(SpotifyCollection, ThePagingRequestIsPlainWireFormat) {
    const std::string artist = collection_page_request("user-name", "artist", "");
    // Each text field is a tag byte, a length and the text. The limit is tag 0x20 with the varint
    // ac 02, that is 0x2c + 2 * 128 = 300. An empty token is omitted, not sent with length zero.
    // The literal is split before "artist" because the hex escape would otherwise swallow the
    // letter a. The total is 2 + 9 + 2 + 6 + 3 = 22 bytes.
    EXPECT_EQ(artist, std::string("\x0a\x09user-name\x12\x06" "artist\x20\xac\x02", 22));
    EXPECT_EQ(collection_page_request("u", "collection", "tok"), std::string("\x0a\x01u\x12\x0a" "collection\x1a\x03tok\x20\xac\x02", 23));
}

TEST_F(SpotifyCollection, PagingStopsAtAnEmptyTokenOrTheHundredthRequest) {
    struct Case {
        const char* name;
        std::function<std::string(int)> page;  // the body of the n-th reply (1-based)
        std::string expected;                  // URIs joined with " ", or the error text
        int requests;
    };
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += (i > 1 ? " u" : "u") + std::to_string(i);
    // The cases cover both ways of ending, an absent token and an empty one, as well as the cap
    // and broken input. In the last two, the byte 0x0e is field 1 with wire type 6 and 0x0f is
    // field 1 with wire type 7. Protobuf defines types 0 to 5, so both must be refused, even after
    // a good first page.
    const std::vector<Case> cases = {
        {"empty set", [](int) { return collection_page({}, std::nullopt); }, "", 1},
        {"empty token ends", [](int n) { return collection_page({{"u" + std::to_string(n), false}}, n == 1 ? std::optional<std::string>("t") : std::optional<std::string>("")); }, "u1 u2", 2},
        {"hundredth still carrying a token", [](int n) { return collection_page({{"u" + std::to_string(n), false}}, "more"); }, hundred, 100},
        {"removed then present again", [](int n) {
             // The first page marks b as removed and the second lists it as present. The later
             // entry counts, so b is in the result, between a and c.
             return n == 1 ? collection_page({{"a", false}, {"b", true}}, "t") : collection_page({{"b", false}, {"c", false}}, std::nullopt);
         }, "a b c", 2},
        {"wire type 6", [](int) { return collection_page({{"a", false}}, std::nullopt) + std::string("\x0e", 1); }, "bad wire type", 1},
        {"wire type 7 on a later page", [](int n) { return n == 1 ? collection_page({{"a", false}}, "t") : std::string("\x0f", 1); }, "bad wire type", 2},
    };
    for (const auto& c : cases) {
        std::atomic<int> n{0};
        route("/collection/v2/paging", [&](const Seen&) { return ok(c.page(++n)); });
        std::string got;
        try {
            CollectionUris uris;
            go([&]() -> boost::asio::awaitable<void> { uris = co_await collection_uris(*session, "collection"); });
            for (const auto& u : uris.uris) got += (got.empty() ? "" : " ") + u;
            // Stopping at the cap is not an error: the 100 pages are returned, but the set is
            // marked incomplete because a token was still pending.
            EXPECT_EQ(uris.complete, c.requests < 100) << c.name;
        } catch (const core::Error& e) {
            got = e.display();
        }
        // The display text wraps the message in other words, so error cases look for the phrase
        // inside it, while the rest compare the whole joined list.
        if (c.expected == "bad wire type") EXPECT_NE(got.find("bad wire type"), std::string::npos) << c.name << ": " << got;
        else EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(n.load(), c.requests) << c.name;
    }
    // Each request carries the user name, the set, the previous token and the limit.
    const auto asked = seen("/collection/v2/paging");
    // The second request of the second case carries its first reply's token.
    EXPECT_EQ(asked[1].body, collection_page_request("user-name", "collection", ""));
    // Requests from all cases are recorded in one list. Index 0 is the single request of the empty
    // set, so 1 and 2 are the two pages of the second case, and this one must carry the token "t".
    EXPECT_EQ(asked[2].body, collection_page_request("user-name", "collection", "t"));
    EXPECT_EQ(asked[2].content_type, "application/vnd.collection-v2.spotify.proto");
    EXPECT_EQ(asked[2].method, "POST");
}

TEST_F(SpotifyCollection, AFailedRefreshKeepsTheSetAsItWas) {
    orvex::test::TargetLog log({"ondrel_spotify::library"});
    route("/collection/v2/paging", [](const Seen&) { return status(400); });
    go([&]() -> boost::asio::awaitable<void> { co_await refresh_liked_tracks(*session, state); });
    // refresh_liked_tracks does not throw on failure. It logs a warning and leaves the set
    // unloaded, which is not the same as loaded and empty: an empty set would report every track
    // as not liked.
    EXPECT_FALSE(state.liked_tracks.loaded());
    EXPECT_EQ(log.count("[ondrel_spotify::library] [warning] listing liked tracks: "), 1);

    route("/collection/v2/paging", [](const Seen&) {
        return ok(collection_page({{"spotify:track:a", false}, {"spotify:album:b", false}}, std::nullopt));
    });
    go([&]() -> boost::asio::awaitable<void> { co_await refresh_liked_tracks(*session, state); });
    EXPECT_EQ(state.liked_tracks.state("spotify:track:a"), Liked::Yes);
    // The collection may hold albums as well. The album is in the reply and still reports No, so
    // the liked set takes in tracks and leaves the album out.
    EXPECT_EQ(state.liked_tracks.state("spotify:album:b"), Liked::No);
    route("/collection/v2/paging", [](const Seen&) { return status(400); });
    go([&]() -> boost::asio::awaitable<void> { co_await refresh_liked_tracks(*session, state); });
    // Once loaded, the set survives a failed refresh: the old answer stays in place until a new
    // listing succeeds.
    EXPECT_EQ(state.liked_tracks.state("spotify:track:a"), Liked::Yes);
}

TEST_F(SpotifyCollection, ASetCutAtItsCapKnowsOnlyItsMembers) {
    std::atomic<int> n{0};
    route("/collection/v2/paging", [&](const Seen&) {
        const int i = ++n;
        // Every page carries a new URI and a token, so paging runs into its cap and leaves exactly
        // p1 to p100 in the set.
        return ok(collection_page({{"spotify:track:p" + std::to_string(i), false}}, "more"));
    });
    route("/collection/v2/write", [](const Seen&) { return ok(""); });
    go([&]() -> boost::asio::awaitable<void> { co_await refresh_liked_tracks(*session, state); });
    EXPECT_EQ(n.load(), 100);
    EXPECT_EQ(state.liked_tracks.state("spotify:track:p1"), Liked::Yes);
    // The cut set can confirm its members but cannot deny others, since the track might stand on a
    // page that was not read. After a complete listing the same question is answered with No.
    EXPECT_EQ(state.liked_tracks.state("spotify:track:beyond"), Liked::Unknown);
    const V beyond = {"spotify:track:beyond"};
    go([&]() -> boost::asio::awaitable<void> { co_await set_liked(*session, state, beyond, false); });
    // Although the track is not among the known members, unliking it must still send a write,
    // because Unknown does not prove that there is nothing to remove.
    ASSERT_EQ(seen("/collection/v2/write").size(), 1u);
    // The liked event comes first and names the track. The changed event follows and names the
    // collection, whose listing is now out of date.
    EXPECT_EQ(events(), (V{R"({"event":"liked","ids":["spotify:track:beyond"],"liked":false})",
                           R"({"event":"changed","ids":["spotify:user:user-name:collection"]})"}));
}

class SpotifyContextTracks : public SpotifyLibrary {
protected:
    ContextTrackList resolve(const std::string& uri) {
        ContextTrackList out;
        go([&]() -> boost::asio::awaitable<void> { out = co_await resolve_context_tracks(*session, state, uri); });
        return out;
    }
};

TEST_F(SpotifyContextTracks, NextPagesAreFollowedAndLongListsRemembered) {
    route("/context-resolve/v1/spotify:playlist:short", [](const Seen&) {
        // A single page of 30 tracks is returned after one request and is not kept in
        // context_tracks.
        return ok(context_json({{numbered("spotify:track:s", 0, 30), ""}}));
    });
    EXPECT_EQ(resolve("spotify:playlist:short").uris.size(), 30u);
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_FALSE(state.context_tracks.contains("spotify:playlist:short"));

    route("/context-resolve/v1/spotify:playlist:long", [](const Seen&) {
        return ok(context_json({{numbered("spotify:track:l", 0, 100), "hm://context-resolve/v1/page/2"}}));
    });
    route("/context-resolve/v1/page/2", [](const Seen&) { return ok(page_json(numbered("spotify:track:l", 100, 100), "/context-resolve/v1/page/3")); });
    route("/context-resolve/v1/page/3", [](const Seen&) { return ok(page_json(numbered("spotify:track:l", 200, 50), "")); });
    EXPECT_EQ(resolve("spotify:playlist:long").uris, numbered("spotify:track:l", 0, 250));
    const auto entry = state.context_tracks.find("spotify:playlist:long");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->uris.size(), 250u);
    // first_page holds the number of tracks the first reply carried, 100 of the 250, and not a
    // page number.
    EXPECT_EQ(entry->first_page, 100u);
    EXPECT_EQ(seen("/context-resolve/v1/page/2").size(), 1u);

    // A first page of episodes only still sets the first-page count (0 tracks), so the list is
    // remembered with it.
    route("/context-resolve/v1/spotify:show:x", [](const Seen&) {
        return ok(context_json({{{"spotify:episode:e1"}, "/context-resolve/v1/page/3"}}));
    });
    resolve("spotify:show:x");
    EXPECT_EQ(state.context_tracks.find("spotify:show:x")->first_page, 0u);
    // The episode is left out of the track list, so all 50 URIs come from the page that follows
    // it.
    EXPECT_EQ(state.context_tracks.find("spotify:show:x")->uris.size(), 50u);
}

TEST_F(SpotifyContextTracks, TheNextPageCapAndRefusedPages) {
    std::atomic<int> pages{0};
    route("/context-resolve/v1/spotify:playlist:endless", [](const Seen&) {
        return ok(context_json({{{"spotify:track:first"}, "/context-resolve/v1/next"}}));
    });
    route("/context-resolve/v1/next", [&](const Seen&) {
        ++pages;
        // The page names itself as its successor, so only the cap ends the walk. The cap counts
        // follow-up pages: 100 of them plus the first page give 101 URIs. The repeated track is
        // kept each time, since a list may hold a track more than once.
        return ok(page_json({"spotify:track:n"}, "/context-resolve/v1/next"));
    });
    const auto listed = resolve("spotify:playlist:endless");
    EXPECT_EQ(pages.load(), 100);
    EXPECT_EQ(listed.uris.size(), 101u);
    EXPECT_FALSE(listed.complete);

    route("/context-resolve/v1/spotify:playlist:odd", [](const Seen&) {
        return ok(context_json({{{"spotify:track:first"}, "/context-resolve/v1/odd"}}));
    });
    route("/context-resolve/v1/odd", [](const Seen&) { return ok(R"({"tracks":[],"surprise":1})"); });
    EXPECT_NE(failure<void>([&]() -> boost::asio::awaitable<void> { co_await resolve_context_tracks(*session, state, "spotify:playlist:odd"); }),
              "no error");
    // The first page was good, yet the failure of the second discards it too. Nothing is
    // remembered, so a later resolve cannot pick up a partial list as if it were whole.
    EXPECT_FALSE(state.context_tracks.contains("spotify:playlist:odd"));
}

class SpotifyItems : public SpotifyLibrary {};

std::vector<unsigned> numbered_ids(unsigned count) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < count; ++i) out.push_back(1000 + i);
    return out;
}

TEST_F(SpotifyItems, TrackItemsCarryTheirKeysInTheAskedOrder) {
    // Loading a complete set first lets the other tracks report false without a collection
    // request, for which this test has no route.
    state.liked_tracks.replace({"spotify:track:t1"}, true);
    route(orvex::test::metadata_path, metadata_of([](const std::string& uri) -> std::optional<std::string> {
        if (uri == "spotify:track:t1") return track_record(1, "One", "Album", {"A", "B"}, 3, 180000);
        // This record leads to an album of "", while t3, which has no album, leads to null. The
        // missing artists, number and duration of t2 come out as an empty string and zeros, not as
        // absent keys.
        if (uri == "spotify:track:t2") return track_record(2, "Two", "\x01none", {}, std::nullopt, std::nullopt);
        if (uri == "spotify:track:t3") return track_record(3, "Three", std::nullopt, {"C"}, 1, 1);
        if (uri.starts_with("spotify:track:n")) return track_record(4, "n", std::nullopt, {}, {}, {});
        return std::nullopt;
    }));
    json items;
    const V asked = {"spotify:track:t1", "spotify:track:missing", "spotify:track:t2", "spotify:track:t3", "spotify:track:t1"};
    go([&]() -> boost::asio::awaitable<void> { items = co_await track_items(*session, state, asked); });
    // The items follow the asked list and not the reply: t1 appears twice because it was asked for
    // twice, and the track without a record is dropped without leaving a gap.
    EXPECT_EQ(items, json::parse(R"([
        {"id":"spotify:track:t1","title":"One","kind":"track","artist":"A, B","album":"Album","number":3,"duration_ms":180000,"liked":true},
        {"id":"spotify:track:t2","title":"Two","kind":"track","artist":"","album":"","number":0,"duration_ms":0,"liked":false},
        {"id":"spotify:track:t3","title":"Three","kind":"track","artist":"C","album":null,"number":1,"duration_ms":1,"liked":false},
        {"id":"spotify:track:t1","title":"One","kind":"track","artist":"A, B","album":"Album","number":3,"duration_ms":180000,"liked":true}])"));

    go([&]() -> boost::asio::awaitable<void> { items = co_await track_items(*session, state, numbered("spotify:track:n", 0, 201)); });
    EXPECT_EQ(items.size(), 201u);
    const auto batches = seen(orvex::test::metadata_path);
    // The first batch belongs to the call above. The 201 tracks add two more, of 200 and 1.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(entities_asked(batches[1].body).size(), 200u);
    EXPECT_EQ(entities_asked(batches[2].body).size(), 1u);
    EXPECT_EQ(entities_asked(batches[2].body)[0].queries[0].first, 10u);
}

TEST_F(SpotifyItems, AlbumItemsAndUris) {
    orvex::protocol::metadata::Album album;
    ASSERT_TRUE(album.ParseFromString(album_record(7, "Two Discs", {"X", ""}, 1999, {numbered_ids(10), numbered_ids(12)})));
    const json item = album_item("spotify:album:q", album);
    // The count is the sum over the discs, 10 + 12 = 22. An empty artist name is still joined,
    // which leaves the trailing comma and space in "X, ".
    EXPECT_EQ(item, json::parse(R"({"id":"spotify:album:q","title":"Two Discs","kind":"list","artist":"X, ","count":22,"year":1999})"));
    // A year of 0 and a missing year are treated alike: the key is left out. The count, by
    // contrast, is present even when there are no discs.
    for (const auto year : {std::optional<int>(0), std::optional<int>()}) {
        ASSERT_TRUE(album.ParseFromString(album_record(7, "", {}, year, {})));
        EXPECT_FALSE(album_item("u", album).contains("year"));
        EXPECT_EQ(album_item("u", album)["count"], 0);
    }
    EXPECT_EQ(album_uri(album), "spotify:album:" + core::SpotifyId::from_raw(std::span<const std::uint8_t>(
                                                      reinterpret_cast<const std::uint8_t*>(gid(7).data()), 16)).to_base62());
    // An id is made from 16 raw bytes. With five there is nothing to convert, so album_uri gives
    // an empty result instead of a malformed URI.
    album.set_gid("short");
    EXPECT_FALSE(album_uri(album));
}

std::string numbered_album(unsigned n, const std::string& artist, std::optional<int> year) {
    return album_record(n, "album " + std::to_string(n), {artist}, year, {{n * 10 + 1, n * 10 + 2}});
}

TEST_F(SpotifyItems, SavedAlbumsSortByLowerCasedArtistThenYear) {
    // Expected order from python: sorted(range(len(a)), key=lambda i: (a[i][0].lower().encode(), a[i][1]))
    // over [("abba",1980), ("ABBA",1975), ("Zed",0), ("İnci",2000), ("i̇nci",1990), ("abba",0), ("Émile",2001)].
    const std::vector<std::pair<std::string, std::optional<int>>> albums = {
        {"abba", 1980}, {"ABBA", 1975}, {"Zed", std::nullopt}, {"\xc4\xb0nci", 2000}, {"i\xcc\x87nci", 1990}, {"abba", std::nullopt}, {"\xc3\x89mile", 2001}};
    route("/collection/v2/paging", [&](const Seen&) {
        // The track leads the reply to show that the album listing filters by kind of URI before
        // it asks for metadata.
        std::vector<std::pair<std::string, bool>> entries = {{"spotify:track:x", false}};
        for (unsigned i = 0; i < albums.size(); ++i) entries.push_back({"spotify:album:a" + std::to_string(i), false});
        entries.push_back({"spotify:album:unknown", false});
        return ok(collection_page(entries, std::nullopt));
    });
    route(orvex::test::metadata_path, metadata_of([&](const std::string& uri) -> std::optional<std::string> {
        // This check has to come before the number is read, since "nknown" would make std::stoi
        // throw. The album is asked for but gets no record, so it does not appear in the listing.
        if (uri == "spotify:album:unknown") return std::nullopt;
        const unsigned i = static_cast<unsigned>(std::stoi(uri.substr(15)));
        return numbered_album(i, albums[i].first, albums[i].second);
    }));
    json items;
    go([&]() -> boost::asio::awaitable<void> { items = co_await list_albums(*session); });
    V order;
    for (const auto& item : items) order.push_back(item["id"].get<std::string>().substr(15));
    EXPECT_EQ(order, (V{"5", "1", "0", "4", "3", "2", "6"}));
    EXPECT_EQ(entities_asked(seen(orvex::test::metadata_path)[0].body).size(), 8u);  // the track is not asked
}

}  // namespace
}  // namespace ondrel_spotify::test
