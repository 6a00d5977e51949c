// Station playback from a real icecast2 on loopback, started by the test with a configuration of
// its own (never the system service), fed by ffmpeg sources: an MP3 mount and a 48 kHz AAC mount,
// titles set through icecast's admin request, and the server killed and started again.
#include "Icecast.h"

#include <gtest/gtest.h>

using namespace radio::test;

TEST(RadioIcecast, PlaysBothMountsAndComesBackAfterARestart)
{
    auto folder = tempFolder("icecast");
    // A 0.5 sine (the generator's 1/8 times 4): -9.03 dBFS.
    auto mp3 = makeTone(folder, "tone.mp3", 10, 44100, 2, "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0", 4);
    auto aac = makeTone(folder, "tone.aac", 10, 48000, 2, "-c:a aac -b:a 128k -f adts", 4);
    ASSERT_FALSE(mp3.empty());
    ASSERT_FALSE(aac.empty());
    Icecast icecast(folder);
    const std::vector<std::array<std::string, 4>> mounts = {{"/one", mp3.string(), "audio/mpeg", "mp3"},
                                                            {"/aac", aac.string(), "audio/aac", "adts"}};
    ASSERT_TRUE(icecast.start(mounts)) << "icecast2 did not start with its sources";

    json stations = json::array({{{"stationuuid", "00000000-0000-4000-8000-000000000001"}, {"name", "One"},
                                  {"url_resolved", icecast.url("/one")}, {"codec", "MP3"}, {"bitrate", 128}},
                                 {{"stationuuid", "00000000-0000-4000-8000-000000000002"}, {"name", "Aac"},
                                  {"url_resolved", icecast.url("/aac")}, {"codec", "AAC"}, {"bitrate", 128}}});
    writeFile(folder / "routes.json",
              json{{"stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true", {{"body", stations}}}}.dump());
    Server directory("directory.py", {(folder / "routes.json").string(), (folder / "requests.log").string()});
    Plugin plugin(Plugin::Options{.env = {{"ONDREL_RADIO_DIRECTORY", directory.url("/json/")}}});
    plugin.greeted();

    plugin.send(json{{"command", "open"}, {"id", "popular"}});
    EXPECT_EQ(plugin.next(), (json{{"event", "status"}, {"text", nullptr}}));
    EXPECT_EQ(plugin.next(), (json{{"event", "track"}, {"track", {{"id", stations[0]["stationuuid"]}, {"title", "One"}, {"bitrate", 128}}}}));
    EXPECT_EQ(plugin.next(), (json{{"event", "state"}, {"state", "loading"}, {"position_ms", 0}}));
    EXPECT_EQ(plugin.next(15s), (json{{"event", "state"}, {"state", "playing"}, {"position_ms", 0}}));
    // One second of sound, after the first (which holds the stream's start).
    size_t from = plugin.audioBytes() + 352800;
    ASSERT_TRUE(waitFor([&] { return plugin.audioBytes() > from + 352800; }, 10s));
    auto pcm = plugin.audio(from);
    EXPECT_EQ(dominantHz(pcm.data(), 44100), 440);
    EXPECT_NEAR(levelDb(pcm.data(), 44100 * 2), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);

    // A title set on the server (icecast's first, empty title gave the station's name).
    ASSERT_TRUE(icecast.setTitle("/one", "Artist%20A%20-%20Song%20B"));
    auto titled = plugin.next("track", 15s);
    while (titled && (*titled)["track"]["title"] == "One")
        titled = plugin.next("track", 15s);
    ASSERT_TRUE(titled);
    EXPECT_EQ((*titled)["track"]["title"], "Song B");
    EXPECT_EQ((*titled)["track"]["artist"], "Artist A");
    EXPECT_EQ((*titled)["track"]["album"], "One");

    // The server killed: the reason in the log, a reconnection 1 s later, and playing again once the
    // server is back.
    icecast.stop();
    EXPECT_TRUE(plugin.logHas("One: the station stopped sending", 10s)) << plugin.log();
    ASSERT_TRUE(icecast.start(mounts));
    EXPECT_TRUE(plugin.nextState("playing", 15s)) << plugin.log();
    from = plugin.audioBytes();
    ASSERT_TRUE(waitFor([&] { return plugin.audioBytes() > from + 352800; }, 10s));
    pcm = plugin.audio(from);
    EXPECT_EQ(dominantHz(pcm.data(), 44100), 440);

    // The 48 kHz AAC mount comes out at 44.1 kHz.
    plugin.send(json{{"command", "next"}});
    auto second = plugin.next("track");
    while (second && (*second)["track"]["id"] == stations[0]["stationuuid"])
        second = plugin.next("track");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["track"]["id"], stations[1]["stationuuid"]);
    ASSERT_TRUE(plugin.nextState("playing", 15s));
    from = plugin.audioBytes();
    ASSERT_TRUE(waitFor([&] { return plugin.audioBytes() > from + 352800; }, 10s));
    pcm = plugin.audio(from);
    EXPECT_EQ(dominantHz(pcm.data(), 44100), 440);
    plugin.send(json{{"command", "stop"}});
    EXPECT_TRUE(plugin.nextState("stopped"));
    icecast.stop();
    std::filesystem::remove_all(folder);
}
