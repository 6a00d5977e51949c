// The control task's loop on virtual time: the connection id, the delayed publications, volume and
// cluster pushes, the take-over, the ends of the task, the abandoned fetch and the fair wait.
#include "SpircHarness.h"

namespace orvex::connect {
namespace {

using namespace std::chrono_literals;
namespace cs = spotify::connectstate;
namespace pp = spotify::player::proto;
namespace sc = spirc_command;
using test::SeenCall;

// Runs the control task against fakes: each test starts it, feeds it commands, dealer pushes or
// player events, and checks the requests, log lines and player commands that come out. The task
// works alongside the test, so results are awaited with eventually rather than read at once.
// Delayed work is checked in two steps: first the deadline on the timer, then the PUT after
// advance has reached it. That order matters, because a sleep that begins after advance would be
// counted from the later time.
class SpircLoop : public test::SpircHarness {
protected:
    // Compares the whole list, so a leftover or additional sleeper fails the check just as a wrong
    // time does. The polling gives the task time to take the input and go back to sleep.
    bool deadlines_are(std::vector<core::Timer::clock::time_point> expected) {
        return test::eventually([&] { return timer->deadlines() == expected; });
    }
    // Sends an input that makes the task schedule a publication. The duration doubles as a marker:
    // it can be read back from the published player state to tell which event the PUT reflects.
    void track_changed(std::uint32_t duration_ms) {
        metadata::AudioItem item;
        item.duration_ms = duration_ms;
        recording.send(playback::event::TrackItemChanged{item});
    }
};

TEST_F(SpircLoop, CommandsWaitForTheFirstConnectionIdThenRunInOrder) {
    start();
    const std::vector<std::string> uris = {test::track_uri(1), test::track_uri(2), test::track_uri(3)};
    post(sc::Activate{});
    post(sc::Load{LoadRequest{PlayContext{PlayContext::TrackUris{uris}}, LoadRequestOptions{}}});
    // Waits for the task to have started the dealer, so that the zero PUTs below belong to a
    // running task holding the commands back, not to one that has yet to begin.
    ASSERT_TRUE(test::eventually([&] { return dealer_starts == 1; }));
    EXPECT_EQ(count("PUT", "/"), 0u);

    connect_device("conn-1");
    // At least three are expected: the announcement for the new connection id with reason 3, then
    // the effects of Activate and of Load in the order they were posted.
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() >= 3; }));
    const auto puts = state_puts();
    EXPECT_EQ(puts[0].reason(), 3u);
    EXPECT_EQ(puts[0].connection_id, "conn-1");
    EXPECT_EQ(puts[0].path, "/connect-state/v1/devices/device-id-4567");
    EXPECT_EQ(puts[1].reason(), 4u);  // after the activation
    EXPECT_TRUE(puts[1].active());
    EXPECT_EQ(puts[2].context_uri(), "spotify:web-api");  // after the load
    EXPECT_EQ(puts[2].track_uri(), uris[0]);
    // The load brought its own list of track URIs, so there is nothing to resolve over the
    // network.
    EXPECT_EQ(count("GET", "/context-resolve/"), 0u);

    const auto told = recording.take();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "EmitSessionConnectedEvent(\"conn-1\", \"user-name\")");
    // The last two values are whether to play and the position: a plain load starts playing at 0,
    // whereas the paused transfer further down gives false and 4000.
    EXPECT_EQ(told.back(), "Load(SpotifyUri(\"" + uris[0] + "\"), true, 0)");
    EXPECT_EQ(log.count("Received SpircCommand::Activate"), 2);
}

TEST_F(SpircLoop, DelayedPublicationsCoalesceAndAnyInputPostponesThem) {
    cluster_answer = "";
    start();
    connect_device();
    const auto base = state_puts().size();

    // Two player events 100 ms apart: one PUT, 200 ms after the second.
    const auto t0 = timer->now();
    track_changed(180000);
    ASSERT_TRUE(deadlines_are({t0 + 200ms}));
    advance(100ms);
    track_changed(181000);
    // The second event came at t0 + 100 ms, so the deadline is 100 + 200 = 300 ms. The list still
    // has a single entry: the old sleep was replaced, not joined by another.
    ASSERT_TRUE(deadlines_are({t0 + 300ms}));
    // Stops one millisecond short, at 100 + 199 = 299 ms, to show that the PUT does not leave
    // early.
    advance(199ms);
    EXPECT_TRUE(deadlines_are({t0 + 300ms}));
    EXPECT_EQ(state_puts().size(), base);
    advance(1ms);
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() == base + 1; }));
    EXPECT_EQ(state_puts().back().at, t0 + 300ms);
    // 181000 is the duration of the second event, so the single PUT carries the state at the time
    // of sending and not that of the first event.
    EXPECT_EQ(test::varint_at(state_puts().back().player(), {}, 11), 181000u);

    // A dealer push inside the 200 ms moves the publication again.
    ASSERT_TRUE(test::eventually([&] { return timer->sleepers() == 0; }));
    const auto t1 = timer->now();
    track_changed(1000);
    ASSERT_TRUE(deadlines_are({t1 + 200ms}));
    // The push arrives 150 ms into the wait, so the new deadline is 150 + 200 = 350 ms after t1,
    // even though the push itself has no effect on the device.
    advance(150ms);
    cs::ClusterUpdate update;  // the device is inactive: the cluster is ignored
    cluster->send(binary("hm://connect-state/v1/cluster", update));
    ASSERT_TRUE(deadlines_are({t1 + 350ms}));
    advance(200ms);
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() == base + 2; }));
    EXPECT_EQ(state_puts().back().at, t1 + 350ms);
}

TEST_F(SpircLoop, VolumePushesAreCheckedAndPublishedWithTheirOwnReason) {
    start();
    connect_device();
    const auto base = state_puts().size();
    // One value below and one above the 0 to 65535 that fit into 16 bits. Both must be refused by
    // the conversion and not wrapped into some valid volume.
    for (int bad : {-1, 70000}) {
        cs::SetVolumeCommand command;
        command.set_volume(bad);
        volume->send(binary("hm://connect-state/v1/connect/volume", command));
    }
    ASSERT_TRUE(test::eventually([&] {
        return log.count("can't update volume, failed to parse i32 to u16: out of range integral type conversion attempted") == 2;
    }));
    // Both refusals have been logged by now, so no sleeper means that a refused volume schedules
    // no publication.
    EXPECT_EQ(timer->sleepers(), 0u);

    // The volume PUT answered 404 still restores the standing reason for the next one.
    set_script([](const SeenCall& c) { return c.reason() == 5 ? test::HttpsFake::answer(404, "") : std::string(); });
    const auto t0 = timer->now();
    // The two ends of the accepted range, sent without moving the time in between. They share one
    // deadline, 500 ms after t0, and the later value wins.
    for (int good : {0, 65535}) {
        cs::SetVolumeCommand command;
        command.set_volume(good);
        volume->send(binary("hm://connect-state/v1/connect/volume", command));
    }
    ASSERT_TRUE(test::eventually([&] { return mixer->volume() == 65535; }));
    ASSERT_TRUE(deadlines_are({t0 + 500ms}));
    advance(500ms);
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() == base + 2; }));
    const auto puts = state_puts();
    EXPECT_EQ(puts[base].reason(), 5u);
    EXPECT_EQ(puts[base].at, t0 + 500ms);
    // The volume PUT used reason 5 and failed. The next one is back at reason 4, so a failed
    // volume PUT must not leave its reason behind for unrelated publications.
    EXPECT_EQ(puts[base + 1].reason(), 4u);
    // Reads the volume out of the nested device part of the body. It is 65535 and not 0, in line
    // with the single delayed update in the log.
    EXPECT_EQ(test::varint_at(test::bytes_at(puts[base + 1].body, {2, 1}), {}, 2), 65535u);
    EXPECT_EQ(log.count("delayed volume update for all devices: volume is now 65535"), 1);
    EXPECT_EQ(log.count("error updating connect state for volume update"), 1);
}

TEST_F(SpircLoop, ClusterUpdatesDecideWhetherTheDeviceStaysActive) {
    start();
    connect_device();
    // Inactive: a cluster naming another device changes nothing.
    cs::ClusterUpdate other;
    // This update is sent twice: ignored now, while the device is inactive, and later the cause of
    // its stopping, once it is active.
    other.mutable_cluster()->set_active_device("phone-1");
    other.set_update_reason(cs::DEVICE_STATE_CHANGED);
    other.add_devices_that_changed("phone-1");
    cluster->send(binary("hm://connect-state/v1/cluster", other));
    // The log line is the sign that the push has been handled. Without this wait it could still be
    // queued when the device is activated below, and would then end the playback it should leave
    // alone.
    ASSERT_TRUE(test::eventually([&] { return log.count("cluster update: Ok(DEVICE_STATE_CHANGED) from phone-1, active device: phone-1") == 1; }));

    // Active and named: one publication 200 ms later.
    activate();
    auto base = state_puts().size();
    const auto t0 = timer->now();
    cs::ClusterUpdate self;
    self.mutable_cluster()->set_active_device("device-id-4567");
    // A number outside the named reasons. It is logged as Err(42), and the update still leads to
    // its publication, so an unknown reason does not discard the cluster.
    self.set_update_reason(static_cast<cs::ClusterChangeReason>(42));
    cluster->send(binary("hm://connect-state/v1/cluster", self));
    ASSERT_TRUE(test::eventually([&] { return timer->deadlines() == std::vector{t0 + 200ms}; }));
    EXPECT_EQ(log.count("cluster update: Err(42)"), 1);
    advance(200ms);
    ASSERT_TRUE(test::eventually([&] { return state_puts().size() == base + 1; }));

    // Active and another device named: the device gives up and stops.
    base = state_puts().size();
    cluster->send(binary("hm://connect-state/v1/cluster", other));
    ASSERT_TRUE(test::eventually([&] { return count("PUT", "/connect-state/v1/devices/device-id-4567/inactive") == 1; }));
    EXPECT_EQ(log.count("device became inactive"), 1);
    // The PUT to the inactive path is not counted among the state PUTs, so giving up means two
    // requests: one more state publication and the inactive one.
    EXPECT_EQ(state_puts().size(), base + 1);
    EXPECT_EQ(seen("PUT", "/connect-state/v1/devices/device-id-4567/inactive").front().path,
              "/connect-state/v1/devices/device-id-4567/inactive?notify=false");
    ASSERT_TRUE(test::eventually([&] {
        // Each take empties the queue, so every poll sees only what is new. The search is for Stop
        // anywhere in a batch, since other commands may come with it.
        const auto told = recording.take();
        return std::find(told.begin(), told.end(), "Stop") != told.end();
    }));

    // Active without a cluster in the update: the inactive PUT only.
    activate();
    base = state_puts().size();
    cluster->send(binary("hm://connect-state/v1/cluster", cs::ClusterUpdate{}));
    ASSERT_TRUE(test::eventually([&] { return count("PUT", "/connect-state/v1/devices/device-id-4567/inactive") == 2; }));
    EXPECT_EQ(state_puts().size(), base);
}

// The cluster of the reason-3 answer decides whether the device takes over what played.
TEST_F(SpircLoop, FirstConnectionTakesOverTransferredPlayback) {
    pp::TransferState transfer;
    auto* context = transfer.mutable_current_session()->mutable_context();
    context->set_uri("-");
    auto* page = context->add_pages();
    for (std::uint32_t i = 0; i < 3; ++i) page->add_tracks()->set_uri(test::track_uri(i));
    transfer.mutable_playback()->mutable_current_track()->set_uri(test::track_uri(1));
    // The load expected below is built from these values: track 1 as the current one, 4000 as the
    // position, and paused turned into false for playing.
    transfer.mutable_playback()->set_position_as_of_timestamp(4000);
    transfer.mutable_playback()->set_is_paused(true);
    cs::Cluster answer;
    answer.set_transfer_state_bytes(transfer.SerializeAsString());
    // Has to be in place before the connection id is pushed, because it is the body with which the
    // first PUT is answered.
    cluster_answer = answer.SerializeAsString();
    start();
    connect_device();
    ASSERT_TRUE(test::eventually([&] {
        const auto told = recording.take();
        return std::find(told.begin(), told.end(), "Load(SpotifyUri(\"" + test::track_uri(1) + "\"), false, 4000)") != told.end();
    }));
    EXPECT_EQ(log.count("trying to take over control automatically"), 1);
}

TEST_F(SpircLoop, ForeignSessionOrEmptyTransferLeavesTheDeviceAlone) {
    cs::Cluster answer;
    // A session id without an active device: the log shows the empty name in <>, and the foreign
    // session alone is enough to keep the device from taking over.
    answer.mutable_cluster_player_state()->set_session_id("their-session");
    cluster_answer = answer.SerializeAsString();
    start();
    connect_device("c1");
    ASSERT_TRUE(test::eventually([&] { return log.count("active device is <> with session <their-session>") == 1; }));
    cluster_answer = "";
    // A second connection id on the running task leads to another PUT, whose answer is judged
    // afresh. The last PUT carries c2, so the old id is replaced.
    push_connection_id("c2");
    ASSERT_TRUE(test::eventually([&] { return log.count("got empty transfer state, do nothing") == 1; }));
    EXPECT_EQ(state_puts().back().connection_id, "c2");
}

TEST_F(SpircLoop, FailedConnectionIdEndsTheTaskWithDeleteAndClose) {
    // Every PUT fails, so the announcement for the new connection id is refused and the task
    // cannot go on.
    set_script([](const SeenCall& c) { return c.method == "PUT" ? test::HttpsFake::answer(404, "") : std::string(); });
    start();
    push_connection_id("conn-1");
    ASSERT_TRUE(ended());
    EXPECT_EQ(log.count("failed handling connection id update: Operation aborted { failed to put connect state for new device }"), 1);
    // The dealer had been started, so the task still removes the device and closes the dealer once
    // on its way out. A dealer that failed to start gets neither.
    EXPECT_EQ(count("DELETE", "/connect-state/v1/devices/device-id-4567"), 1u);
    EXPECT_EQ(dealer_closes, 1);
}

TEST_F(SpircLoop, EndedDealerInputShutsTheActiveDeviceDown) {
    start();
    connect_device();
    activate();
    // Dropping the sender closes the channel. The loop takes a closed input as the end of the
    // task, not as an input that happens to be quiet.
    session_update.reset();
    ASSERT_TRUE(ended());
    EXPECT_EQ(log.count("session_update selected, but none received"), 1);
    EXPECT_EQ(log.count("unexpected shutdown"), 1);
    // Sent because the device was active when the input ended; the DELETE follows from the end of
    // the task.
    EXPECT_EQ(count("PUT", "/connect-state/v1/devices/device-id-4567/inactive"), 1u);
    EXPECT_EQ(count("DELETE", "/connect-state/v1/devices/device-id-4567"), 1u);
    EXPECT_EQ(dealer_closes, 1);
    // The handle's channel is gone with the task.
    Spirc spirc(*commands);
    try {
        // With the receiving end gone the call must throw instead of dropping the command
        // silently. FAIL is reached only if play returns normally.
        spirc.play();
        FAIL() << "play after the end";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind(), core::ErrorKind::Internal);
        EXPECT_EQ(e.display(), "Internal error { channel closed }");
    }
}

// The session lost (its connection to the access point gone) while the loop waits with nothing
// else to do: the task ends then, not at some later input.
TEST_F(SpircLoop, ALostSessionEndsTheWaitingTask) {
    start();
    connect_device();
    // Shows that the task does not end by itself while idle, so the end below can be put down to
    // the lost session.
    EXPECT_FALSE(ended_within(std::chrono::milliseconds(200)));
    session->shutdown();
    ASSERT_TRUE(ended());
}

TEST_F(SpircLoop, FailedDealerStartEndsWithoutDeleteOrClose) {
    start({}, true);
    ASSERT_TRUE(ended());
    EXPECT_EQ(log.count("starting dealer failed: Service unavailable { no dealer here }"), 1);
    // Nothing was registered or opened yet, so there is nothing to undo.
    EXPECT_EQ(count("DELETE", "/"), 0u);
    EXPECT_EQ(dealer_closes, 0);
}

TEST_F(SpircLoop, FetchCutByAnotherBranchIsSentAgainLater) {
    // Shared with the script, which the fakes may still run after the test's body has ended.
    auto gets = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<test::Gate>();
    // The test body has no call that opens the gate, so the first GET is still being held when the
    // second one is made.
    test::OpenOnExit open_on_exit{gate};
    set_script([gets, gate](const SeenCall& c) -> std::string {
        if (c.method != "GET") return {};
        // Counts GETs alone. The first sees 1 and is held at the gate; the second sees 2 and gets
        // a page with track 5, the current track of the transfer.
        if (++*gets == 1) {
            gate->hold();
            return test::HttpsFake::answer(404, "");
        }
        return test::HttpsFake::answer(200, R"({"pages":[{"tracks":[{"uri":")" + test::track_uri(5) + R"("}]}]})");
    });
    start();
    connect_device();
    // A transfer with a context URI leaves the resolve to the loop.
    core::Command transfer;
    transfer.kind = core::CommandKind::Transfer;
    core::TransferCommand record;
    record.data = std::make_shared<pp::TransferState>();
    record.data->mutable_current_session()->mutable_context()->set_uri("spotify:album:x");
    record.data->mutable_playback()->mutable_current_track()->set_uri(test::track_uri(5));
    record.data->mutable_playback()->set_is_paused(true);
    transfer.record = record;
    auto replies = request(transfer);
    // The transfer is answered while its context is still unresolved, so the reply does not depend
    // on the held GET.
    ASSERT_EQ(reply_of(replies), core::Reply::Success);
    // The event below has to meet a fetch that is already under way. Sent sooner, it could be
    // served before the GET began and would cut nothing.
    ASSERT_TRUE(gate->wait_reached());
    // Another branch wins while the GET waits; the fetch runs again once the publication is out.
    const auto t0 = timer->now();
    track_changed(1);
    ASSERT_TRUE(test::eventually([&] {
        // Looks for the deadline among the others instead of comparing the whole list, so further
        // sleepers do not disturb this check.
        const auto d = timer->deadlines();
        return std::find(d.begin(), d.end(), t0 + 200ms) != d.end();
    }));
    advance(200ms);
    ASSERT_TRUE(test::eventually([&] { return *gets == 2; }));
    // The same path twice: the fetch that was cut stayed in the queue and was sent anew. The
    // context is then handled once.
    EXPECT_EQ(seen("GET", "/context-resolve/v1/spotify:album:x").size(), 2u);
    ASSERT_TRUE(test::eventually([&] { return log.count("handling next context") == 1; }));
}

class SpircRotation : public test::SpircHarness, public ::testing::WithParamInterface<std::uint64_t> {};

// Two inputs ready at once are served in the order of the rotation from the drawn start: a
// cluster update (branch 1) and a session update (branch 8), queued while a held PUT keeps the
// task busy.
TEST_P(SpircRotation, ReadyInputsAreServedFromTheDrawnStart) {
    auto gate = std::make_shared<test::Gate>();
    test::OpenOnExit open_on_exit{gate};
    start();
    connect_device();
    // Set only after the connection is made, so that the PUT of the connection itself is not held.
    set_script([gate](const SeenCall& c) -> std::string {
        if (c.method == "PUT") gate->hold();
        return {};
    });
    // Starting at 1, the pass meets the cluster update first. Starting at 8, it meets the session
    // update first and comes round to branch 1 afterwards.
    random->values = {0, GetParam()};  // the pass that publishes, then the pass after it
    const auto t0 = timer->now();
    recording.send(playback::event::TrackItemChanged{metadata::AudioItem{}});
    ASSERT_TRUE(test::eventually([&] { return timer->deadlines() == std::vector{t0 + 200ms}; }));
    advance(200ms);
    // The task is now stuck inside the PUT, so both pushes below are queued before its next pass.
    // Without this wait they could be served one at a time, whatever start was drawn.
    ASSERT_TRUE(gate->wait_reached());
    cluster->send(binary("hm://connect-state/v1/cluster", cs::ClusterUpdate{}));
    core::Message raw;
    raw.uri = "social-connect/v2/session_update";
    raw.payload.kind = core::DecodedPayload::Kind::Json;
    raw.payload.json = R"({"reason":"WIFI_BROADCAST_CHANGED","x":[)";
    session_update->send(std::move(raw));
    gate->open();
    ASSERT_TRUE(test::eventually([&] { return log.count("cluster update") == 1 && log.count("Received SessionUpdate::") == 1; }));
    const std::string text = log.text();
    // The position in the log gives the order of service: cluster first is expected for start 1
    // and must not happen for start 8.
    EXPECT_EQ(text.find("cluster update") < text.find("Received SessionUpdate::"), GetParam() <= 1) << text;
}

// The starts are the numbers of the two ready branches, so each input gets its turn to be first.
INSTANTIATE_TEST_SUITE_P(Starts, SpircRotation, ::testing::Values(1u, 8u));

}  // namespace
}  // namespace orvex::connect
