// Track lists and queue: skipping, fill-up with delimiters and autoplay, the queue in front of the
// context tracks, unavailable tracks, the set-queue command and the preview.
#include <gtest/gtest.h>

#include "ConnectTestSupport.h"

namespace orvex::connect {
namespace {

using spotify::connectstate::ProvidedTrack;
using test::StateFixture;
using test::track_uri;

// Works on the connect state directly: each test loads a number of tracks, applies skips,
// queueing, shuffling or marks, and reads the result from the player message. Loading leaves track
// 0 current and the rest as next tracks, which the expected counts build on. The tracks made here
// carry only a URI, so a uid, provider or metadata found later was added by the state or set by
// the test itself.
ProvidedTrack track(const std::string& uri) {
    ProvidedTrack t;
    t.set_uri(uri);
    return t;
}

TEST(OrvexConnectTracks, SkippingForwardAndBack) {
    StateFixture f;
    f.load(20);
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(f.state.next_track());
    std::vector<std::string> expected;
    // Eleven skips pass tracks 0 to 10, but the previous tracks keep only the latest ten, so track
    // 0 has dropped out and the list starts at 1.
    for (std::uint32_t i = 1; i <= 10; ++i) expected.push_back(track_uri(i));
    EXPECT_EQ(f.prev_uris(), expected);
    EXPECT_EQ(f.state.player().track().uri(), track_uri(11));
    EXPECT_EQ(f.state.player().index().track(), 11u);
    EXPECT_EQ(f.state.player().next_tracks(0).uri(), track_uri(12));

    auto back = f.state.prev_track();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uri(), track_uri(10));
    EXPECT_EQ(f.state.player().index().track(), 10u);
    // Going back puts track 11, which was current, in front of the next tracks, so a skip forward
    // would reach it again.
    EXPECT_EQ(f.state.player().next_tracks(0).uri(), track_uri(11));

    // On the first track: it goes to the front of the next tracks, nothing is current.
    StateFixture first;
    first.load(20);
    EXPECT_FALSE(first.state.prev_track());
    EXPECT_FALSE(first.state.player().has_track());
    EXPECT_EQ(first.state.player().next_tracks(0).uri(), track_uri(0));
    // The 19 next tracks plus the one that was current.
    EXPECT_EQ(first.state.player().next_tracks_size(), 20);
}

TEST(OrvexConnectTracks, QueueSitsInFrontOfTheContext) {
    StateFixture f;
    f.load(20);
    f.state.add_to_queue(track(track_uri(100)), true);
    f.state.add_to_queue(track(track_uri(101)), true);
    f.state.add_to_queue(track(track_uri(102)), true);
    const auto& next = f.state.player().next_tracks();
    // Queued tracks keep the order in which they were added, so the third is at index 2, behind
    // 100 and 101 and ahead of track 1 of the context. Its uid q2 counts from q0.
    EXPECT_EQ(next.Get(2).uri(), track_uri(102));
    EXPECT_EQ(next.Get(2).uid(), "q2");
    EXPECT_EQ(next.Get(2).provider(), "queue");
    EXPECT_EQ(next.Get(2).metadata().at("is_queued"), "true");
    EXPECT_EQ(next.Get(3).uri(), track_uri(1));
    // Takes out the context tracks only, so the three queued ones stay. clear_queue below does the
    // reverse.
    f.state.clear_next_tracks();
    EXPECT_EQ(f.state.player().next_tracks_size(), 3);

    // Only queued tracks left: the queued one becomes current, the index goes, the context track
    // goes to the previous tracks.
    StateFixture q;
    q.state.player_mut().set_context_uri("spotify:album:a");
    // A context of a single track: once it is current, the context has no next track, and the
    // queued one is all there is to skip to.
    q.state.update_context(test::make_context("spotify:album:a", 1), ContextKind::Default);
    q.state.reset_playback_to_position(0);
    q.state.add_to_queue(track(track_uri(100)), true);
    ASSERT_TRUE(q.state.next_track());
    EXPECT_EQ(q.state.player().track().uri(), track_uri(100));
    EXPECT_FALSE(q.state.player().has_index());
    EXPECT_EQ(q.prev_uris(), std::vector<std::string>{track_uri(0)});
    // Queue and context are both used up, so the skip reports false and leaves no current track.
    EXPECT_FALSE(q.state.next_track());
    EXPECT_FALSE(q.state.player().has_track());

    // clear_queue drops the queued tracks and refills.
    StateFixture c;
    c.load(20);
    c.state.add_to_queue(track(track_uri(100)), true);
    c.state.add_to_queue(track(track_uri(101)), true);
    c.state.clear_queue();
    EXPECT_EQ(c.state.player().next_tracks(0).uri(), track_uri(1));
    // 20 loaded less the current one: the two queued tracks are gone and no context track was lost
    // with them.
    EXPECT_EQ(c.state.player().next_tracks_size(), 19);
}

TEST(OrvexConnectTracks, RepeatContextDelimitersAndAutoplayFill) {
    StateFixture f;
    // Set before loading, so that the first fill already repeats the context.
    f.state.set_repeat_context(true);
    f.load(3);
    const auto& next = f.state.player().next_tracks();
    // Three tracks fill 80 places by going round: t1 t2, delimiter0, t0 t1 t2, delimiter1 and so
    // on. That puts the delimiters at indexes 2 and 6.
    ASSERT_EQ(next.size(), 80);
    // Current is t0, so the list starts at t1.
    EXPECT_EQ(next.Get(0).uri(), track_uri(1));
    EXPECT_EQ(next.Get(2).uri(), "spotify:delimiter");
    EXPECT_EQ(next.Get(2).uid(), "delimiter0");
    EXPECT_EQ(next.Get(2).provider(), "context");
    EXPECT_EQ(next.Get(2).metadata().at("hidden"), "true");
    EXPECT_EQ(next.Get(2).metadata().at("iteration"), "0");
    EXPECT_EQ(next.Get(3).uri(), track_uri(0));
    EXPECT_EQ(next.Get(6).uid(), "delimiter1");

    StateFixture a;
    a.load(3);
    // Five tracks numbered from 50, that is 50 to 54, so that they cannot be mistaken for those of
    // the default context.
    a.state.update_context(test::make_context("spotify:station:x", 5, 0, 50), ContextKind::Autoplay);
    // The fill starts from these indexes: 2 in the autoplay context gives 52 as its first track,
    // and 1 in the default context gives t1.
    a.state.autoplay_context->index.set_track(2);
    a.state.context->index.set_track(1);
    // The load had filled the list from the old indexes. It has to be emptied first, or the fill
    // would add to what is there.
    a.state.clear_next_tracks();
    a.state.fill_up_next_tracks();
    const auto& an = a.state.player().next_tracks();
    ASSERT_EQ(an.size(), 6);  // t1 t2, one delimiter, autoplay 52 53 54
    EXPECT_EQ(an.Get(2).uid(), "delimiter0");
    EXPECT_EQ(an.Get(3).uri(), track_uri(52));
    EXPECT_EQ(an.Get(3).provider(), "autoplay");
    EXPECT_EQ(an.Get(3).metadata().at("autoplay.is_autoplay"), "true");
    // The default context ran out during the fill, so the state has moved on to the autoplay
    // context and stays there.
    EXPECT_EQ(a.state.fill_up_context, ContextKind::Autoplay);
}

TEST(OrvexConnectTracks, ShuffledInitialTrackSkippedOnlyInTheFirstPass) {
    StateFixture f;
    f.load(4);
    f.state.set_repeat_context(true);
    f.state.shuffle_restore(track_uri(0), 42);
    const auto& ctx = f.state.get_context(ContextKind::Default);
    // The shuffle keeps the initial track at the front. It is the current one, so the first pass
    // has to leave it out or it would play twice in a row.
    ASSERT_EQ(ctx.tracks.items[0].uri(), track_uri(0));
    std::vector<std::string> next = f.next_uris();
    // First pass: the three others; then delimiter 0; the second pass includes the initial track.
    EXPECT_EQ(std::count(next.begin(), next.begin() + 3, track_uri(0)), 0);
    EXPECT_EQ(next[3], "spotify:delimiter");
    EXPECT_EQ(next[4], track_uri(0));
}

TEST(OrvexConnectTracks, UnavailableTracks) {
    StateFixture f;
    f.load(20);
    const std::string u = track_uri(5);
    // The same URI is now in the list twice, once from the queue and once from the context, and
    // marking it must remove both.
    f.state.add_to_queue(track(u), true);
    const auto before = f.next_uris();
    ASSERT_EQ(std::count(before.begin(), before.end(), u), 2);
    f.state.mark_unavailable(core::SpotifyUri::from_uri(u));
    const auto next = f.next_uris();
    EXPECT_EQ(std::count(next.begin(), next.end(), u), 0);
    EXPECT_EQ(next.size(), 18u);  // the context has no more to give: 20 - current - u
    spotify::player::proto::ContextTrack ct;
    ct.set_uri(u);
    // The mark outlasts the cleaning of the list: a track with this URI that is converted later
    // comes out as unavailable.
    EXPECT_EQ(f.state.context_to_provided_track(ct, std::nullopt, std::nullopt, nullptr, std::nullopt).provider(),
              "unavailable");

    StateFixture big;
    big.load(100);
    big.state.mark_unavailable(core::SpotifyUri::from_uri(track_uri(3)));
    // With 100 tracks there is more to give, so the place of track 3 is refilled and the list is
    // back at 80.
    EXPECT_EQ(big.state.player().next_tracks_size(), 80);
}

TEST(OrvexConnectTracks, CurrentTrackByIndexAndAtRandom) {
    StateFixture f;
    f.load(5);
    // Five tracks have the indexes 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(test::state_error([&] { f.state.set_current_track(5); }),
              "FailedPrecondition|could not find track Some(5) in context of 5");
    f.random->values = {3};
    f.state.set_current_track_random();
    EXPECT_EQ(f.state.player().track().uri(), track_uri(3));
    // The upper bound of the draw is the number of tracks, 5, which is itself no valid index, as
    // the error above shows.
    EXPECT_EQ(f.random->ranges.back(), (std::pair<std::uint64_t, std::uint64_t>{0, 5}));

    StateFixture empty;
    empty.state.context = LoadedContext{};
    const auto draws = empty.random->ranges.size();
    EXPECT_EQ(test::state_error([&] { empty.state.set_current_track_random(); }),
              "FailedPrecondition|could not find track None in context of 0");
    // The error comes before any draw, so the random source is never asked for a number from an
    // empty range.
    EXPECT_EQ(empty.random->ranges.size(), draws);
    StateFixture none;
    // No context at all is reported differently from a context without tracks.
    EXPECT_EQ(test::state_error([&] { none.state.set_current_track(0); }),
              "FailedPrecondition|context is not available. type: Default");
}

TEST(OrvexConnectTracks, SetQueueAndPreview) {
    StateFixture f;
    f.load(20);
    const std::string revision = f.state.player().queue_revision();
    core::SetQueueCommand command;
    auto queued = std::make_shared<ProvidedTrack>(track(track_uri(70)));
    (*queued->mutable_metadata())["is_queued"] = "true";
    command.next_tracks = {queued, std::make_shared<ProvidedTrack>(track(""))};
    command.prev_tracks = {std::make_shared<ProvidedTrack>(track(track_uri(71)))};
    // The revision sent along is not adopted: the state ends up with one that differs both from
    // this and from its earlier one.
    command.queue_revision = "sent";
    f.state.handle_set_queue(command);
    const auto& next = f.state.player().next_tracks();
    ASSERT_EQ(next.size(), 2);
    // The command gave no provider. The is_queued entry in the metadata marks the track as queued,
    // and it gets its uid here as well.
    EXPECT_EQ(next.Get(0).provider(), "queue");
    EXPECT_EQ(next.Get(0).uid(), "q0");
    EXPECT_EQ(next.Get(1).uri(), track_uri(0));  // the current track's
    EXPECT_EQ(f.prev_uris(), std::vector<std::string>{track_uri(71)});
    EXPECT_NE(f.state.player().queue_revision(), "sent");
    EXPECT_NE(f.state.player().queue_revision(), revision);

    EXPECT_EQ(f.state.preview_next_track()->to_uri(), track_uri(70));
    f.state.set_repeat_track(true);
    // While the current track repeats, the preview is that track and not the head of the next
    // tracks.
    EXPECT_EQ(f.state.preview_next_track()->to_uri(), track_uri(0));
    f.state.set_repeat_track(false);
    f.state.set_next_tracks({track("not a uri")});
    // An entry that cannot be read as a URI gives an empty preview and no exception.
    EXPECT_FALSE(f.state.preview_next_track());
    // The previous tracks come first and the current one last; the next tracks are left out.
    EXPECT_EQ(f.state.recent_track_uris(), (std::vector<std::string>{track_uri(71), track_uri(0)}));
}

}  // namespace
}  // namespace orvex::connect
