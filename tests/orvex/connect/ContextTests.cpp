// Contexts, options, restrictions and transfer on the connect state.
#include <gtest/gtest.h>

#include "ConnectTestFixtures.h"
#include "ConnectTestSupport.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/support/TargetLog.h"

namespace orvex::connect {
namespace {

using spotify::connectstate::ProvidedTrack;
using spotify::player::proto::Context;
using spotify::player::proto::ContextTrack;
using spotify::player::proto::TransferState;
using test::StateFixture;
using test::track_uri;

// Feeds one hand-built Context through update_context, then bare pages through collect_page_uris,
// to pin how tracks are kept, numbered or dropped and how page URLs become URIs. Both halves work
// on the same state, so the later indexes and log counts build on the earlier ones.
TEST(OrvexConnectContext, PagesAndConversions) {
    StateFixture f;
    test::TargetLog log({"orvex_connect::state::context"});
    Context c = test::make_context("spotify:playlist:p", 3);
    auto* empty_first = c.add_pages();
    empty_first->set_page_url("hm://a/b/c");
    c.mutable_pages()->SwapElements(0, 1);  // the empty page first, the tracks second
    auto* bad = c.mutable_pages(1)->add_tracks();
    bad->set_uri("spotify:track:a?b");
    auto* from_gid = c.mutable_pages(1)->add_tracks();
    // The length 16 is passed because the literal holds zero bytes; built from the bare pointer,
    // the string would end at the first of them and the gid would be one byte long.
    const std::string gid("\x11\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x07", 16);
    from_gid->set_gid(gid);
    c.mutable_pages(1)->add_tracks();  // neither uri nor gid
    f.state.player_mut().set_context_uri("spotify:playlist:p");
    // What comes back is the list of pages still to be fetched. The page without tracks
    // contributes its URL as "a:b:c", while the page with tracks is stored at once and adds
    // nothing to the list, even though it comes second.
    const auto more = f.state.update_context(c, ContextKind::Default);
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, std::vector<std::string>{"a:b:c"});
    const auto& items = f.state.get_context(ContextKind::Default).tracks.items;
    // The page held six tracks: three from make_context, the one with "?", the gid one and the
    // blank one. Two are dropped with a warning and do not fail the update, which leaves the gid
    // track at position 3.
    ASSERT_EQ(items.size(), 4u);  // three plus the gid track
    EXPECT_EQ(items[3].uri(), track_uri(7));
    // The gid track was added without a uid, so this one was made during the update. It has the
    // form of a version 4 UUID in lowercase hex without dashes: groups of 8 and 4 digits come
    // first, which puts the version digit at index 12.
    EXPECT_EQ(items[3].uid().size(), 32u);
    EXPECT_EQ(items[3].uid()[12], '4');
    EXPECT_EQ(items[3].uid().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(items[0].metadata().at("context_index"), "0");
    EXPECT_EQ(items[0].metadata().at("entity_uri"), "spotify:playlist:p");
    EXPECT_EQ(log.count("contains invalid characters"), 2);  // the "?" track and the one with neither uri nor gid
    // The inner text is the one StateError::invalid_track_uri displays. The URI is printed as an
    // optional value, so a missing one would read <None> instead of <Some("...")>.
    EXPECT_NE(log.text().find("Invalid state { track uri <Some(\"spotify:track:a?b\")> contains invalid characters }"),
              std::string::npos)
        << log.text();

    // collect_page_uris: a page with tracks is merged, an hm:// URL converted, neither warned.
    std::vector<spotify::player::proto::ContextPage> pages(3);
    pages[0].add_tracks()->set_uri(track_uri(9));
    pages[1].set_page_url("hm://a/b/c");
    EXPECT_EQ(collect_page_uris(pages, f.state), std::vector<std::string>{"a:b:c"});
    // The merged track goes to the end of the list and takes the next free number. Four tracks
    // were stored as 0 to 3, so it gets "4"; the two dropped earlier leave no gap in the
    // numbering.
    EXPECT_EQ(f.state.get_context(ContextKind::Default).tracks.items.back().metadata().at("context_index"), "4");
    // pages[2] has neither tracks nor a URL. It is reported once and skipped, and the result above
    // still holds just the URI from pages[1].
    EXPECT_EQ(log.count("unhandled context page"), 1);
    std::vector<spotify::player::proto::ContextPage> odd(2);
    odd[0].set_page_url("a/b");
    odd[1].set_page_url("hm://a//b");
    EXPECT_EQ(collect_page_uris(odd, f.state), (std::vector<std::string>{"a:b", "a::b"}));
    EXPECT_EQ(log.count("page_url didn't start with hm://. got page_url: a/b"), 1);
}

// Covers an update of the context that is already playing, where the position must follow the
// current track, then a search context, and last two contexts that are refused. The three parts
// share one state.
TEST(OrvexConnectContext, UpdatingThePlayingContextAndFailures) {
    StateFixture f;
    f.load(20, 3);
    ProvidedTrack queued;
    queued.set_uri(track_uri(200));
    f.state.add_to_queue(queued, true);
    // The same context again, the current track (t3) now at position 7 behind seven new tracks.
    Context moved;
    moved.set_uri("spotify:album:a");
    auto* page = moved.add_pages();
    for (std::uint32_t i = 0; i < 7; ++i) page->add_tracks()->set_uri(track_uri(100 + i));
    for (std::uint32_t i = 3; i < 20; ++i) page->add_tracks()->set_uri(track_uri(i));
    f.state.update_context(moved, ContextKind::Default);
    // The current track is found again in the new list: seven new tracks fill 0 to 6, so t3 sits
    // at 7. The context's index stands one past it, at 8, on the track that comes next.
    EXPECT_EQ(f.state.get_context(ContextKind::Default).index.track(), 8u);
    // The next tracks taken from the old order are thrown away, since they no longer match the
    // context, and update_context does not fill the list up again by itself.
    EXPECT_EQ(f.state.player().next_tracks_size(), 1);  // only the queued track is kept

    Context search = test::make_context("spotify:search:abba", 2);
    search.set_url("context://spotify:search:abba");
    f.state.update_context(search, ContextKind::Default);
    // For a search context the URL is left empty although the Context carried one; the URI is
    // still taken over.
    EXPECT_EQ(f.state.player().context_url(), "");
    EXPECT_EQ(f.state.player().context_uri(), "spotify:search:abba");

    // The player state is captured as bytes so that the two refused updates can be shown to leave
    // it untouched. The local files context is given two tracks on purpose, so its refusal comes
    // from its URI and not from the check for an empty context.
    const auto before = f.state.player().SerializeAsString();
    EXPECT_EQ(test::state_error([&] { f.state.update_context(test::make_context("spotify:local-files:x", 2), ContextKind::Default); }),
              "Unavailable|playback of local files is not supported");
    EXPECT_EQ(test::state_error([&] { f.state.update_context(test::make_context("spotify:album:z", 0), ContextKind::Default); }),
              "FailedPrecondition|the provided context has no tracks");
    EXPECT_EQ(f.state.player().SerializeAsString(), before);
}

// First a reset for the URI that is already playing, which keeps both contexts but undoes the
// shuffle, then the switch to a context that does not exist.
TEST(OrvexConnectContext, ResetAndActiveContext) {
    StateFixture f;
    f.load(10);
    f.state.update_context(test::make_context("spotify:station:s", 3, 0, 50), ContextKind::Autoplay);
    f.state.shuffle_restore(track_uri(0), 7);
    // if_changed gets the URI of the loaded context, so nothing counts as changed: the default and
    // the autoplay context both stay. The reset still removes the shuffle's metadata and puts the
    // tracks back into their order from before shuffle_restore.
    f.state.reset_context(ContextReset::if_changed("spotify:album:a"));
    ASSERT_TRUE(f.state.context && f.state.autoplay_context);
    EXPECT_FALSE(f.state.context->metadata.contains("shuffle_seed"));
    EXPECT_FALSE(f.state.context->metadata.contains("initial_track"));
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(f.state.context->tracks.items[i].uri(), track_uri(i));

    test::TargetLog log({"orvex_connect::state::context"});
    StateFixture g;
    g.state.player_mut().mutable_restrictions()->add_disallow_pausing_reasons("x");
    (*g.state.player_mut().mutable_context_metadata())["k"] = "v";
    // g has loaded nothing, so there is no autoplay context to switch to. The call logs this and
    // does not throw, but the metadata and restrictions of the former context are cleared first
    // and must not linger. A size of 0 bytes means that no restriction field is left set, while
    // context_restrictions is present as a message.
    g.state.set_active_context(ContextKind::Autoplay);
    EXPECT_EQ(log.count("couldn't load context info because: context is not available. type: Autoplay"), 1);
    EXPECT_TRUE(g.state.player().context_metadata().empty());
    EXPECT_EQ(g.state.player().restrictions().ByteSizeLong(), 0u);
    EXPECT_TRUE(g.state.player().has_context_restrictions());
}

// Walks one state through a repeatable shuffle, a new shuffle, shuffle off and a shuffle that is
// refused. The order matters, as each step starts from what the one before left; the repeat case
// at the end has its own state.
TEST(OrvexConnectOptions, ShuffleAndRepeat) {
    StateFixture f;
    f.load(30, 12);
    f.state.shuffle_restore(track_uri(12), 99);
    // This has to be a copy, because the second shuffle_restore rewrites the same list; a
    // reference would compare the list with itself. As that second call starts from a shuffled
    // list, equal results also show that a seed's order does not depend on the order found.
    const auto first = f.state.get_context(ContextKind::Default).tracks.items;
    f.state.shuffle_restore(track_uri(12), 99);
    const auto& second = f.state.get_context(ContextKind::Default).tracks.items;
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].uri(), second[i].uri());
    f.state.reset_context(ContextReset::rewind_index());
    for (std::uint32_t i = 0; i < 30; ++i) EXPECT_EQ(f.state.context->tracks.items[i].uri(), track_uri(i));

    // The fake random source hands out this value and records the bounds it was asked for. Both
    // are checked: the requested range starts at the smallest number with twelve digits, and the
    // drawn seed is stored in the context metadata as decimal text, where a transfer can carry it.
    f.random->values = {123'456'789'012};
    f.state.shuffle_new();
    EXPECT_EQ(f.random->ranges.back(), (std::pair<std::uint64_t, std::uint64_t>{100'000'000'000, 1'000'000'000'000}));
    EXPECT_EQ(f.state.context->metadata.at("shuffle_seed"), "123456789012");

    // Shuffle off on context_index 12: previous 2..11, next from 13.
    f.state.handle_shuffle(false);
    std::vector<std::string> prev, next;
    // The current track was loaded from position 12 and the previous list holds ten tracks, so it
    // starts at 12 - 10 = 2, oldest first. The position must come from the track's context_index,
    // since its place in the shuffled list says nothing about the original order.
    for (std::uint32_t i = 2; i <= 11; ++i) prev.push_back(track_uri(i));
    EXPECT_EQ(f.prev_uris(), prev);
    EXPECT_EQ(f.state.player().next_tracks(0).uri(), track_uri(13));

    // On an autoplay track shuffling is disallowed.
    ProvidedTrack autoplay;
    autoplay.set_uri(track_uri(1));
    set_provider(autoplay, Provider::Autoplay);
    f.state.set_track(autoplay);
    // The restrictions have to be computed again after the track is replaced; the refusal that
    // follows names the autoplay track as its reason.
    f.state.update_restrictions();
    EXPECT_EQ(test::state_error([&] { f.state.shuffle_new(); }), "Unavailable|currently shuffle is not allowed because autoplay");

    StateFixture r;
    r.load(3);
    r.state.update_context(test::make_context("spotify:station:s", 3, 0, 50), ContextKind::Autoplay);
    r.state.fill_up_context = ContextKind::Autoplay;
    // Turning repeat on sends the fill-up back to the default context: a context that repeats
    // supplies its own next tracks and does not continue into autoplay.
    r.state.handle_set_repeat_context(true);
    EXPECT_EQ(r.state.fill_up_context, ContextKind::Default);
}

TEST(OrvexConnectOptions, Restrictions) {
    StateFixture f;
    f.load(5);
    // p refers to the player state inside f, so a flag set through it is what the next
    // update_restrictions reads.
    auto& p = f.state.player_mut();
    auto reasons = [&](const google::protobuf::RepeatedPtrField<std::string>& list) {
        return std::vector<std::string>(list.begin(), list.end());
    };
    using V = std::vector<std::string>;
    p.set_is_playing(true);
    p.mutable_restrictions()->add_disallow_pausing_reasons("old");
    // The reasons follow from the flags at each call. While playing, resuming is disallowed and
    // pausing allowed, so the leftover "old" must vanish. The fixture starts at the first of five
    // tracks, hence the two entries about previous tracks.
    f.state.update_restrictions();
    EXPECT_EQ(reasons(f.state.player().restrictions().disallow_resuming_reasons()), V{"not_paused"});
    EXPECT_TRUE(f.state.player().restrictions().disallow_pausing_reasons().empty());
    EXPECT_EQ(reasons(f.state.player().restrictions().disallow_peeking_prev_reasons()), V{"no previous tracks"});
    EXPECT_EQ(reasons(f.state.player().restrictions().disallow_skipping_prev_reasons()), V{"no previous tracks"});

    p.set_is_paused(true);  // playing and paused without buffering: neither
    f.state.update_restrictions();
    EXPECT_EQ(reasons(f.state.player().restrictions().disallow_resuming_reasons()), V{"not_paused"});
    EXPECT_TRUE(f.state.player().restrictions().disallow_pausing_reasons().empty());
    p.set_is_buffering(true);
    // Paused together with buffering does count as paused, so the two lists trade places: pausing
    // now has a reason and the one for resuming is emptied.
    f.state.update_restrictions();
    EXPECT_EQ(reasons(f.state.player().restrictions().disallow_pausing_reasons()), V{"not_playing"});
    EXPECT_TRUE(f.state.player().restrictions().disallow_resuming_reasons().empty());

    // Moving on makes the first track a previous one. The peeking reason is gone without a
    // separate call, so next_track refreshes the restrictions itself.
    f.state.next_track();
    EXPECT_TRUE(f.state.player().restrictions().disallow_peeking_prev_reasons().empty());
}

TEST(OrvexConnectTransfer, InitialTransfer) {
    StateFixture f;
    TransferState paused;
    ASSERT_TRUE(paused.ParseFromString(test::transfer_bytes("transfer-paused.txtpb")));
    // The transfer is changed by this call: its session's context is moved out, so whatever is
    // still needed from there must be read beforehand. With no context URI given, the player falls
    // back to "spotify:unknown" and builds the context URL from that.
    f.state.handle_initial_transfer(paused, std::nullopt);
    const auto& p = f.state.player();
    EXPECT_TRUE(p.is_paused());
    EXPECT_FALSE(p.is_playing());
    EXPECT_EQ(p.playback_speed(), 1.0);
    EXPECT_EQ(p.context_uri(), "spotify:unknown");
    EXPECT_EQ(p.context_url(), "context://spotify:unknown");
    EXPECT_EQ(p.play_origin().feature_identifier(), "album");
    EXPECT_EQ(p.suppressions().providers(0), "p");
    EXPECT_EQ(p.context_metadata().at("k"), "v");
    EXPECT_EQ(p.restrictions().disallow_skipping_prev_reasons(0), "r");
    EXPECT_FALSE(paused.current_session().has_context());  // taken out
    EXPECT_FALSE(f.state.transfer_shuffle);

    struct Row {
        std::string seed;
        bool initial;
        std::optional<std::uint64_t> kept;
    };
    // A transferred shuffle is kept only when the seed parses as an unsigned number and the
    // initial track is known. "+42" passes as 42, "-1" is dropped without an error, and "42" alone
    // is not enough because no initial_track comes with it.
    for (const auto& row : std::vector<Row>{{"+42", true, 42}, {"-1", true, std::nullopt}, {"42", false, std::nullopt}}) {
        TransferState t;
        auto& md = *t.mutable_current_session()->mutable_context()->mutable_metadata();
        md["shuffle_seed"] = row.seed;
        if (row.initial) md["initial_track"] = track_uri(1);
        StateFixture g;
        g.state.handle_initial_transfer(t, "spotify:album:a");
        EXPECT_EQ(g.state.transfer_shuffle ? std::optional(g.state.transfer_shuffle->seed) : std::nullopt, row.kept) << row.seed;
    }

    // Options that are not set are left out of the JSON and not written as null, and those that
    // are set are sent as strings, in the order paused, position, track, session. With nothing
    // set, the inner object remains but is empty.
    const TransferRequest only_paused{{"true", std::nullopt, std::nullopt, std::nullopt}};
    const TransferRequest all{{"a", "b", "c", "d"}};
    EXPECT_EQ(only_paused.to_json(),
              R"({"transfer_options":{"restore_paused":"true"}})");
    EXPECT_EQ(TransferRequest{}.to_json(), R"({"transfer_options":{}})");
    EXPECT_EQ(all.to_json(),
              R"({"transfer_options":{"restore_paused":"a","restore_position":"b","restore_track":"c","retain_session":"d"}})");
}

TEST(OrvexConnectTransfer, FinishTransfer) {
    // Shuffle on with the transferred seed: the order of shuffle_restore(uri, 42).
    TransferState shuffled;
    ASSERT_TRUE(shuffled.ParseFromString(test::transfer_bytes("transfer-shuffled.txtpb")));
    const std::string current = shuffled.playback().current_track().uri();
    // Appends the given URIs behind the ten tracks of the album, so that the transferred current
    // track can be found in the context, here at position 10.
    auto context_with = [&](std::vector<std::string> extra) {
        Context c = test::make_context("spotify:album:a", 10);
        for (auto& uri : extra) c.mutable_pages(0)->add_tracks()->set_uri(uri);
        return c;
    };
    StateFixture f;
    f.state.handle_initial_transfer(shuffled, "spotify:album:a");
    f.state.update_context(context_with({current}), ContextKind::Default);
    // Finishing comes last: handle_initial_transfer remembers the seed, update_context supplies
    // the tracks, and only then can the shuffle be applied. The remembered seed is used up here,
    // which is why transfer_shuffle ends empty.
    f.state.finish_transfer(shuffled);
    StateFixture reference;
    reference.state.update_context(context_with({current}), ContextKind::Default);
    reference.state.shuffle_restore(current, 42);
    EXPECT_EQ(f.next_uris(), reference.next_uris());
    EXPECT_EQ(f.state.context->metadata.at("shuffle_seed"), "42");
    EXPECT_FALSE(f.state.transfer_shuffle);

    // Playing the queue with three queued: the first is current, two are queued; the session uid
    // at context position 5 gives index 4.
    TransferState queue;
    ASSERT_TRUE(queue.ParseFromString(test::transfer_bytes("transfer-queue.txtpb")));
    StateFixture q;
    q.state.handle_initial_transfer(queue, "spotify:album:a");
    q.state.update_context(test::make_context("spotify:album:a", 10), ContextKind::Default);
    q.state.finish_transfer(queue);
    EXPECT_EQ(q.state.player().track().uri(), queue.queue().tracks(0).uri());
    EXPECT_EQ(q.state.player().track().provider(), "queue");
    EXPECT_EQ(q.state.player().index().track(), 4u);
    EXPECT_EQ(q.state.player().next_tracks(0).uri(), queue.queue().tracks(1).uri());
    EXPECT_EQ(q.state.player().next_tracks(1).uri(), queue.queue().tracks(2).uri());
    // Once the two queued tracks are listed, the places behind them are filled from the context.
    EXPECT_EQ(q.state.player().next_tracks(2).provider(), "context");

    // The index is one below the position of the session uid. "u0" is at position 0, where
    // subtracting one would wrap around an unsigned number, so the index must stay at 0.
    queue.mutable_current_session()->set_current_uid("u0");
    StateFixture z;
    z.state.update_context(test::make_context("spotify:album:a", 10), ContextKind::Default);
    z.state.finish_transfer(queue);
    EXPECT_EQ(z.state.player().index().track(), 0u);

    // An autoplay current track without an autoplay context.
    StateFixture a;
    a.state.update_context(test::make_context("spotify:album:a", 10), ContextKind::Default);
    ProvidedTrack autoplay;
    autoplay.set_uri(track_uri(1));
    // The autoplay mark in the metadata is enough to make finish_transfer look for the autoplay
    // context; the provider is not set here. Only the default context was loaded, so the transfer
    // fails with an error.
    mark_autoplay(autoplay, true);
    a.state.set_track(autoplay);
    EXPECT_EQ(test::state_error([&] { a.state.finish_transfer(queue); }),
              "FailedPrecondition|context is not available. type: Autoplay");
}

// Pins the small helpers that read and write providers, metadata marks and track windows. Marks
// are stored as text, so much of this is about which spellings count.
TEST(OrvexConnectMarks, ProvidersMarksAndWindows) {
    google::protobuf::RepeatedPtrField<ProvidedTrack> list;
    for (auto provider : {"context", "queue", "context", "queue"}) list.Add()->set_provider(provider);
    list.Mutable(0)->set_uri("a");
    list.Mutable(2)->set_uri("b");
    remove_queued(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.Get(1).uri(), "b");
    ProvidedTrack t;
    // The provider is compared exactly: a capital letter or a trailing space makes it something
    // other than the queue.
    for (auto text : {"Queue", "queue "}) {
        t.set_provider(text);
        EXPECT_FALSE(is_queued(t));
    }
    for (auto kind : {Provider::Context, Provider::Queue, Provider::Autoplay, Provider::Unavailable}) {
        set_provider(t, kind);
        EXPECT_EQ(t.provider(), provider_text(kind));
    }
    mark_iteration(t, -3);
    EXPECT_EQ(t.metadata().at("iteration"), "-3");
    // The largest 64-bit value must survive the trip through text and back; a signed or
    // floating-point step on the way would damage it.
    mark_context_index(t, ~0ULL);
    EXPECT_EQ(t.metadata().at("context_index"), "18446744073709551615");
    EXPECT_EQ(index_mark(t, kContextIndex), ~0ULL);
    struct Row {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // An index is an optional plus sign followed by digits and nothing else. A sign alone, a space
    // in front or a letter behind gives no value, and "0" gives the value 0, which differs from
    // having none.
    for (const auto& row : std::vector<Row>{{"+12", 12}, {"-1", {}}, {"", {}}, {"+", {}}, {"12a", {}}, {" 12", {}}, {"0", 0}}) {
        (*t.mutable_metadata())["n"] = row.text;
        EXPECT_EQ(index_mark(t, "n"), row.value) << row.text;
    }
    (*t.mutable_metadata())["is_queued"] = "True";
    EXPECT_FALSE(has_mark(t, kIsQueued));
    mark_queued(t, true);
    EXPECT_TRUE(has_mark(t, kIsQueued));

    std::vector<ProvidedTrack> tracks(30);
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].set_uri(std::to_string(i));
    // The index is the end of the window and not part of it. Index 3 gives tracks 0 to 2, fewer
    // than the ten asked for; index 25 gives 25 - 10 = 15 up to 24; index 0 gives nothing and must
    // not run below the start.
    EXPECT_TRUE(previous_track_window(tracks, 0, 10).empty());
    auto three = previous_track_window(tracks, 3, 10);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three.front().uri(), "0");
    auto window = previous_track_window(tracks, 25, 10);
    ASSERT_EQ(window.size(), 10u);
    EXPECT_EQ(window.front().uri(), "15");
    EXPECT_EQ(window.back().uri(), "24");
}

}  // namespace
}  // namespace orvex::connect
