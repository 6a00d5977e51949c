// The Spirc handle's commands and the remote-control requests, carried out by the running task:
// what the player is told, what reaches the service, the replies and the log.
#include "SpircHarness.h"

namespace orvex::connect {
namespace {

using namespace std::chrono_literals;
namespace cs = spotify::connectstate;
namespace pp = spotify::player::proto;
namespace sc = spirc_command;
using test::SeenCall;

// Runs a Spirc task in the harness against a recorded player and a faked service. Handle commands
// go in through post, remote requests through request and player events through recording.send;
// the results are read from the recorded player commands, the HTTP calls, the replies and the log.
// The task works alongside the test, so a test notes a count, sends, and then waits for the count
// to grow. Taking recorded commands removes them, which lets a test clear old ones before it looks
// for new ones. Timed work moves on when a test advances the virtual clock.
bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The text recorded for a load: the track, whether it starts playing, and the position in
// milliseconds. Tests compare it whole, so a wrong play flag or position fails as well.
std::string load_of(std::uint32_t n, bool play, std::uint32_t position) {
    return "Load(SpotifyUri(\"" + test::track_uri(n) + "\"), " + (play ? "true" : "false") + ", " + std::to_string(position) + ")";
}

// Track numbers run on across pages: with two pages of two, the second page holds tracks 2 and 3
// with uids u2 and u3. A test can therefore name a track by its number in the whole context.
std::string album_json(std::uint32_t pages, std::uint32_t per_page) {
    std::string out = R"({"pages":[)";
    for (std::uint32_t p = 0; p < pages; ++p) {
        out += p ? ",{\"tracks\":[" : "{\"tracks\":[";
        for (std::uint32_t i = 0; i < per_page; ++i)
            out += (i ? "," : "") + std::string(R"({"uri":")") + test::track_uri(p * per_page + i) + R"(","uid":"u)" +
                   std::to_string(p * per_page + i) + R"("})";
        out += "]}";
    }
    return out + "]}";
}

// Goes through the same JSON reader as a dealer request, so a test has to supply the fields that
// reader demands.
core::Command command_of(const std::string& json) { return core::read_dealer_request_command(core::parse_json(json)); }

// A play request with everything the command reader requires.
core::Command play_of(const std::string& context, const std::string& options = "{}") {
    // Context and options are pasted in as raw JSON, so the caller passes complete objects, not
    // plain strings.
    return command_of(R"({"endpoint":"play","context":)" + context + R"(,"play_origin":{},"options":)" + options +
                      R"(,"logging_params":{}})");
}

// Builds the command without JSON. The state is copied into the shared record, so the caller may
// change or reuse its own afterwards.
core::Command transfer_command(const pp::TransferState& state) {
    core::Command c;
    c.kind = core::CommandKind::Transfer;
    core::TransferCommand record;
    record.data = std::make_shared<pp::TransferState>(state);
    c.record = record;
    return c;
}

// Adds waiting helpers to the harness. A test calls ready first, since requests and publications
// need a connected device, and usually play_album next to have a current track.
class SpircCommands : public test::SpircHarness {
protected:
    // Every player command, waited for until `done` holds on what was told so far.
    std::vector<std::string> told_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        // Each take returns just what is new, so the pieces are gathered here; `done` can then
        // match on commands that arrived in different rounds.
        std::vector<std::string> all;
        // A timeout is not reported here: the commands seen so far are returned and the caller has
        // to check them, as told_until_has does.
        test::eventually([&] {
            for (auto& c : recording.take()) all.push_back(c);
            return done(all);
        });
        return all;
    }
    // Also uses up everything recorded before the item, so a later wait cannot match an old
    // command. It returns a value, which rules out a fatal ASSERT; a missing item is reported with
    // EXPECT and the test goes on.
    std::vector<std::string> told_until_has(const std::string& item) {
        auto all = told_until([&](const auto& told) { return contains(told, item); });
        EXPECT_TRUE(contains(all, item)) << item;
        return all;
    }
    // The current track's duration, taken and published before the test goes on.
    void set_duration(std::uint32_t ms) {
        settle();
        metadata::AudioItem item;
        item.duration_ms = ms;
        recording.send(playback::event::TrackItemChanged{item});
        // The task must already be sleeping on the timer. If time moved first, the sleep would
        // begin after the step and nothing would wake it.
        ASSERT_TRUE(waits_on_timer());
        advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(test::eventually([&] {
            // Field 11 of the published player state carries the duration, so this waits until the
            // new value has reached the service and not just the task.
            return !state_puts().empty() && test::varint_at(state_puts().back().player(), {}, 11) == ms;
        }));
    }

    void ready(connect::ConnectConfig config = {}) {
        start(config);
        connect_device();
    }
    // Loads an album of `n` tracks (answered by the fake) through a play request, starting at `at`.
    void play_album(std::uint32_t n, std::uint32_t at = 0, const std::string& uri = "spotify:album:a") {
        // The answer has to be in place before the request, because the task may fetch the context
        // while handling it.
        set_context(uri, album_json(1, n));
        auto replies = request(play_of(R"({"uri":")" + uri + R"("})", R"({"skip_to":{"track_index":)" + std::to_string(at) + "}}"));
        ASSERT_EQ(reply_of(replies), core::Reply::Success);
        // Waiting for the load also clears it from the record, so tests start with the track
        // loaded and its command consumed.
        told_until_has(load_of(at, true, 0));
    }
    void playing_event(std::uint64_t id, std::uint32_t n, std::uint32_t position) {
        // The id comes first: events that carry an id other than the assigned one are ignored.
        recording.send(playback::event::PlayRequestIdAssigned{id});
        recording.send(playback::event::Playing{id, core::SpotifyUri::from_uri(test::track_uri(n)), position});
    }
    std::size_t puts_now() { return state_puts().size(); }
    // `before` has to be read before the command is sent; read afterwards, it could already
    // include the publication being waited for.
    bool put_after(std::size_t before) { return test::eventually([&] { return puts_now() > before; }); }
};

TEST_F(SpircCommands, InactiveDeviceIgnoresOrActivates) {
    ready();
    auto before = puts_now();
    post(sc::Next{});
    // Even an ignored command is followed by a state publication, which serves as the sign that it
    // was handled.
    ASSERT_TRUE(put_after(before));
    EXPECT_EQ(log.count("SpircCommand::Next will be ignored while Not Active"), 1);

    before = puts_now();
    post(sc::Transfer{});
    ASSERT_TRUE(test::eventually([&] { return count("POST", "/connect-state/v1/connect/transfer/") == 1; }));
    const auto post_call = seen("POST", "/connect-state/v1/connect/transfer/").front();
    // An inactive device asks the service to move playback to itself, so its own id stands on both
    // sides of the path.
    EXPECT_EQ(post_call.path, "/connect-state/v1/connect/transfer/from/device-id-4567/to/device-id-4567");
    EXPECT_EQ(post_call.body, "");

    post(sc::Activate{});
    // The repeat event closes the announcement, so once it is seen the other six are there as
    // well.
    const auto told = told_until_has("EmitRepeatChangedEvent(false, false)");
    // The last seven are compared as a list, which fixes their order too.
    const std::vector<std::string> announced(told.end() - 7, told.end());
    EXPECT_EQ(announced, (std::vector<std::string>{
                             "EmitSessionConnectedEvent(\"conn-1\", \"user-name\")",
                             "EmitSessionClientChangedEvent(\"client-id-0123\", \"\", \"\", \"\")",
                             "EmitVolumeChangedEvent(32767)",
                             "EmitAutoPlayChangedEvent(false)",
                             "EmitFilterExplicitContentChangedEvent(false)",
                             "EmitShuffleChangedEvent(false)",
                             "EmitRepeatChangedEvent(false, false)"}));
    ASSERT_TRUE(put_after(before));
    // `before` dates from ahead of the transfer, so the one extra publication belongs to the
    // activation.
    EXPECT_EQ(puts_now(), before + 1);  // the transfer POST published nothing
    EXPECT_TRUE(state_puts().back().active());

    before = puts_now();
    post(sc::Activate{});
    post(sc::Transfer{});
    // Both commands are ignored on an active device, yet each one publishes.
    ASSERT_TRUE(test::eventually([&] { return puts_now() == before + 2; }));
    EXPECT_EQ(log.count("SpircCommand::Activate will be ignored while already active"), 1);
    EXPECT_EQ(log.count("SpircCommand::Transfer(None) will be ignored while already active"), 1);
}

TEST_F(SpircCommands, QueueCommandsAndDisconnect) {
    ready(connect::ConnectConfig{.emit_set_queue_events = true});
    play_album(3);
    recording.take();
    // The first 14 characters are the prefix \"spotify:track:\"; cutting them leaves the bare id,
    // which then serves for an album or an artist.
    const std::string queued_album = "spotify:album:" + test::track_uri(20).substr(14);
    set_context(queued_album, album_json(2, 2));
    auto before = puts_now();
    // Posted straight to the task, past the check in the handle. It is handled and published but
    // queues nothing, as the uids below show.
    post(sc::AddToQueue{core::SpotifyUri::from_uri("spotify:artist:" + test::track_uri(9).substr(14))});
    ASSERT_TRUE(put_after(before));
    before = puts_now();
    post(sc::AddToQueue{core::SpotifyUri::from_uri(queued_album)});
    ASSERT_TRUE(put_after(before));
    // The album is resolved with one request, and its two pages become four queued tracks.
    EXPECT_EQ(count("GET", "/context-resolve/v1/" + queued_album), 1u);
    const auto put = state_puts().back();
    // Field 20 holds the next tracks; inside each, field 1 is the URI and field 2 the uid.
    const auto next = test::fields_of(put.player(), 20);
    ASSERT_GE(next.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(test::bytes_at(next[i].bytes, {1}), test::track_uri(i));
        // Queue uids count up from q0. The artist used none, or the album's tracks would begin at
        // q1.
        EXPECT_EQ(test::bytes_at(next[i].bytes, {2}), "q" + std::to_string(i));
    }
    const auto told = recording.take();
    // One event for the whole album, not one for each track, and none for the artist.
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& c) { return c.starts_with("EmitSetQueueEvent"); }), 1);

    before = puts_now();
    post(sc::Disconnect{true});
    ASSERT_TRUE(test::eventually([&] { return count("PUT", "/connect-state/v1/devices/device-id-4567/inactive") == 1; }));
    EXPECT_EQ(puts_now(), before + 1);
    const auto after = told_until_has("EmitSessionDisconnectedEvent(\"conn-1\", \"user-name\")");
    // The record was emptied above, so the front entry is the first effect of the disconnect:
    // playback pauses before the session is reported as ended.
    EXPECT_EQ(after.front(), "Pause");
}

TEST_F(SpircCommands, ShutdownRunsAgainAfterAFailedPublication) {
    ready();
    activate();
    // Just the PUT calls fail, which breaks the state publication that is part of shutting down.
    set_script([](const SeenCall& c) { return c.method == "PUT" ? test::HttpsFake::answer(404, "") : std::string(); });
    post(sc::Shutdown{});
    ASSERT_TRUE(test::eventually([&] { return log.count("could not dispatch command") == 1; }));
    // A failed shutdown is logged like any failed command and the task stays alive, so it can be
    // asked again.
    EXPECT_FALSE(task.is_finished());
    set_script({});
    post(sc::Shutdown{});
    ASSERT_TRUE(ended());
    // One DELETE and one dealer close over both attempts: neither step is carried out twice.
    EXPECT_EQ(count("DELETE", "/connect-state/v1/devices/device-id-4567"), 1u);
    EXPECT_EQ(dealer_closes, 1);
    EXPECT_EQ(log.count("unexpected shutdown"), 0);
}

TEST_F(SpircCommands, RequestsReplyAndRecordTheirSender) {
    ready();
    // A failing request still records the last command; an inactive play is activated first.
    auto replies = request(play_of("{}"), 41, "phone-a");
    EXPECT_EQ(reply_of(replies), core::Reply::Failure);
    EXPECT_EQ(log.count("failed to handle request: Service unavailable { context had no uri }"), 1);
    // The activation comes before the context is examined, so the session is announced although
    // the request fails.
    EXPECT_TRUE(contains(recording.take(), "EmitSessionConnectedEvent(\"conn-1\", \"user-name\")"));
    auto before = puts_now();
    // The failed request's id and sender show up in the next publication, which this command
    // brings about.
    post(sc::Play{});
    ASSERT_TRUE(put_after(before));
    EXPECT_EQ(state_puts().back().last_command_id(), 41u);
    EXPECT_EQ(state_puts().back().last_command_sender(), "phone-a");
    EXPECT_TRUE(state_puts().back().active());

    // No URI and two pages of two tracks: one list of four, the second page merged.
    std::string pages;
    // Page p holds tracks 2p and 2p+1, and the second track of each page comes without a uid.
    for (int p = 0; p < 2; ++p) {
        pages += std::string(p ? "," : "") + R"({"tracks":[{"uri":")" + test::track_uri(2 * p) + R"(","uid":"a)" +
                 std::to_string(2 * p) + R"("},{"uri":")" + test::track_uri(2 * p + 1) + R"("}]})";
    }
    replies = request(play_of(R"({"pages":[)" + pages + "]}"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    told_until_has(load_of(0, true, 0));

    // skip_to: the uid before the index; only an index: that index. seek_to: the value.
    set_context("spotify:album:b", album_json(1, 3));
    // The uid and the index point at different tracks, so loading track 2 and not track 0 shows
    // which one decides.
    replies = request(play_of(R"({"uri":"spotify:album:b"})", R"({"skip_to":{"track_uri":"","track_uid":"u2","track_index":0}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    told_until_has(load_of(2, true, 0));
    replies = request(play_of(R"({"uri":"spotify:album:b"})", R"({"skip_to":{"track_index":1}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    told_until_has(load_of(1, true, 0));
    EXPECT_EQ(count("GET", "/context-resolve/v1/spotify:album:b"), 1u);  // the same context is not fetched again
    // A duration is set first because a seek is checked against it; 30000 lies well within 180000.
    set_duration(180000);
    replies = request(command_of(R"({"endpoint":"seek_to","value":30000,"position":0,"logging_params":{}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    told_until_has("Seek(30000)");

    // update_context of another URI: success, nothing queued.
    replies = request(command_of(R"({"endpoint":"update_context","context":{"uri":"spotify:album:zz"}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    // The reply is a success because the request was understood; the log line is what shows that
    // it had no effect.
    EXPECT_EQ(log.count("ignoring context update for <Some(\"spotify:album:zz\")>, because it isn't the current context <spotify:album:b>"), 1);

    // An unknown endpoint.
    replies = request(command_of(R"({"endpoint":"foo"})"), 9, "tablet");
    EXPECT_EQ(reply_of(replies), core::Reply::Failure);
    EXPECT_EQ(log.count("handling: 'endpoint: unknown foo' from tablet"), 1);

    // A reply channel dropped before the request is handled (closed before it is sent, so the
    // loop cannot answer first).
    {
        auto [tx, rx] = core::make_channel<core::Reply>();
        rx.close();
        // The command itself is valid; the closed receiver is the one thing that can fail, and it
        // turns up as a logged internal error.
        requests->send(core::RequestItem{core::Request{7, "phone", command_of(R"({"endpoint":"pause","logging_params":{}})")}, std::move(tx)});
    }
    ASSERT_TRUE(test::eventually([&] { return log.count("couldn't handle connect state command: Internal error { channel closed }") == 1; }));
}

TEST_F(SpircCommands, ResumeWhileStoppedLoadsFromTheStart) {
    ready();
    play_album(3, 1);
    recording.send(playback::event::PlayRequestIdAssigned{5});
    recording.send(playback::event::Stopped{5, core::SpotifyUri::from_uri(test::track_uri(1))});
    // Player events and requests reach the task by different ways, so the test waits for the stop
    // to be handled before it sends the resume.
    ASSERT_TRUE(test::eventually([&] { return log.count("==> Stopped") == 1; }));
    auto replies = request(command_of(R"({"endpoint":"resume","logging_params":{}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    // The load names track 1, the current one: the start means position 0 of that track, not the
    // first track of the album.
    told_until_has(load_of(1, true, 0));
}

TEST_F(SpircCommands, TransferPublishesBeforeItsReply) {
    ready();
    pp::TransferState state;
    state.mutable_current_session()->mutable_context()->set_uri("-");
    auto* page = state.mutable_current_session()->mutable_context()->add_pages();
    // The tracks travel inside the transfer, so no context answer has to be prepared.
    for (std::uint32_t i = 0; i < 3; ++i) page->add_tracks()->set_uri(test::track_uri(i));
    state.mutable_playback()->mutable_current_track()->set_uri(test::track_uri(2));
    state.mutable_playback()->set_position_as_of_timestamp(95000);
    state.mutable_playback()->set_is_paused(true);
    auto before = puts_now();
    auto replies = request(transfer_command(state));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    // Read without waiting: the publication must already be out when the reply arrives.
    EXPECT_EQ(puts_now(), before + 1);
    // The transfer is paused, so the load does not start playback; it has no timestamp, so 95000
    // is used as it stands.
    told_until_has(load_of(2, false, 95000));

    // The same transfer now fails just because its publication does, so the sender is not told of
    // a success the service never saw.
    set_script([](const SeenCall& c) { return c.method == "PUT" ? test::HttpsFake::answer(404, "") : std::string(); });
    replies = request(transfer_command(state));
    EXPECT_EQ(reply_of(replies), core::Reply::Failure);

    pp::TransferState no_uri;
    // Creates the context but leaves its URI unset.
    no_uri.mutable_current_session()->mutable_context();
    replies = request(transfer_command(no_uri));
    EXPECT_EQ(reply_of(replies), core::Reply::Failure);
    EXPECT_EQ(log.count("failed to handle request: Service unavailable { transfer context had no uri }"), 1);
}

// A playing transfer's position moves on by the time since the sender stamped it; without a stamp
// nothing is added, and a stamp from the future never gives a negative position.
TEST_F(SpircCommands, TransferPositionsFollowTheirStamp) {
    ready();
    const std::int64_t now = 1'700'000'000'000;  // the session's wall clock
    struct Case {
        std::optional<std::int64_t> stamp;
        bool paused;
        std::int32_t position;
        std::uint32_t expected;
    };
    // Worked through: with a stamp 2000 ms old, 95000 becomes 97000. A stamp 100000 ms ahead would
    // give -5000 and is held at 0. A paused transfer stays at 95000 however old its stamp is. A
    // position of 0 stays 0 and does not become 2000.
    const Case cases[] = {{std::nullopt, false, 95000, 95000},
                          {now + 100000, false, 95000, 0},
                          {now - 2000, false, 95000, 97000},
                          {now - 60000, true, 95000, 95000},
                          {now - 2000, false, 0, 0}};
    for (const auto& c : cases) {
        pp::TransferState state;
        state.mutable_current_session()->mutable_context()->set_uri("-");
        auto* page = state.mutable_current_session()->mutable_context()->add_pages();
        page->add_tracks()->set_uri(test::track_uri(1));
        state.mutable_playback()->mutable_current_track()->set_uri(test::track_uri(1));
        state.mutable_playback()->set_position_as_of_timestamp(c.position);
        // Without a stamp the field stays unset, which is a different case from a stamp of zero.
        if (c.stamp) state.mutable_playback()->set_timestamp(*c.stamp);
        state.mutable_playback()->set_is_paused(c.paused);
        auto replies = request(transfer_command(state));
        EXPECT_EQ(reply_of(replies), core::Reply::Success);
        // Also takes this case's load off the record, so the next case has to produce its own.
        told_until_has(load_of(1, !c.paused, c.expected));
    }
}

// Context URIs from other devices stay one path segment of the resolve request.
TEST_F(SpircCommands, ContextUrisCannotLeaveTheirPathSegment) {
    ready();
    set_context("spotify:album:ok", album_json(1, 2));
    set_context("spotify:search:AC%2FDC", album_json(1, 2));
    // Dot segments behind slashes, percent-encoded dots, a bare space and a broken percent escape.
    // Each is tried as a play request and as a transfer, since both lead to a context being
    // resolved.
    for (const std::string uri : {"spotify:playlist:x/../../v1/me", "%2E%2E", "spotify:album:a b", "spotify:album:%zz"}) {
        auto replies = request(play_of(R"({"uri":")" + uri + R"("})"));
        // Either reply will do here; what counts is that no GET goes out, which the list of paths
        // below settles.
        reply_of(replies);
        pp::TransferState state;
        state.mutable_current_session()->mutable_context()->set_uri(uri);
        state.mutable_playback()->mutable_current_track()->set_uri(test::track_uri(1));
        replies = request(transfer_command(state));
        reply_of(replies);
    }
    for (const std::string uri : {"spotify:album:ok", "spotify:search:AC%2FDC"}) {
        auto replies = request(play_of(R"({"uri":")" + uri + R"("})"));
        EXPECT_EQ(reply_of(replies), core::Reply::Success);
    }
    // Two or more, so that an extra request ends up in the comparison below instead of being
    // waited past.
    ASSERT_TRUE(test::eventually([&] { return count("GET", "/") >= 2; }));
    std::vector<std::string> paths;
    for (const auto& c : seen("GET", "/")) paths.push_back(c.path);
    // Exactly the two well-formed URIs arrive, in order. The %2F is passed on as written, neither
    // decoded to a slash nor escaped a second time.
    EXPECT_EQ(paths, (std::vector<std::string>{"/context-resolve/v1/spotify:album:ok", "/context-resolve/v1/spotify:search:AC%2FDC"}));
}

TEST_F(SpircCommands, TransportHandlers) {
    ready();
    play_album(3, 1);
    set_duration(180000);
    playing_event(1, 1, 0);
    ASSERT_TRUE(test::eventually([&] { return log.count("==> Playing") == 1; }));
    // Clears what the set-up left behind, so the waits below match new commands.
    recording.take();

    // seek to the duration / one more.
    post(sc::SetPosition{180000});
    told_until_has("Seek(180000)");
    // The limit is inclusive: 180000 is accepted above, and 180001 is refused with a log line.
    post(sc::SetPosition{180001});
    ASSERT_TRUE(test::eventually([&] { return log.count("tried to seek to 180001ms of 180000ms") == 1; }));

    // prev at 3000 ms seeks to 0; below it, the previous track.
    post(sc::SetPosition{3000});
    // The first Prev moves the position to 0, so the second finds it below the limit and goes from
    // track 1 to track 0.
    post(sc::Prev{});
    told_until_has("Seek(0)");
    post(sc::Prev{});
    told_until_has(load_of(0, true, 0));
    // prev on the first track with repeat off: reset and Stop.
    post(sc::Prev{});
    told_until_has("Stop");

    // next with a URI that is not queued: to the end, then Stop.
    play_album(3, 0, "spotify:album:c");
    playing_event(2, 0, 0);
    ASSERT_TRUE(test::eventually([&] { return log.count("==> Playing") == 2; }));
    recording.take();
    // The search for the unknown track runs through the remaining tracks without a match. The
    // request still succeeds, and playback stops because nothing is left.
    auto replies = request(command_of(R"({"endpoint":"skip_next","track":{"uri":"spotify:track:nothere"},"logging_params":{}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    told_until_has("Stop");
    EXPECT_EQ(log.count("Not playing next track because there are no more tracks left in queue."), 1);

    // volume steps saturate.
    post(sc::SetVolume{65000});
    post(sc::VolumeUp{});
    ASSERT_TRUE(test::eventually([&] { return mixer->volume() == 65535; }));
    post(sc::SetVolume{500});
    post(sc::VolumeDown{});
    ASSERT_TRUE(test::eventually([&] { return mixer->volume() == 0; }));
}

TEST_F(SpircCommands, PlayerEventsFollowTheCurrentRequest) {
    ready();
    play_album(3, 0);
    set_duration(180000);
    // An old request's Playing changes nothing.
    recording.send(playback::event::PlayRequestIdAssigned{7});
    recording.send(playback::event::Playing{6, core::SpotifyUri::from_uri(test::track_uri(0)), 500});
    recording.send(playback::event::Playing{7, core::SpotifyUri::from_uri(test::track_uri(0)), 10000});
    // The event with id 6 was sent first, so a count of one after id 7 shows that the older one
    // was not even logged.
    ASSERT_TRUE(test::eventually([&] { return log.count("==> Playing") == 1; }));
    ASSERT_TRUE(waits_on_timer());
    // Changes reported by the player are published after a delay of up to 200 ms, so time has to
    // move before the new state can be seen.
    advance(200ms);
    ASSERT_TRUE(test::eventually([&] { return !state_puts().empty() && !state_puts().back().buffering() && !state_puts().back().paused(); }));
    EXPECT_TRUE(state_puts().back().playing());
    EXPECT_EQ(state_puts().back().speed(), 1.0);

    // Pause: paused, playing and buffering all true, speed 0.
    auto replies = request(command_of(R"({"endpoint":"pause","logging_params":{}})"));
    EXPECT_EQ(reply_of(replies), core::Reply::Success);
    ASSERT_TRUE(waits_on_timer());
    advance(200ms);
    ASSERT_TRUE(test::eventually([&] { return state_puts().back().paused(); }));
    EXPECT_TRUE(state_puts().back().playing());
    EXPECT_TRUE(state_puts().back().buffering());
    EXPECT_EQ(state_puts().back().speed(), 0.0);

    // PreloadDue: the next track is preloaded. EndOfTrack: the next track is loaded.
    recording.take();
    recording.send(playback::event::PreloadDue{7, core::SpotifyUri::from_uri(test::track_uri(0))});
    told_until_has("Preload(SpotifyUri(\"" + test::track_uri(1) + "\"))");
    recording.send(playback::event::EndOfTrack{7, core::SpotifyUri::from_uri(test::track_uri(0))});
    // Playback was paused above, so the next track is loaded without starting.
    told_until_has(load_of(1, false, 0));
    // Unavailable of the current track: marked, preloaded anew, skipped.
    recording.send(playback::event::Unavailable{7, core::SpotifyUri::from_uri(test::track_uri(1))});
    told_until_has(load_of(2, false, 0));
}

TEST_F(SpircCommands, HandleRefusesArtistsAndInitialVolumeIsNotPublished) {
    ready(connect::ConnectConfig{.initial_volume = 65535});
    EXPECT_EQ(mixer->volume(), 65535);
    // A channel of its own with no task behind it, so the receiver shows exactly what the handle
    // sends.
    auto [tx, rx] = core::make_channel<SpircCommand>();
    Spirc spirc(tx);
    try {
        // The handle refuses the artist in the caller's own call by throwing, and the empty
        // channel below shows that nothing was sent.
        spirc.add_to_queue(core::SpotifyUri::from_uri("spotify:artist:" + test::track_uri(3).substr(14)));
        FAIL() << "an artist was queued";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::InvalidArgument);
        EXPECT_EQ(e.display(), "Client specified an invalid argument { uri }");
    }
    EXPECT_FALSE(rx.try_recv());
    // A playlist passes the same check, so exactly this call puts a command into the channel.
    spirc.add_to_queue(core::SpotifyUri::from_uri("spotify:playlist:" + test::track_uri(3).substr(14)));
    EXPECT_TRUE(rx.try_recv());
    // No volume publication is due: its sleeper would stay, as virtual time stands still. A request
    // still in flight may hold a sleeper of its own for a moment.
    EXPECT_TRUE(test::eventually([&] { return timer->sleepers() == 0; }, std::chrono::seconds(2)))
        << timer->sleepers() << " sleepers";
}

}  // namespace
}  // namespace orvex::connect
