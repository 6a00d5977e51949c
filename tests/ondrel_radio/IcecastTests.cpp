// Station playback from a real icecast2 on loopback, started by the test with a configuration of
// its own (never the system service), fed by ffmpeg sources: an MP3 mount and a 48 kHz AAC mount,
// titles set through icecast's admin request, and the server killed and started again.
#include "Harness.h"

#include <array>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace radio::test;

namespace {

int freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

// One icecast2 with its sources. As root it drops to nobody/nogroup (it refuses to run as root), so
// its log folder is one that they may write.
class Icecast {
public:
    explicit Icecast(const std::filesystem::path& folder) : folder_(folder), port_(freePort())
    {
        logs_ = tempFolder("icecast-logs");
        ::chmod(logs_.c_str(), 0777);
        std::string owner;
        if (::geteuid() == 0)
            owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        writeFile(folder_ / "icecast.xml",
                  "<icecast><limits><sources>4</sources></limits>"
                  "<authentication><source-password>source-pw</source-password>"
                  "<admin-user>admin</admin-user><admin-password>admin-pw</admin-password></authentication>"
                  "<hostname>127.0.0.1</hostname>"
                  "<listen-socket><port>" + std::to_string(port_) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                  "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs_.string() + "</logdir>"
                  "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                  "<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>2</loglevel></logging>"
                  "<security><chroot>0</chroot>" + owner + "</security></icecast>");
    }
    ~Icecast()
    {
        stop();
        std::filesystem::remove_all(logs_);
    }

    // Starts the server and one source per mount (file, content type, ffmpeg's output format);
    // true once every mount is listed by the server.
    bool start(const std::vector<std::array<std::string, 4>>& mounts)
    {
        server_ = std::make_unique<Child>();
        server_->spawn({"icecast2", "-c", (folder_ / "icecast.xml").string()}, {}, [] {});
        for (const auto& [mount, file, type, format] : mounts) {
            auto source = std::make_unique<Child>();
            source->spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", file, "-c", "copy",
                           "-content_type", type, "-f", format,
                           "icecast://source:source-pw@127.0.0.1:" + std::to_string(port_) + mount},
                          {}, [] {});
            sources_.push_back(std::move(source));
        }
        return waitFor([&] {
            std::string status = fetch("/status-json.xsl");
            for (const auto& m : mounts)
                if (status.find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port_) + m[0] + "\"") == std::string::npos)
                    return false;
            return true;
        }, 10s);
    }
    void stop()
    {
        sources_.clear();
        server_.reset();
    }
    bool setTitle(const std::string& mount, const std::string& title)
    {
        return run("curl -sf -o /dev/null -u admin:admin-pw 'http://127.0.0.1:" + std::to_string(port_) +
                   "/admin/metadata?mount=" + mount + "&mode=updinfo&song=" + title + "'");
    }
    std::string url(const std::string& mount) const { return "http://127.0.0.1:" + std::to_string(port_) + mount; }

private:
    std::string fetch(const std::string& path)
    {
        auto out = folder_ / "fetched";
        std::filesystem::remove(out);
        run("curl -sf -o '" + out.string() + "' 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
        return readFile(out);
    }

    std::filesystem::path folder_, logs_;
    int port_;
    std::unique_ptr<Child> server_;
    std::vector<std::unique_ptr<Child>> sources_;
};

} // namespace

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
