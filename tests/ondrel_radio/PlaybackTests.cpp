// Station playback through the built program against a local ICY server and directory: events,
// sound on descriptor 3, titles, transport, reconnection, odd streams and the remembered station.
#include "Harness.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace radio_playback_tests {

using namespace radio::test;

std::string uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

const std::string popular = "stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true";

class RadioPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = tempFolder("playback");
        tone = makeTone(folder, "tone.mp3", 10, 44100, 2, "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0", 4);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    void SetUp() override
    {
        work = tempFolder("case");
        writeFile(work / "routes.json", "{}");
        writeFile(work / "icy.json", "{}");
        directory = std::make_unique<Server>("directory.py", std::vector<std::string>{(work / "routes.json").string(), (work / "requests.log").string()});
        icy = std::make_unique<Server>("icy.py", std::vector<std::string>{(work / "icy.json").string(), (work / "icy.log").string()});
    }
    void TearDown() override
    {
        directory->stop();
        icy->stop();
        std::filesystem::remove_all(work);
    }

    // Mounts on the ICY server, and a directory list "popular" with one station per mount, in order.
    void serve(const std::vector<std::pair<std::string, json>>& mounts, const std::vector<json>& extraStations = {})
    {
        json config = json::object(), stations = json::array();
        int n = 1;
        for (const auto& [mount, stream] : mounts) {
            json s = stream;
            if (!s.contains("file") && !s.contains("text")) s["file"] = tone.string();
            config[mount] = s;
            stations.push_back({{"stationuuid", uuid(n++)}, {"name", "Station" + mount}, {"url_resolved", icy->url(mount)},
                                {"codec", "MP3"}, {"bitrate", 128}, {"country", "Here"}, {"tags", "test"}});
        }
        for (const auto& s : extraStations) stations.push_back(s);
        writeFile(work / "icy.json", config.dump());
        json routes = {{popular, {{"body", stations}}}};
        for (const auto& s : stations) routes["stations/byuuid?uuids=" + std::string(s["stationuuid"])] = {{"body", json::array({s})}};
        writeFile(work / "routes.json", routes.dump());
    }
    std::unique_ptr<Plugin> start(std::map<std::string, std::string> env = {}, std::optional<std::filesystem::path> data = {})
    {
        env["ONDREL_RADIO_DIRECTORY"] = "http://127.0.0.1:" + std::to_string(directory->port()) + "/json/";
        auto plugin = std::make_unique<Plugin>(Plugin::Options{.env = env, .data = data});
        plugin->greeted();
        return plugin;
    }
    size_t connections(const std::string& mount)
    {
        std::string log = readFile(work / "icy.log");
        size_t count = 0;
        for (size_t at = 0; (at = log.find(mount + "\t", at)) != std::string::npos; ++at) ++count;
        return count;
    }

    static inline std::filesystem::path folder, tone;
    std::filesystem::path work;
    std::unique_ptr<Server> directory, icy;
};

TEST_F(RadioPlayback, PlaysTitlesAndObeysTheTransport)
{
    serve({{"/one", {{"metaint", "16000"}, {"titles", {{16000, "Artist A - Song B"}}}, {"rate", 64000}}},
           {"/two", {{"rate", 64000}}}});
    auto data = work / "data";
    auto plugin = start({}, data);
    plugin->send(json{{"command", "open"}, {"id", "popular"}}); // a folder not loaded yet is fetched first
    EXPECT_EQ(plugin->next(), (json{{"event", "status"}, {"text", nullptr}}));
    EXPECT_EQ(plugin->next(), (json{{"event", "track"}, {"track", {{"id", uuid(1)}, {"title", "Station/one"}, {"bitrate", 128}}}}));
    EXPECT_EQ(plugin->next(), (json{{"event", "state"}, {"state", "loading"}, {"position_ms", 0}}));
    auto playing = plugin->next(15s);
    ASSERT_TRUE(playing);
    EXPECT_EQ(*playing, (json{{"event", "state"}, {"state", "playing"}, {"position_ms", 0}}));
    size_t startByte = plugin->audioBytes();
    auto titled = plugin->next("track");
    ASSERT_TRUE(titled);
    EXPECT_EQ((*titled)["track"], (json{{"id", uuid(1)}, {"title", "Song B"}, {"artist", "Artist A"}, {"album", "Station/one"}, {"bitrate", 128}}));
    EXPECT_EQ(connections("/one"), 1u);
    EXPECT_NE(readFile(work / "icy.log").find("/one\t1"), std::string::npos); // Icy-MetaData: 1 was asked

    // One second of sound: 440 Hz at the source's level (a 0.5 sine: -9.03 dBFS).
    ASSERT_TRUE(waitFor([&] { return plugin->audioBytes() > 3 * 352800; }, 10s));
    auto pcm = plugin->audio(2 * 352800);
    EXPECT_EQ(dominantHz(pcm.data(), 44100), 440);
    EXPECT_NEAR(levelDb(pcm.data(), 44100 * 2), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    (void)startByte;

    // The remembered station: written by rename, with the directory's keys.
    json last = json::parse(readFile(data / "last-station.json"));
    EXPECT_EQ(last, (json{{"stationuuid", uuid(1)}, {"name", "Station/one"}, {"url_resolved", icy->url("/one")}, {"country", "Here"},
                          {"tags", "test"}, {"codec", "MP3"}, {"bitrate", 128}, {"hls", false}}));

    // Pause: nothing of the stream after the piece in hand.
    plugin->send(json{{"command", "pause"}});
    auto paused = plugin->nextState("paused");
    ASSERT_TRUE(paused);
    EXPECT_GT((*paused)["position_ms"], 0);
    size_t atPause = plugin->audioBytes();
    plugin->send(json{{"command", "pause"}}); // no stream: nothing
    plugin->send(json{{"command", "play"}});
    EXPECT_EQ(plugin->nextState("loading")->at("state"), "loading");
    EXPECT_LE(plugin->audioBytes(), atPause + 65536);
    EXPECT_TRUE(plugin->nextState("playing", 15s));

    // next and previous move within the list, without wrapping. The station left behind may still
    // name its title once (its stream's metadata can come in just before the command is read).
    auto trackAfter = [&](const std::string& leftId) {
        auto track = plugin->next("track");
        if (track && (*track)["track"]["id"] == leftId) track = plugin->next("track");
        return track;
    };
    plugin->send(json{{"command", "next"}});
    auto second = trackAfter(uuid(1));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["track"]["id"], uuid(2));
    plugin->send(json{{"command", "next"}});
    plugin->send(json{{"command", "previous"}});
    auto back = trackAfter(uuid(2));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["track"]["id"], uuid(1));
    plugin->send(json{{"command", "stop"}});
    EXPECT_TRUE(plugin->nextState("stopped"));

    // A restarted plugin plays the remembered station on "play"; "next" then does nothing.
    plugin.reset();
    auto again = start({}, data);
    again->send(json{{"command", "play"}});
    auto resumed = again->next("track");
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["track"]["id"], uuid(1));
    again->send(json{{"command", "next"}});
    again->send(json{{"command", "stop"}});
    auto stopped = again->nextState("stopped");
    ASSERT_TRUE(stopped);
    for (const auto& e : again->skipped) EXPECT_NE(e["event"], "track") << e;

    // A garbage file: nothing to play, and the cause in the log.
    again.reset();
    writeFile(data / "last-station.json", "{garbage");
    auto third = start({}, data);
    third->send(json{{"command", "play"}});
    EXPECT_EQ(third->next(), (json{{"event", "status"}, {"text", "Pick a station in the Library window"}}));
    EXPECT_TRUE(third->logHas("reading " + (data / "last-station.json").string() + ": ")) << third->log();
}

TEST_F(RadioPlayback, GivesUpAfterThreeReconnections)
{
    serve({{"/missing-mount-placeholder", json::object()}});
    // The station's address names a mount the server does not have: every attempt gets 404.
    json routes = json::parse(readFile(work / "routes.json"));
    routes[popular]["body"][0]["url_resolved"] = icy->url("/gone");
    writeFile(work / "routes.json", routes.dump());
    auto plugin = start();
    plugin->send(json{{"command", "open"}, {"id", "popular"}});
    auto stopped = plugin->nextState("stopped", 15s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(plugin->next(), (json{{"event", "status"}, {"text", "Can't play Station/missing-mount-placeholder"}}));
    EXPECT_EQ(connections("/gone"), 4u); // the first attempt and three reconnections
    EXPECT_TRUE(plugin->logHas("Station/missing-mount-placeholder: the server answered 404"));

    // After giving up, "play" starts again.
    plugin->send(json{{"command", "play"}});
    EXPECT_TRUE(plugin->nextState("loading"));
    EXPECT_TRUE(waitFor([&] { return connections("/gone") >= 5; }, 5s));
    // "pause" during the wait before a reconnection: no reconnection follows.
    ASSERT_TRUE(plugin->logHas("answered 404\n", 5s));
    plugin->send(json{{"command", "pause"}});
    EXPECT_TRUE(plugin->nextState("paused"));
    // Watched past the reconnection's delay (1 s after the 404): none comes.
    size_t seen = connections("/gone");
    EXPECT_FALSE(waitFor([&] { return connections("/gone") != seen; }, 1500ms)) << connections("/gone") << " after " << seen;
}

TEST_F(RadioPlayback, OddAndBadStreams)
{
    struct Case { std::string mount; json stream; std::string log; bool plays; };
    std::vector<Case> cases = {
        {"/icy", {{"status", "ICY 200 OK"}, {"metaint", "8192"}}, "", true},
        {"/plus", {{"metaint", "+16000"}, {"titles", {{16000, {{"latin1", "Caf\u00e9"}}}}}, {"big", true}}, "", true},
        {"/zero", {{"metaint", "0"}}, "", true},
        {"/neg", {{"metaint", "-5"}}, "", true},
        {"/huge", {{"metaint", "99999999999999999999"}}, "", true},
        {"/suffix", {{"metaint", "16000x"}}, "", true},
        {"/text", {{"text", "<html><body>Not a stream</body></html>\n"}, {"type", "text/html"}}, "no sound in the stream", false},
        {"/cut", {{"close_after", 3000}}, "the station stopped sending", false},
        {"/silent", {{"mode", "silent"}}, "the request timed out", false},
    };
    std::vector<std::pair<std::string, json>> mounts;
    for (const auto& c : cases) mounts.emplace_back(c.mount, c.stream);
    serve(mounts);
    auto plugin = start({{"ONDREL_RADIO_STREAM_TIMEOUT", "1"}});
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        plugin->send(json{{"command", "open"}, {"tracks", {uuid(n)}}, {"start", uuid(n)}});
        ++n;
        if (n == 2) plugin->send(json{{"command", "browse"}, {"id", "popular"}}); // fills the station cache
        if (c.plays) {
            ASSERT_TRUE(plugin->nextState("playing", 15s));
            if (c.mount == "/plus") {
                auto t = plugin->next("track", 10s);
                ASSERT_TRUE(t);
                EXPECT_EQ((*t)["track"]["title"], "Caf\u00e9");
            }
        } else {
            EXPECT_TRUE(plugin->logHas("Station" + c.mount + ": " + c.log, 15s));
            // The first reconnection follows.
            EXPECT_TRUE(waitFor([&] { return connections(c.mount) >= 2; }, 5s));
        }
        plugin->send(json{{"command", "stop"}});
        ASSERT_TRUE(plugin->nextState("stopped"));
    }
}

TEST_F(RadioPlayback, OnlyHttpAddressesAreFetched)
{
    std::string fifo = (work / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto fifoStaysClosed = [&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        return fd < 0 && errno == ENXIO;
    };
    json fileStation = {{"stationuuid", uuid(50)}, {"name", "File"}, {"url_resolved", "file://" + fifo}, {"codec", "MP3"}};
    json oddId = {{"stationuuid", "../x?y"}, {"name", "Odd"}, {"url_resolved", icy->url("/redirect")}, {"codec", "MP3"}};
    serve({}, {oddId});
    json config = {{"/redirect", {{"location", "file://" + fifo}}}};
    writeFile(work / "icy.json", config.dump());
    json routes = json::parse(readFile(work / "routes.json"));
    routes["stations/byuuid?uuids=" + uuid(50)] = {{"body", json::array({fileStation})}};
    writeFile(work / "routes.json", routes.dump());

    auto plugin = start();
    // A station fetched by id is not filtered by the directory client; the stream player refuses it.
    plugin->send(json{{"command", "open"}, {"id", uuid(50)}});
    EXPECT_TRUE(plugin->logHas("File: the server answered 0"));
    EXPECT_TRUE(fifoStaysClosed());
    plugin->send(json{{"command", "stop"}});
    ASSERT_TRUE(plugin->nextState("stopped"));

    // A redirect to a file address is not followed; the click count sends the id as one segment.
    plugin->send(json{{"command", "browse"}, {"id", "popular"}});
    ASSERT_TRUE(plugin->next("items"));
    plugin->send(json{{"command", "open"}, {"tracks", {"../x?y"}}, {"start", "../x?y"}});
    EXPECT_TRUE(plugin->logHas("Odd: "));
    EXPECT_TRUE(fifoStaysClosed());
    EXPECT_EQ(plugin->log().find("Odd: the server answered"), std::string::npos) << plugin->log();
    EXPECT_TRUE(waitFor([&] { return readFile(work / "requests.log").find("GET /json/url/..%2Fx%3Fy HTTP/1.1") != std::string::npos; }, 5s));
}

TEST_F(RadioPlayback, EndsWhilePlaying)
{
    serve({{"/one", {{"rate", 64000}}}});
    // The audio pipe closed while playing: status 0.
    {
        auto plugin = start();
        plugin->send(json{{"command", "open"}, {"id", "popular"}});
        ASSERT_TRUE(plugin->nextState("playing", 15s));
        plugin->closeAudio();
        auto status = plugin->process().wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    // No descriptor 3: plays as usual; then the command pipe closes while it plays.
    {
        auto plugin = std::make_unique<Plugin>(Plugin::Options{
            .env = {{"ONDREL_RADIO_DIRECTORY", "http://127.0.0.1:" + std::to_string(directory->port()) + "/json/"}}, .audio = false});
        plugin->greeted();
        plugin->send(json{{"command", "open"}, {"id", "popular"}});
        ASSERT_TRUE(plugin->nextState("playing", 15s));
        while (plugin->next(300ms)) {
        }
        plugin->closeCommands();
        auto status = plugin->process().wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_FALSE(plugin->next(200ms));
    }
}

TEST_F(RadioPlayback, AacByItsTypeAndATitleWaitsForTheSoundBeforeIt)
{
    auto aac = makeTone(folder, "tone48.aac", 10, 48000, 2, "-c:a aac -b:a 128k -f adts");
    ASSERT_FALSE(aac.empty());
    // The title of /late follows 4 s of sound (64000 bytes at 128 kbit/s), served at twice real time.
    serve({{"/aac", {{"file", aac.string()}, {"type", "audio/aacp"}, {"rate", 64000}}},
           {"/late", {{"metaint", "16000"}, {"titles", {{64000, "Artist A - Song B"}}}, {"rate", 32000}}}});
    auto plugin = start();
    plugin->send(json{{"command", "open"}, {"id", "popular"}});
    ASSERT_TRUE(plugin->nextState("playing", 15s));
    // Told apart by its content type alone: 48 kHz AAC comes out at 44.1 kHz and 440 Hz.
    ASSERT_TRUE(waitFor([&] { return plugin->audioBytes() > 3 * 352800; }, 10s));
    auto pcm = plugin->audio(352800);
    EXPECT_EQ(dominantHz(pcm.data(), 44100), 440);

    // While descriptor 3 is not read, the title waits behind the sound queued before it.
    plugin->pauseReading(true);
    const size_t atPause = plugin->audioBytes();
    plugin->send(json{{"command", "next"}});
    auto station = plugin->next("track");
    ASSERT_TRUE(station);
    EXPECT_EQ((*station)["track"], (json{{"id", uuid(2)}, {"title", "Station/late"}, {"bitrate", 128}}));
    ASSERT_TRUE(waitFor([&] { return connections("/late") == 1; }, 5s));
    EXPECT_FALSE(plugin->next("track", 3500ms)); // the server sent the title after 2 s
    plugin->pauseReading(false);
    auto titled = plugin->next("track", 10s);
    ASSERT_TRUE(titled);
    EXPECT_EQ((*titled)["track"]["title"], "Song B");
    // What was read by then, with what the pipe still held (64 KiB, of either station), covers
    // the 4 s before the title, up to the decoder's start.
    EXPECT_GE(double(plugin->audioBytes() - atPause) + 2 * 65536, 3.9 * 352800);
}

} // namespace radio_playback_tests
