// The player's rules on fixture tracks, each with its exact events: sink failures, the sink with
// gapless playback off, position corrections and reports on the test's clock, preloads taken
// over, discarded or ignored, loads that reuse the playing track, seeks while loading, and a
// player thread that ended abnormally. Also the sink's error texts and the converter's line.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "orvex/playback/PlayerFixture.h"
#include "orvex/playback/src/convert/Converter.h"

using namespace orvex::test;
using namespace orvex::playback;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> named(const std::vector<std::string>& events, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.starts_with(prefix)) out.push_back(e);
    return out;
}

// Ten times real time: the player thread stays free for commands between packets.
void paced(std::uint32_t) { std::this_thread::sleep_for(1ms); }

}  // namespace

TEST(OrvexSink, ErrorTextsAndTheConvertersLine) {
    using K = SinkError::Kind;
    const std::tuple<K, std::string, std::string> rows[] = {
        {K::NotConnected, "no device", "Audio Sink Error Not Connected: no device"},
        {K::ConnectionRefused, "busy", "Audio Sink Error Connection Refused: busy"},
        {K::OnWrite, "Broken pipe (os error 32)", "Audio Sink Error On Write: Broken pipe (os error 32)"},
        {K::InvalidParameters, "S24", "Audio Sink Error Invalid Parameters: S24"},
        {K::ChangingState, "", "Audio Sink Error Changing State: "},
    };
    for (const auto& [kind, cause, text] : rows) EXPECT_EQ(SinkError(kind, cause).display(), text);

    LogCapture log({"orvex_playback::convert"});
    Converter converter(PlaybackSettings{}.ditherer);
    EXPECT_NE(converter.ditherer(), nullptr);
    EXPECT_EQ(log.sink->lines(), std::vector<std::string>{"info|Converting with ditherer: tpdf"});
}

TEST_F(PlayerFixture, AFailingBeginOrWriteLogsItsTextAndPauses) {
    define(1, {.packets = 300});
    LogCapture log({"orvex_playback::player"});
    sink->fail_begin = true;
    auto player = spawn();
    auto events = player->get_player_event_channel();
    player->load(track_uri(1), true, 0);
    EXPECT_EQ(events_until(events, "Paused"),
              (std::vector<std::string>{"PlayRequestIdAssigned(0)", "Loading(0, " + uri(1) + ", 0)", "TrackItemChanged(" + uri(1) + ")",
                                        "Playing(0, " + uri(1) + ", 0)", "Paused(0, " + uri(1) + ", 0)"}));
    EXPECT_TRUE(eventually([&] { return log.sink->count("error|Audio Sink Error Not Connected: refused by test") >= 1; }));
    {
        std::lock_guard lock(sink->mutex);
        sink->fail_begin = false;
        sink->fail_write = true;
    }
    player->play();
    // (The paused track was due for its successor in the pass that paused it.)
    EXPECT_EQ(events_until(events, "Paused"), (std::vector<std::string>{"PreloadDue(0, " + uri(1) + ")", "Playing(0, " + uri(1) + ", 0)",
                                                                        "Paused(0, " + uri(1) + ", 0)"}));
    player->emit_shuffle_changed_event(true);  // a marker: the player waits
    EXPECT_EQ(events_until(events, "ShuffleChanged"), std::vector<std::string>{"ShuffleChanged"});
    // The texts alone, nothing around them.
    int texts = 0;
    for (const auto& line : log.sink->lines()) {
        if (line.find("Audio Sink Error") == std::string::npos) continue;
        ++texts;
        EXPECT_TRUE(line == "error|Audio Sink Error Not Connected: refused by test" ||
                    line == "error|Audio Sink Error On Write: Broken pipe (os error 32)")
            << line;
    }
    EXPECT_GE(texts, 2);
    EXPECT_EQ(sink->frames(), 0u);
    const auto calls = sink->take_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "finish");
    EXPECT_FALSE(sink->order_broken);
}

TEST_F(PlayerFixture, AFinishThatFailsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    define(1, {.packets = 300, .on_packet = paced});
    EXPECT_EXIT(
        {
            sink->fail_finish = true;
            auto player = spawn();
            auto events = player->get_player_event_channel();
            player->load(track_uri(1), true, 0);
            events_until(events, "Playing");
            player->pause();
            std::this_thread::sleep_for(10s);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(PlayerFixture, WithGaplessOffEveryLoadStopsTheSink) {
    define(1, {.packets = 3});
    define(2, {.packets = 3});
    const std::string write = "write 882";
    for (const bool gapless : {true, false}) {
        SCOPED_TRACE(gapless);
        PlaybackSettings settings;
        settings.gapless = gapless;
        auto player = spawn(settings);
        auto events = player->get_player_event_channel();
        player->load(track_uri(1), true, 0);
        events_until(events, "EndOfTrack");
        player->load(track_uri(2), true, 0);
        events_until(events, "EndOfTrack");
        const std::vector<std::string> expected =
            gapless ? std::vector<std::string>{"begin", write, write, write, write, write, write}
                    : std::vector<std::string>{"begin", write, write, write, "finish", "begin", write, write, write};
        EXPECT_EQ(sink->take_calls(), expected);
        player.reset();
        sink->take_calls();
        std::lock_guard lock(sink->mutex);
        sink->running = false;
    }
    EXPECT_FALSE(sink->order_broken);
}

TEST_F(PlayerFixture, PositionCorrectionsOnALateFirstPacketAndALongSkipOnly) {
    // The clock moves a second before the first packet; 1 s of packets is skipped at 200 ms and
    // half a second at 1.5 s. Otherwise packets come early (the clock stands still).
    define(1, {.packets = 300,
               .on_packet = [this](std::uint32_t n) { if (n == 0) clocks.advance(1000ms); },
               .skips = {{20, 100}, {150, 50}}});
    auto player = spawn();
    auto events = player->get_player_event_channel();
    player->load(track_uri(1), true, 0);
    const std::string u = uri(1);
    EXPECT_EQ(events_until(events, "EndOfTrack"),
              (std::vector<std::string>{"PlayRequestIdAssigned(0)", "Loading(0, " + u + ", 0)", "TrackItemChanged(" + u + ")",
                                        "Playing(0, " + u + ", 0)", "PositionCorrected(0, " + u + ", 0)", "PreloadDue(0, " + u + ")",
                                        "PositionCorrected(0, " + u + ", 1200)", "EndOfTrack(0, " + u + ")"}));
}

TEST_F(PlayerFixture, ARefusedSeekCorrectsThePositionOnlyWhenItWasASecondAhead) {
    // The seek to 4242 ms is refused while the track stands at 3000 ms (1232 ms behind the
    // commanded position) or at 5000 ms (ahead of it).
    define(1, {.packets = 6000});
    LogCapture log({"orvex_playback::player"});
    for (const auto& [written, correction] : {std::pair(300, std::string("PositionCorrected(0, " + uri(1) + ", 3010)")),
                                              std::pair(500, std::string())}) {
        SCOPED_TRACE(written);
        sink->open_gate(written);
        auto player = spawn();
        auto events = player->get_player_event_channel();
        player->load(track_uri(1), true, 0);
        ASSERT_TRUE(eventually([&] { return sink->frames() == static_cast<std::size_t>(written) * 441; }));
        player->seek(4242);
        sink->open_gate(1);
        ASSERT_TRUE(eventually([&] { return log.sink->contains("error|PlayerInternal::handle_command_seek error: Packet Decoder Error: refused seek"); }));
        sink->open_gate(-1);
        const auto corrections = named(events_until(events, "EndOfTrack"), "PositionCorrected");
        EXPECT_EQ(corrections, correction.empty() ? std::vector<std::string>{} : std::vector<std::string>{correction});
        player.reset();
        log.sink->clear();
        sink->take_calls();
        std::lock_guard lock(sink->mutex);
        sink->running = false;
        sink->samples.clear();
    }
}

TEST_F(PlayerFixture, PositionReportsOnlyWithAnInterval) {
    // 10 ms of clock per packet: a report whenever more than 100 ms passed since the last one.
    define(1, {.packets = 100, .on_packet = [this](std::uint32_t) { clocks.advance(10ms); }});
    for (const bool reporting : {false, true}) {
        PlaybackSettings settings;
        if (reporting) settings.position_report_interval = 100ms;
        auto player = spawn(settings);
        auto events = player->get_player_event_channel();
        player->load(track_uri(1), true, 0);
        const auto seen = events_until(events, "EndOfTrack");
        const auto reports = named(seen, "PositionReport");
        std::vector<std::string> expected;
        if (reporting)
            for (int at = 100; at < 1000; at += 110) expected.push_back("PositionReport(0, " + uri(1) + ", " + std::to_string(at) + ")");
        EXPECT_EQ(reports, expected) << reporting;
        EXPECT_TRUE(named(seen, "PositionCorrected").empty());
    }
}

TEST_F(PlayerFixture, PreloadsAndLoadsThatReuseATrack) {
    std::promise<void> release2, release4, release5, release6;
    define(1, {.packets = 10000, .on_packet = paced});
    define(2, {.packets = 10000, .hold = release2.get_future().share()});
    define(3, {.packets = 10000, .on_packet = paced});
    define(4, {.packets = 10000, .hold = release4.get_future().share(), .on_packet = paced});
    define(5, {.packets = 10000, .hold = release5.get_future().share(), .on_packet = paced});
    define(6, {.packets = 10000, .hold = release6.get_future().share(), .on_packet = paced});
    LogCapture log({"orvex_playback::player"});
    auto player = spawn();
    auto events = player->get_player_event_channel();
    const auto marker = [&] {
        player->emit_shuffle_changed_event(true);
        auto seen = events_until(events, "ShuffleChanged");
        if (!seen.empty() && seen.back() == "ShuffleChanged") seen.pop_back();
        return seen;
    };
    player->play();
    EXPECT_TRUE(eventually([&] { return log.sink->contains("error|Player::play called from invalid state: Stopped"); }));

    player->load(track_uri(1), true, 0);
    events_until(events, "Playing");
    // A preload of the playing track does nothing.
    player->preload(track_uri(1));
    EXPECT_TRUE(marker().empty());
    // A load of the playing track elsewhere seeks it: a new number, no load.
    player->load(track_uri(1), true, 2000);
    EXPECT_EQ(events_until(events, "Playing"), (std::vector<std::string>{"PlayRequestIdAssigned(1)", "TrackItemChanged(" + uri(1) + ")",
                                                                        "Playing(1, " + uri(1) + ", 2000)"}));
    EXPECT_EQ(loads(), 1);

    // A second preload discards the first, still loading: only the second is awaited.
    player->preload(track_uri(2));
    ASSERT_TRUE(eventually([&] { return loads() == 2; }));
    player->preload(track_uri(3));
    EXPECT_EQ(events_until(events, "Preloaded"), std::vector<std::string>{"Preloaded(" + uri(3) + ")"});
    release2.set_value();

    // Still preloading at 0: the preload's load is taken over (no new one).
    player->preload(track_uri(4));
    ASSERT_TRUE(eventually([&] { return loads() == 4; }));
    player->load(track_uri(4), true, 0);
    EXPECT_EQ(events_until(events, "Loading"), (std::vector<std::string>{"PlayRequestIdAssigned(2)", "Loading(2, " + uri(4) + ", 0)"}));
    release4.set_value();
    EXPECT_EQ(events_until(events, "Playing"), (std::vector<std::string>{"TrackItemChanged(" + uri(4) + ")", "Playing(2, " + uri(4) + ", 0)"}));
    EXPECT_EQ(loads(), 4);

    // Still preloading, but loaded at 5000: a new load there.
    player->preload(track_uri(5));
    ASSERT_TRUE(eventually([&] { return loads() == 5; }));
    player->load(track_uri(5), true, 5000);
    EXPECT_EQ(events_until(events, "Loading"), (std::vector<std::string>{"PlayRequestIdAssigned(3)", "Loading(3, " + uri(5) + ", 5000)"}));
    ASSERT_TRUE(eventually([&] { return loads() == 6; }));
    release5.set_value();
    EXPECT_EQ(events_until(events, "Playing"),
              (std::vector<std::string>{"TrackItemChanged(" + uri(5) + ")", "Playing(3, " + uri(5) + ", 5000)"}));

    // A seek while loading loads again there under the same number; the next load gets a new one.
    player->load(track_uri(6), true, 0);
    EXPECT_EQ(events_until(events, "Loading"), (std::vector<std::string>{"PlayRequestIdAssigned(4)", "Loading(4, " + uri(6) + ", 0)"}));
    player->seek(3000);
    EXPECT_EQ(events_until(events, "Loading"), (std::vector<std::string>{"PlayRequestIdAssigned(4)", "Loading(4, " + uri(6) + ", 3000)"}));
    release6.set_value();
    EXPECT_EQ(events_until(events, "Playing"),
              (std::vector<std::string>{"TrackItemChanged(" + uri(6) + ")", "Playing(4, " + uri(6) + ", 3000)"}));
    player->load(track_uri(1), true, 0);
    EXPECT_EQ(events_until(events, "PlayRequestIdAssigned"), std::vector<std::string>{"PlayRequestIdAssigned(6)"});
    // The abandoned loads ended without a word.
    EXPECT_TRUE(named(marker(), "Preloaded").empty());
    EXPECT_EQ(log.sink->count("Unable to preload"), 0);
}

TEST_F(PlayerFixture, CommandsToAThreadThatEndedAbnormally) {
    LogCapture log({"orvex_playback::player"});
    auto player = spawn({}, []() -> std::unique_ptr<AudioSink> { throw std::runtime_error("no output device"); });
    ASSERT_TRUE(eventually([&] {
        player->play();
        return log.sink->contains("error|Player Commands Error: channel closed");
    }));
    auto events = player->get_player_event_channel();
    player.reset();
    EXPECT_TRUE(log.sink->contains("error|Player thread Error: no output device"));
    EXPECT_FALSE(events.try_recv());
}
