// The control task's background inputs: session updates, attribute pushes, playlist changes and
// the autoplay continuation that keeps the queue filled.
#include "playlist_modification.pb.h"
#include "user_attributes.pb.h"
#include "SpircHarness.h"

namespace orvex::connect {
namespace {

using namespace std::chrono_literals;
namespace sc = spirc_command;

// Feeds the running control task with pushes that arrive in the background and checks what they
// change in the session, the log, the player commands and later requests. Session updates arrive
// as JSON and are built here, while attribute and playlist pushes are protobuf messages. The
// session and attribute tests send several pushes down a channel and wait for the effect of the
// last, which shows that the earlier ones were handled too.
core::Message json_message(const std::string& uri, const std::string& json) {
    core::Message m;
    m.uri = uri;
    m.payload.kind = core::DecodedPayload::Kind::Json;
    m.payload.json = json;
    return m;
}

class SpircUpdates : public test::SpircHarness {
protected:
    // Builds the body of a resolved context with one page. The comma goes before each track but
    // the first, so zero tracks still give valid JSON with an empty list.
    std::string album(std::uint32_t tracks) {
        std::string out = R"({"pages":[{"tracks":[)";
        for (std::uint32_t i = 0; i < tracks; ++i) out += (i ? "," : "") + std::string(R"({"uri":")") + test::track_uri(i) + "\"}";
        return out + "]}]}";
    }
    // Takes the way of a real play request, through the JSON reader and the reply. A failed ASSERT
    // in here leaves only this helper, not the test that called it.
    void play(const std::string& uri) {
        auto replies = request(core::read_dealer_request_command(core::parse_json(
            R"({"endpoint":"play","context":{"uri":")" + uri + R"("},"play_origin":{},"options":{},"logging_params":{}})")));
        ASSERT_EQ(reply_of(replies), core::Reply::Success);
    }
};

TEST_F(SpircUpdates, SessionUpdatesForThisDeviceRenewTheSessionId) {
    start();
    connect_device();
    const std::string before = session->session_id();
    session_update->send(json_message("social-connect/v2/session_update",
                                      R"({"session":{"session_id":"s-2","host_active_device_id":"phone"},"reason":"NEW_SESSION"})"));
    // Aimed at this device but with the id it already has. The log line expected below has the old
    // id on both sides, which also shows that s-2, meant for the phone, was not taken over.
    session_update->send(json_message("social-connect/v2/session_update",
                                      R"({"session":{"session_id":")" + before +
                                          R"(","host_active_device_id":"device-id-4567"},"reason":"USER_JOINED"})"));
    // The session is a number where an object is expected: it costs a warning, and the next update
    // is still handled.
    session_update->send(json_message("social-connect/v2/session_update", R"({"reason":"OTHER","session":7})"));
    // The reason 99 has no name and is logged as Unknown(99), yet the new session id is taken.
    session_update->send(json_message("social-connect/v2/session_update",
                                      R"({"session":{"session_id":"s-new","host_active_device_id":"device-id-4567"},"reason":99})"));
    ASSERT_TRUE(test::eventually([&] { return session->session_id() == "s-new"; }));
    EXPECT_EQ(log.count("session update: <NEW_SESSION> from active session host: <Some(\"phone\")>"), 1);
    EXPECT_EQ(log.count("[info] session update: <USER_JOINED> for self, current session_id " + before + ", new session_id " + before), 1);
    EXPECT_EQ(log.count("[warning] SessionUpdate couldn't be parse correctly"), 1);
    EXPECT_EQ(log.count("session update: <Unknown(99)> for self"), 1);
    const auto puts = state_puts().size();
    // Activating brings about a publication, which shows that the new id has reached the published
    // state and not just the session.
    post(sc::Activate{});
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() > puts; }));
    EXPECT_EQ(state_puts().back().session_id(), "s-new");
}

TEST_F(SpircUpdates, AttributePushesToggleAndAnnounce) {
    start();
    connect_device();
    spotify::user_attributes::UserAttributesUpdate update;
    (*update.mutable_pairs())["filter-explicit-content"] = "1";
    (*update.mutable_pairs())["autoplay"] = "0";
    attributes_update->send(binary("spotify:user:attributes:update", update));
    ASSERT_TRUE(test::eventually([&] { return session->get_user_attribute("autoplay") == "0"; }));
    // Empties the queue, so that the exact list compared below starts with the mutations.
    recording.take();

    // A mutation names an attribute without giving a value, so the task has to flip the stored
    // one.
    const auto mutate = [&](const std::string& name) {
        spotify::user_attributes::UserAttributesMutation mutation;
        mutation.add_fields()->set_name(name);
        attributes_mutation->send(binary("spotify:user:attributes:mutated", mutation));
    };
    mutate("filter-explicit-content");  // 1 -> 0: no event
    mutate("missing");
    mutate("filter-explicit-content");  // 0 -> 1: the event
    mutate("autoplay");                 // 0 -> 1
    // The autoplay mutation was sent last, so once it shows, the three before it have been handled
    // as well.
    ASSERT_TRUE(test::eventually([&] { return session->autoplay(); }));
    EXPECT_EQ(session->get_user_attribute("filter-explicit-content"), "1");
    // Four mutations, two events: switching the filter off is silent, and the missing key has
    // nothing to flip.
    EXPECT_EQ(recording.take(), (std::vector<std::string>{"EmitFilterExplicitContentChangedEvent(true)", "EmitAutoPlayChangedEvent(true)"}));
    EXPECT_EQ(log.count("Received attribute mutation for missing but key was not found!"), 1);
}

TEST_F(SpircUpdates, PlaylistChangesAndAutoplayQueueResolves) {
    start();
    connect_device();
    session->set_user_attribute("autoplay", "1");
    // Cuts the 14 characters of "spotify:track:" off and keeps the id, which gives a well-formed
    // playlist URI.
    const std::string playlist = "spotify:playlist:" + test::track_uri(40).substr(14);
    // Must be ready before play, which resolves this URI. With two tracks, track 0 becomes current
    // and only track 1 is left as next, which is one too few.
    set_context(playlist, album(2));
    play(playlist);
    ASSERT_TRUE(waits_on_timer());
    settle();
    // Two tracks leave fewer than two next tracks: the autoplay continuation is asked for.
    ASSERT_TRUE(test::eventually([&] { return count("POST", "/context-resolve/v1/autoplay") == 1; }));
    const auto autoplay = seen("POST", "/context-resolve/v1/autoplay").front();
    EXPECT_EQ(test::bytes_at(autoplay.body, {1}), playlist);
    EXPECT_EQ(test::fields_of(autoplay.body, 2).size(), 1u);  // the current track, from the loop

    spotify::playlist4::PlaylistModificationInfo other;
    other.set_uri("spotify:playlist:other");
    this->playlist->send(binary("hm://playlist/v2/playlist/other", other));
    ASSERT_TRUE(test::eventually([&] {
        return log.count("ignoring playlist modification update for playlist <spotify:playlist:other>") == 1;
    }));
    spotify::playlist4::PlaylistModificationInfo current;
    current.set_uri(playlist);
    this->playlist->send(binary("hm://playlist/v2/playlist/x", current));
    // The first GET came from play; the second is the reload caused by the change to the playlist
    // in use.
    ASSERT_TRUE(test::eventually([&] { return count("GET", "/context-resolve/v1/" + playlist) == 2; }));
    spotify::playlist4::PlaylistModificationInfo none;
    // Same address as the push before, but no URI inside. The failure shows that the message's own
    // field decides which playlist is meant, not the address.
    this->playlist->send(binary("hm://playlist/v2/playlist/x", none));
    ASSERT_TRUE(test::eventually([&] {
        return log.count("failed to handle playlist modification: Service unavailable { playlist modification had no uri }") == 1;
    }));
    // The plugin's configuration never tells the player of queue changes.
    for (const auto& told : recording.take()) EXPECT_FALSE(told.starts_with("EmitSetQueueEvent")) << told;
}

}  // namespace
}  // namespace orvex::connect
