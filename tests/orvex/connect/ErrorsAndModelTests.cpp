// The connect errors' texts and kinds, the default configuration, and the conversions of a play
// request's start track and options.
#include <gtest/gtest.h>

#include "orvex/connect/src/config/ConnectConfig.h"
#include "orvex/connect/src/config/ConnectErrors.h"
#include "orvex/connect/src/model/Model.h"
#include "orvex/connect/src/resolver/ContextResolver.h"

namespace orvex::connect {
namespace {

using core::ErrorKind;

// Each row builds an error through its factory and pins two things apart from each other: the
// displayed text and the kind that callers can branch on. Errors of one family can differ in kind,
// as no_data and invalid_uri do.
TEST(OrvexConnectErrors, TextsAndKinds) {
    struct Row {
        core::Error error;
        std::string text;
        ErrorKind kind;
    };
    // Optional arguments are displayed as Some(5) or None, and strings inside them are quoted. The
    // braces in "Object {}" have to come out unchanged, so an argument must not be treated as a
    // format string itself.
    const std::vector<Row> rows = {
        {SpircError::no_data(), "response payload empty", ErrorKind::Unavailable},
        {SpircError::no_uri("transfer context"), "transfer context had no uri", ErrorKind::Unavailable},
        {SpircError::invalid_uri("hm://x"), "message pushed for another URI", ErrorKind::Aborted},
        {SpircError::failed_dealer_setup(), "failed to put connect state for new device", ErrorKind::Aborted},
        {SpircError::unknown_endpoint("Object {}"), "unknown endpoint: Object {}", ErrorKind::Unimplemented},
        {StateError::could_not_resolve_track_from_transfer(), "the current track couldn't be resolved from the transfer state",
         ErrorKind::FailedPrecondition},
        {StateError::no_context(UpdateKind::Autoplay), "context is not available. type: Autoplay", ErrorKind::FailedPrecondition},
        {StateError::can_not_find_track_in_context(std::nullopt, 12), "could not find track None in context of 12",
         ErrorKind::FailedPrecondition},
        {StateError::can_not_find_track_in_context(5, 5), "could not find track Some(5) in context of 5",
         ErrorKind::FailedPrecondition},
        {StateError::currently_disallowed("shuffle", "autoplay"), "currently shuffle is not allowed because autoplay",
         ErrorKind::Unavailable},
        {StateError::context_has_no_tracks(), "the provided context has no tracks", ErrorKind::FailedPrecondition},
        {StateError::unsupported_local_playback(), "playback of local files is not supported", ErrorKind::Unavailable},
        {StateError::invalid_track_uri("spotify:track:a?b"),
         "track uri <Some(\"spotify:track:a?b\")> contains invalid characters", ErrorKind::FailedPrecondition},
        {StateError::invalid_track_uri(std::nullopt), "track uri <None> contains invalid characters",
         ErrorKind::FailedPrecondition},
        {ContextResolverError::no_next(), "no next context to resolve", ErrorKind::FailedPrecondition},
        {ContextResolverError::unexpected_pages_size(3), "tried appending context with 3 pages", ErrorKind::FailedPrecondition},
        {ContextResolverError::not_allowed_context("spotify:show:x"),
         "tried resolving not allowed context: \"spotify:show:x\"", ErrorKind::FailedPrecondition},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.error()->display(), row.text);
        EXPECT_EQ(row.error.kind(), row.kind) << row.text;
    }
    // The debug form differs from the displayed sentence: it names the variant and its fields,
    // with the strings quoted.
    EXPECT_EQ(StateError::currently_disallowed("shuffle", "x").debug(),
              "CurrentlyDisallowed { action: \"shuffle\", reason: \"x\" }");
}

// The whole configuration is compared as one string, so changing a default, renaming a field or
// reordering the fields shows up here.
TEST(OrvexConnectConfig, Default) {
    const ConnectConfig c;
    EXPECT_EQ(c.debug(),
              "ConnectConfig { name: \"orvex\", initial_volume: 32767, volume_steps: 64, device_info_flag: false, "
              "capabilities_flag: false, emit_set_queue_events: false, device_type: 4 }");
}

TEST(OrvexConnectModel, PlayingTrackAndOptions) {
    using core::SkipTo;
    struct Row {
        SkipTo skip;
        std::optional<PlayingTrack> expected;
    };
    // A SkipTo lists uid, uri and index. The URI wins over the uid, and the uid over the index. An
    // empty string counts as absent, so {"uid", "", 3} falls through to the uid. Index 0 is a real
    // choice, and with all three absent there is no start track.
    const std::vector<Row> rows = {
        {{"uid", "spotify:track:x", 3}, PlayingTrack{PlayingTrack::Uri{"spotify:track:x"}}},
        {{"uid", "", 3}, PlayingTrack{PlayingTrack::Uid{"uid"}}},
        {{std::nullopt, std::nullopt, 0}, PlayingTrack{PlayingTrack::Index{0}}},
        {{"", "", std::nullopt}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(PlayingTrack::try_from(row.skip), row.expected);

    spotify::player::proto::ContextPlayerOptionOverrides none, only_track, explicit_false;
    only_track.set_repeating_track(true);
    explicit_false.set_shuffling_context(false);
    explicit_false.set_repeating_context(true);
    // Options lists shuffle, repeat context and repeat track. An override that is not set becomes
    // false, so the result cannot tell it from one explicitly set to false.
    EXPECT_EQ(Options::from(none), (Options{false, false, false}));
    EXPECT_EQ(Options::from(only_track), (Options{false, false, true}));
    EXPECT_EQ(Options::from(explicit_false), (Options{false, true, false}));
}

}  // namespace
}  // namespace orvex::connect
