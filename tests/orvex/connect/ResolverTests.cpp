// The context resolver's queue: duplicates, the one-hour refusal on a stepped clock, unusable
// entries, the finish of the last entry of a kind, and the apply step's errors.
#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "orvex/connect/src/resolver/ContextResolver.h"
#include "orvex/support/TargetLog.h"

namespace orvex::connect {
namespace {

using test::StateFixture;

// Puts a ContextResolver through its queue without a running task and reads the outcome from
// pending(), the captured log and the player state. Entries enter through add; apply_next_context
// loads a context for the front entry, try_finish completes the state, and remove_used_and_invalid
// drops what is done with. Those calls are separate, so the tests can look at the queue between
// them. Time matters just for entries marked unavailable, and there it comes from this clock,
// which stands still until a test moves it.
class SteppedClocks final : public core::Clocks {
public:
    // Public so that a test can step it by exact amounts; the resolver sees the new value at its
    // next add.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::chrono::steady_clock::time_point monotonic_now() const override { return now; }
    std::chrono::system_clock::time_point wall_now() const override { return {}; }
};

// The defaults describe a plain replacing entry, so each call names just the fields in which it
// differs.
ResolveContext uri_entry(const std::string& uri, UpdateKind update = UpdateKind::Default,
                         ResolveAction action = ResolveAction::Replace, std::optional<std::string> fallback = {}) {
    return ResolveContext::from_uri(uri, update, action, std::move(fallback));
}

TEST(OrvexContextResolver, AddingAndTheRetryPeriod) {
    SteppedClocks clocks;
    ContextResolver resolver(clocks);
    test::TargetLog log({"orvex_connect::context_resolver"});
    resolver.add(uri_entry("spotify:album:1"));
    resolver.add(uri_entry("spotify:album:1"));
    // The second add finds an equal entry already queued and is dropped with a log line.
    EXPECT_EQ(resolver.pending().size(), 1u);
    EXPECT_EQ(log.count("update for resolve_uri: <Some(\"spotify:album:1\")>, context_uri: <spotify:album:1>, "
                       "update: <Default> is already added"),
              1);
    // The next three entries each differ from the first in one field: action, kind, fallback. All
    // are kept, so each of these fields counts when entries are compared.
    resolver.add(uri_entry("spotify:album:1", UpdateKind::Default, ResolveAction::Append));
    resolver.add(uri_entry("spotify:album:1", UpdateKind::Autoplay));
    resolver.add(uri_entry("spotify:album:1", UpdateKind::Default, ResolveAction::Replace, "f"));
    EXPECT_EQ(resolver.pending().size(), 4u);

    // Empties the queue so that the next entry stands at its front, where mark_next_unavailable
    // works.
    resolver.clear();
    resolver.add(uri_entry("spotify:album:2"));
    // Marking notes the entry and the time of the failure; removal then takes it off the queue.
    // Marking has to come first, while the entry is still at the front.
    resolver.mark_next_unavailable();
    resolver.remove_used_and_invalid();
    EXPECT_TRUE(resolver.pending().empty());
    clocks.now += std::chrono::minutes(1);
    // The refusal below also shows that clear empties the queue but keeps the unavailable marks.
    resolver.clear();
    resolver.add(uri_entry("spotify:album:2"));
    EXPECT_TRUE(resolver.pending().empty());
    // One minute has already passed, so adding 3600 s minus 60 s lands exactly on the limit. The
    // entry is still refused: the period has to be exceeded, not just reached.
    clocks.now += std::chrono::seconds(3600) - std::chrono::minutes(1);  // exactly 3600 s
    resolver.add(uri_entry("spotify:album:2"));
    EXPECT_TRUE(resolver.pending().empty());
    EXPECT_EQ(log.count("tried loading unavailable context"), 2);
    // At 3600.001 s the entry is accepted again; the log gives the age in whole seconds, hence
    // 3600.
    clocks.now += std::chrono::milliseconds(1);
    resolver.add(uri_entry("spotify:album:2"));
    EXPECT_EQ(resolver.pending().size(), 1u);
    EXPECT_EQ(log.count("context was requested 3600s ago, trying again to resolve the requested context"), 1);
}

TEST(OrvexContextResolver, UnusableEntriesAndRequestUris) {
    ContextResolver resolver;
    test::TargetLog log({"orvex_connect::context_resolver"});
    resolver.add(uri_entry(""));
    resolver.add(uri_entry("spotify:search:abc"));
    resolver.add(uri_entry("spotify:album:A"));
    resolver.add(uri_entry("spotify:album:B"));
    auto next = resolver.find_next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->uri, "spotify:album:A");
    // The position counts from the front of the queue and includes the two skipped entries.
    EXPECT_EQ(next->position, 2u);
    EXPECT_EQ(log.count("because of invalid resolve_uri"), 2);
    // Drops the two skipped entries and the usable one behind them, which counts as used. B moves
    // to the front.
    resolver.remove_used_and_invalid();
    ASSERT_EQ(resolver.pending().size(), 1u);
    EXPECT_EQ(resolver.pending().front().context_uri(), "spotify:album:B");

    ContextResolver unusable;
    unusable.add(uri_entry(""));
    unusable.add(uri_entry("spotify:search:x"));
    // With no usable entry there is no position to cut at, and just the front entry goes: two
    // become one.
    unusable.remove_used_and_invalid();
    ASSERT_EQ(unusable.pending().size(), 1u);
    EXPECT_EQ(unusable.pending().front().context_uri(), "spotify:search:x");

    EXPECT_EQ(uri_entry("spotify:search:abc", UpdateKind::Default, ResolveAction::Replace, "fb").request_uri(), "fb");
    auto search = test::make_context("spotify:search:abc", 1);
    // Without a fallback, a search context is requested through the URI of its first track.
    search.mutable_pages(0)->mutable_tracks(0)->set_uri("spotify:track:x");
    EXPECT_EQ(ResolveContext::from_context(search, UpdateKind::Default, ResolveAction::Replace).request_uri(), "spotify:track:x");
    spotify::player::proto::Context bare;
    // No URI and no pages leave nothing to ask for, so the optional is empty. The case below has a
    // track whose URI is blank, and there the optional holds a value.
    EXPECT_FALSE(ResolveContext::from_context(bare, UpdateKind::Default, ResolveAction::Replace).request_uri());
    spotify::player::proto::Context empty_uri;
    empty_uri.add_pages()->add_tracks()->set_uri("");
    EXPECT_EQ(ResolveContext::from_context(empty_uri, UpdateKind::Default, ResolveAction::Replace).request_uri(), "");

    // Metadata maps filled in different orders are equal and hash alike; an unknown field is not.
    spotify::player::proto::Context a, b;
    (*a.mutable_metadata())["x"] = "1";
    (*a.mutable_metadata())["y"] = "2";
    (*b.mutable_metadata())["y"] = "2";
    (*b.mutable_metadata())["x"] = "1";
    const auto ea = ResolveContext::from_context(a, UpdateKind::Default, ResolveAction::Replace);
    const auto eb = ResolveContext::from_context(b, UpdateKind::Default, ResolveAction::Replace);
    EXPECT_TRUE(ea == eb);
    // Equal entries with different hashes would be missed by a hash lookup, so the hash must not
    // follow the map's iteration order.
    EXPECT_EQ(ResolveContextHash()(ea), ResolveContextHash()(eb));
    b.mutable_unknown_fields()->AddVarint(99, 1);
    EXPECT_FALSE(ea == ResolveContext::from_context(b, UpdateKind::Default, ResolveAction::Replace));
}

TEST(OrvexContextResolver, FinishingAndApplying) {
    StateFixture f;
    ContextResolver resolver;
    std::optional<spotify::player::proto::TransferState> transfer;
    resolver.add(uri_entry("spotify:album:a"));
    resolver.add(uri_entry("spotify:album:b"));
    resolver.add(uri_entry("spotify:station:s", UpdateKind::Autoplay));
    f.state.player_mut().set_context_uri("spotify:album:a");
    resolver.apply_next_context(f.state, test::make_context("spotify:album:a", 5));
    // Entry b is of the same kind and still waits behind a, so the state is not finished yet.
    EXPECT_FALSE(resolver.try_finish(f.state, transfer));
    resolver.remove_used_and_invalid();
    // Now b is in front and the last of its kind.
    EXPECT_TRUE(resolver.try_finish(f.state, transfer));  // the autoplay entry does not hold it back
    // One of the five tracks is current, the other four follow.
    EXPECT_EQ(f.state.player().next_tracks_size(), 4);

    // A kept transfer is finished even with shuffle on, and is gone afterwards.
    StateFixture t;
    ContextResolver r2;
    r2.add(uri_entry("spotify:album:a"));
    transfer.emplace();
    transfer->mutable_playback()->mutable_current_track()->set_uri(test::track_uri(2));
    t.state.set_shuffle(true);
    r2.apply_next_context(t.state, test::make_context("spotify:album:a", 5));
    EXPECT_TRUE(r2.try_finish(t.state, transfer));
    // The transfer is the caller's optional, passed by reference; finishing empties it, so the
    // next try_finish cannot apply it twice.
    EXPECT_FALSE(transfer);
    EXPECT_EQ(t.state.player().track().uri(), test::track_uri(2));

    // A failing set-up step is logged; restrictions and revision are still updated.
    test::TargetLog log({"orvex_connect::context_resolver"});
    StateFixture e;
    ContextResolver r3;
    r3.add(uri_entry("spotify:album:a", UpdateKind::Autoplay));
    // Autoplay is made the active context although none was ever loaded, which is what makes the
    // set-up step fail.
    e.state.active_context = UpdateKind::Autoplay;
    e.state.fill_up_context = UpdateKind::Autoplay;
    // Cleared beforehand, so that finding restrictions afterwards proves this call set them.
    e.state.player_mut().clear_restrictions();
    EXPECT_TRUE(r3.try_finish(e.state, transfer));
    EXPECT_EQ(log.count("setup of state failed: Invalid state { context is not available. type: Autoplay }"), 1);
    EXPECT_TRUE(e.state.player().has_restrictions());
    EXPECT_FALSE(e.state.player().queue_revision().empty());

    // Appending: exactly one page; an empty queue has no next.
    ContextResolver r4;
    r4.add(uri_entry("spotify:album:a", UpdateKind::Default, ResolveAction::Append));
    EXPECT_EQ(test::state_error([&] { r4.apply_next_context(f.state, spotify::player::proto::Context()); }),
              "FailedPrecondition|tried appending context with 0 pages");
    // The same entry answers a second time: the refused append above left it in the queue.
    EXPECT_EQ(test::state_error([&] { r4.apply_next_context(f.state, test::make_context("x", 3, 1)); }),
              "FailedPrecondition|tried appending context with 3 pages");
    ContextResolver none;
    // A refused call must leave the player untouched, so its serialized form is compared before
    // and after.
    const auto before = f.state.player().SerializeAsString();
    EXPECT_EQ(test::state_error([&] { none.apply_next_context(f.state, test::make_context("x", 3)); }),
              "FailedPrecondition|no next context to resolve");
    EXPECT_EQ(f.state.player().SerializeAsString(), before);
}

}  // namespace
}  // namespace orvex::connect
