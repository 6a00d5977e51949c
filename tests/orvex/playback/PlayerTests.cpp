// The player handle and thread on fixture tracks: commands, the events each one brings, the
// listeners, and the shut-down.
#include <gtest/gtest.h>

#include "orvex/playback/PlayerFixture.h"

using namespace orvex::test;
using namespace orvex::playback;
using orvex::core::SpotifyUri;
using namespace std::chrono_literals;

// Each step waits for the event or log line its command brings before the next command goes out,
// so one player is taken through playing, paused, playing again and stopped in a known order.
TEST_F(PlayerFixture, LoadPlayPauseStopEvents) {
    define(1, {.packets = 300});
    LogCapture log({"orvex_playback::player"});
    // With the gate shut the player thread is held at its first write. The fixture decoder has no
    // pacing of its own, so an open gate could let all 300 packets run out before the commands
    // below arrive.
    sink->open_gate(0);
    auto player = spawn();
    auto events = player->get_player_event_channel();
    player->load(track_uri(1), true, 0);
    EXPECT_EQ(events_until(events, "Playing"),
              (std::vector<std::string>{"PlayRequestIdAssigned(0)", "Loading(0, " + uri(1) + ", 0)", "TrackItemChanged(" + uri(1) + ")",
                                        "Playing(0, " + uri(1) + ", 0)"}));
    // Play while playing and seek in no state only log.
    player->play();
    // A thread held in a write can't take the queued play command. Five packets let it go round
    // and log the refusal, then the gate holds it again, so the track is still playing when pause
    // is sent.
    sink->open_gate(5);
    ASSERT_TRUE(eventually([&] { return log.sink->contains("Player::play called from invalid state: Playing { track_id: SpotifyUri(\"" + uri(1) + "\"), play_request_id: 0 }"); }));
    player->pause();
    sink->open_gate(-1);
    const auto paused = events_until(events, "Paused");
    ASSERT_FALSE(paused.empty());
    // The pause lands on whichever packet the thread has reached, so the position is read from the
    // event instead of being fixed. The cut keeps the closing bracket: "Paused(0, <uri>, 50)"
    // yields "50)", which is why the expected text below adds none.
    const std::string position = paused.back().substr(paused.back().rfind(", ") + 2);
    player->pause();  // silent
    player->play();
    EXPECT_EQ(events_until(events, "Playing").back(), "Playing(0, " + uri(1) + ", " + position);
    player->stop();
    EXPECT_EQ(events_until(events, "Stopped").back(), "Stopped(0, " + uri(1) + ")");
    player->stop();
    player->seek(1000);
    // Waiting for this line shows that the second stop and the seek have both been handled before
    // the marker is sent.
    ASSERT_TRUE(eventually([&] { return log.sink->contains("Player::seek called from invalid state: Stopped"); }));
    player->emit_volume_changed_event(1);  // a marker: nothing came between
    EXPECT_EQ(events_until(events, "VolumeChanged"), std::vector<std::string>{"VolumeChanged(1)"});
    EXPECT_FALSE(sink->order_broken);
}

TEST_F(PlayerFixture, EndOfTrackAndTheLoadsAfterIt) {
    // 50 packets of 10 ms make 500 ms, the end position that the far seek below has to report.
    define(1, {.packets = 50});
    define(2, {.packets = 50});
    auto player = spawn();
    auto events = player->get_player_event_channel();
    player->load(track_uri(1), true, 0);
    const auto first = events_until(events, "EndOfTrack");
    EXPECT_EQ(first.back(), "EndOfTrack(0, " + uri(1) + ")");
    // A fully available 0.5 s track is due for its successor at once.
    EXPECT_NE(std::find(first.begin(), first.end(), "PreloadDue(0, " + uri(1) + ")"), first.end());
    // 50 packets of 441 frames are 22050 frames: the whole track had reached the sink by the time
    // EndOfTrack was seen.
    EXPECT_EQ(sink->frames(), 50u * 441);

    // The same track again, paused: the kept decoder seeks back, no new load.
    player->load(track_uri(1), false, 0);
    EXPECT_EQ(events_until(events, "Paused"),
              (std::vector<std::string>{"PlayRequestIdAssigned(1)", "TrackItemChanged(" + uri(1) + ")", "Paused(1, " + uri(1) + ", 0)"}));
    // The loader counts each call, so a count still at 1 proves that the replay used the decoder
    // from the first load.
    EXPECT_EQ(loads(), 1);

    // A seek beyond the end completes at the end; the next packet is the end of the track. The
    // held write keeps the seek from racing the track's own end.
    sink->open_gate(0);
    player->play();
    player->seek(60000);
    sink->open_gate(-1);
    const auto sought = events_until(events, "EndOfTrack");
    // FixtureDecoder clamps the target: 60000 / 10 is packet 6000, cut to 50, and it returns 50 *
    // 10 = 500. No packet is left there, so the next read gives the end of the track.
    EXPECT_NE(std::find(sought.begin(), sought.end(), "SeekCompleted(1, " + uri(1) + ", 500)"), sought.end());
    EXPECT_EQ(std::count_if(sought.begin(), sought.end(), [](const std::string& e) { return e.starts_with("EndOfTrack"); }), 1);

    // Preload the next track and load it: ready, so no Loading.
    player->preload(track_uri(2));
    // The wait matters: a load sent while the preload is still running takes it over and does send
    // Loading.
    EXPECT_EQ(events_until(events, "Preloaded").back(), "Preloaded(" + uri(2) + ")");
    player->load(track_uri(2), true, 0);
    EXPECT_EQ(events_until(events, "Playing"),
              (std::vector<std::string>{"PlayRequestIdAssigned(2)", "TrackItemChanged(" + uri(2) + ")", "Playing(2, " + uri(2) + ", 0)"}));
    // One load for each track: the preload made the second, and the load command reused its
    // result.
    EXPECT_EQ(loads(), 2);
    EXPECT_FALSE(sink->order_broken);
}

TEST_F(PlayerFixture, FailuresOfLoadsDecodersAndSeeks) {
    define(1, {.unavailable = true});
    // The load itself succeeds here and only next_packet throws, so this track ends with
    // EndOfTrack where track 1 gives Unavailable.
    define(2, {.packets = 300, .decoder_fails = true});
    define(3, {.packets = 3000});
    LogCapture log({"orvex_playback::player"});
    auto player = spawn();
    auto events = player->get_player_event_channel();
    player->load(track_uri(1), true, 0);
    EXPECT_EQ(events_until(events, "Unavailable").back(), "Unavailable(0, " + uri(1) + ")");
    EXPECT_TRUE(eventually([&] {
        return log.sink->contains("Skipping to next track, unable to load track <SpotifyUri(\"" + uri(1) + "\")>: ()");
    }));

    // A decoder that fails every packet ends the track once, and the player then waits.
    player->load(track_uri(2), true, 0);
    // The number is 1 because the failed load of track 1 had already used 0.
    EXPECT_EQ(events_until(events, "EndOfTrack").back(), "EndOfTrack(1, " + uri(2) + ")");
    // Commands are handled in order, so a second EndOfTrack would show up ahead of this marker.
    player->emit_shuffle_changed_event(true);
    EXPECT_EQ(events_until(events, "ShuffleChanged"), std::vector<std::string>{"ShuffleChanged"});

    // A refused seek logs and sends no SeekCompleted.
    sink->open_gate(0);
    player->load(track_uri(3), false, 0);
    // The track must be loaded before the seek. A seek during loading starts a new load at that
    // position, and the refusal would then come from the loader and not from the seek command.
    events_until(events, "Paused");
    player->seek(4242);
    // The marker is queued behind the seek. Once its event arrives the seek has been dealt with,
    // so the log can be checked below without waiting.
    player->emit_auto_play_changed_event(true);
    EXPECT_EQ(events_until(events, "AutoPlayChanged"), std::vector<std::string>{"AutoPlayChanged"});
    EXPECT_TRUE(log.sink->contains("PlayerInternal::handle_command_seek error: Packet Decoder Error: refused seek"));

    // A failed preload while paused: Unavailable with the preloaded track and the current number.
    player->preload(track_uri(1));
    // Tracks 1, 2 and 3 were loaded as 0, 1 and 2, and a preload takes no number of its own. The
    // event therefore pairs the paused track's 2 with track 1's URI.
    EXPECT_EQ(events_until(events, "Unavailable").back(), "Unavailable(2, " + uri(1) + ")");
}

TEST_F(PlayerFixture, ListenersEchoesAndShutDown) {
    define(1, {.packets = 4000, .is_explicit = true});
    LogCapture log({"orvex_playback::player"});
    sink->open_gate(0);
    auto player = spawn();
    auto a = player->get_player_event_channel();
    // Held in an optional so that this listener can be dropped halfway through while the other
    // goes on receiving.
    auto b = std::make_optional(player->get_player_event_channel());
    player->emit_volume_changed_event(32767);
    EXPECT_EQ(events_until(a, "VolumeChanged"), std::vector<std::string>{"VolumeChanged(32767)"});
    EXPECT_EQ(events_until(*b, "VolumeChanged"), std::vector<std::string>{"VolumeChanged(32767)"});
    b.reset();
    player->emit_repeat_changed_event(true, false);
    std::optional<PlayerEvent> repeat;
    ASSERT_TRUE(eventually([&] { return (repeat = a.try_recv()).has_value(); }));
    // The flags are read from the event itself, and they differ so that a swap of the two would be
    // noticed. The pointer refers into `repeat`, which must stay unchanged while it is used.
    const auto* changed = std::get_if<event::RepeatChanged>(&repeat->value);
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(changed->repeat_context);
    EXPECT_FALSE(changed->repeat_track);

    // An explicit track while the filter turns on: one EndOfTrack and the track plays on.
    player->load(track_uri(1), true, 0);
    // Reading up to Playing clears the load's own events, so the exact list expected below can
    // begin with the filter change.
    events_until(a, "Playing");
    player->emit_filter_explicit_content_changed_event(true);
    // The filter command waits behind the held write. Four packets let the thread reach it and
    // then carry on with the track.
    sink->open_gate(4);
    EXPECT_EQ(events_until(a, "EndOfTrack"),
              (std::vector<std::string>{"FilterExplicitContentChanged", "EndOfTrack(0, " + uri(1) + ")"}));
    EXPECT_TRUE(eventually([&] {
        return log.sink->contains("Currently loaded track is explicit, which client setting forbids -- skipping to next track.");
    }));
    // Three of the four packets let through, 1323 frames, are enough to show that the sink is
    // still being fed.
    EXPECT_TRUE(eventually([&] { return sink->frames() >= 3u * 441; }));

    // Destroying the handle mid-play ends the thread; the receiver drains and then reports closed.
    sink->open_gate(-1);
    // The gate is opened first because a thread held in a write could not notice that the handle
    // is gone.
    player.reset();
    drain(a);
    // Events still queued would be returned before the close, hence the drain above. The lambda
    // captures by reference, which holds because block_on returns only when the coroutine has
    // finished.
    const auto after = runtime.block_on(
        [&]() -> boost::asio::awaitable<std::optional<PlayerEvent>> { co_return co_await a.recv(); });
    EXPECT_FALSE(after.has_value());
    // Checked without waiting: the test relies on the handle's destructor returning only after the
    // thread has written its last lines.
    EXPECT_TRUE(log.sink->contains("Shutting down player thread ..."));
    EXPECT_TRUE(log.sink->contains("PlayerInternal thread finished."));
}

TEST_F(PlayerFixture, PlayersAreNumberedAndCommandsPrintThemselves) {
    LogCapture log({"orvex_playback::player"});
    // Only the first player normalises, so each settings line below must appear exactly once; a
    // second copy would mean that the other player logged them too.
    PlaybackSettings normalising;
    normalising.normalisation = true;
    auto first = spawn(normalising);
    auto second = spawn();
    // Both players are shut down before the log is read, so their threads can add nothing more to
    // it.
    first.reset();
    second.reset();
    const auto lines = log.sink->lines();
    std::vector<std::string> numbered;
    for (const auto& line : lines)
        if (line.find("new Player [") != std::string::npos) numbered.push_back(line.substr(line.find("new Player")));
    ASSERT_EQ(numbered.size(), 2u);
    // The two are only compared with each other, since tests run earlier in the same process spawn
    // players as well.
    EXPECT_NE(numbered[0], numbered[1]);
    for (const char* line : {"debug|Normalisation Type: Auto", "debug|Normalisation Pregain: 0.0 dB",
                             "debug|Normalisation Threshold: -2.0 dBFS", "debug|Normalisation Method: Dynamic",
                             "debug|Normalisation Attack: 5 ms", "debug|Normalisation Release: 100 ms",
                             "debug|Normalisation Knee: 5 dB"})
        EXPECT_EQ(log.sink->count(line), 1) << line;

    const SpotifyUri t = track_uri(1);
    // Taken from the URI's own debug text, so the rows test how a command wraps it and not how a
    // URI prints.
    const std::string d = t.debug();
    const std::pair<PlayerCommand::Value, std::string> rows[] = {
        {command::Load{t, true, 5}, "Load(" + d + ", true, 5)"},
        {command::Preload{t}, "Preload(" + d + ")"},
        {command::Play{}, "Play"},
        {command::Pause{}, "Pause"},
        {command::Stop{}, "Stop"},
        {command::Seek{1000}, "Seek(1000)"},
        {command::SetSession{session}, "SetSession"},
        {command::AddEventSender{}, "AddEventSender"},
        {command::SetSinkEventCallback{}, "SetSinkEventCallback"},
        {command::EmitVolumeChangedEvent{7}, "EmitVolumeChangedEvent(7)"},
        {command::SetAutoNormaliseAsAlbum{true}, "SetAutoNormaliseAsAlbum(true)"},
        {command::EmitSessionDisconnectedEvent{"c", "u"}, "EmitSessionDisconnectedEvent(\"c\", \"u\")"},
        {command::EmitSessionConnectedEvent{"c", "u"}, "EmitSessionConnectedEvent(\"c\", \"u\")"},
        {command::EmitSessionClientChangedEvent{"i", "n", "b", "m"}, "EmitSessionClientChangedEvent(\"i\", \"n\", \"b\", \"m\")"},
        {command::EmitFilterExplicitContentChangedEvent{false}, "EmitFilterExplicitContentChangedEvent(false)"},
        {command::EmitShuffleChangedEvent{true}, "EmitShuffleChangedEvent(true)"},
        {command::EmitRepeatChangedEvent{true, false}, "EmitRepeatChangedEvent(true, false)"},
        {command::EmitAutoPlayChangedEvent{false}, "EmitAutoPlayChangedEvent(false)"},
        {command::EmitSetQueueEvent{"spotify:album:x", TextPair{"a", "b"}, {{"p", "q"}}, {{"r", "s"}, {"t", "u"}}},
         "EmitSetQueueEvent(\"spotify:album:x\", 1, 2)"},
    };
    // Some commands print less than they carry: SetSession shows just its name, and
    // EmitSetQueueEvent gives the sizes of its two track lists, 1 and 2 in the row above, in place
    // of their contents.
    for (const auto& [value, text] : rows) EXPECT_EQ(PlayerCommand{value}.debug(), text);
}
