// The built ondrel_spotify as a child process, driven the way the player's plugin host drives it:
// commands on descriptor 0, event lines on 1, the log in a file on 2, sound on 3. The Spotify
// service is the loopback set (access point, dealer, web services, accounts, CDN) named by the service
// file; the browser of the login is a stand-in that follows the URL with curl.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "OndrelTestPaths.h"
#include "ondrel_spotify/src/main/StartUp.h"
#include "orvex/core/src/dealer/Dealer.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/ProtoWire.h"
#include "support/PluginProcess.h"

namespace program_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvex::test::LoopbackSpotify;

fs::path temp_folder() {
    char pattern[] = "/tmp/ondrel-spotify-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    return pattern;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The built plugin program with the host's four descriptors, through the shared plugin harness.
class Program : public ondrel::testing::PluginProcess {
public:
    struct Options {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool events = true;  // descriptor 1 open
        bool audio = true;   // descriptor 3 open
    };
    explicit Program(const Options& o) : PluginProcess({ONDREL_SPOTIFY_PROGRAM, o.args, o.env, o.events, o.audio}) {}
};

const std::string hello_line =
    R"({"channels":2,"event":"hello","features":["browse","like","lyrics","queue","search"],"protocol":1,"sample_rate":44100})";
const std::string ready = R"({"event":"status","text":"Press Play, or pick \"Ondrel\" in Spotify"})";

TEST(SpotifyProgram, AnUnusableDataFolderGivesTheHelloAndOneError) {
    const fs::path folder = temp_folder();
    std::ofstream(folder / "file") << "x";
    Program program({.args = {"--data", (folder / "file" / "data").string(), "--cache", (folder / "cache").string()}});
    EXPECT_EQ(program.nextLine(), hello_line);
    const auto error = program.nextLine();
    ASSERT_TRUE(error);
    const json event = json::parse(*error);
    EXPECT_EQ(event["event"], "error");
    EXPECT_EQ(event.size(), 2u);
    EXPECT_NE(event["message"].get<std::string>().find(" { "), std::string::npos) << *error;
    EXPECT_FALSE(program.nextLine(2s));  // nothing more: the pipe ends
    const auto status = program.wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(program.log().find(event["message"].get<std::string>()), std::string::npos);
    fs::remove_all(folder);
}

TEST(SpotifyProgram, WithoutItsEventDescriptorItCannotStart) {
    Program program({.events = false});
    const auto status = program.wait(5s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_NE(program.log().find("can't duplicate stdout"), std::string::npos) << program.log();
}

// The device state PUTs that the service received, by field number.
struct DeviceState {
    std::string name;
    std::uint64_t type = 0, volume = 0;
};
std::optional<DeviceState> last_device_state(const LoopbackSpotify& spotify) {
    const auto puts = spotify.state_puts();
    if (puts.empty()) return std::nullopt;
    const std::string info = orvex::test::bytes_at(puts.back().body, {2, 1});
    return DeviceState{orvex::test::bytes_at(info, {3}), orvex::test::varint_at(info, {}, 7), orvex::test::varint_at(info, {}, 2)};
}

std::string fixture_bytes(const std::string& name) {
    return slurp(fs::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / name);
}

TEST(SpotifyProgram, StoredLoginReadyDeviceAndSoundOfARemotePlay) {
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d");
    const std::string track = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    spotify.add_track(track, 2, std::string(20, '\x41'), 1500, fixture_bytes("half-a.catalogue.ogg"));
    const std::string album = "spotify:album:1a7ZsNTPcnXSMeIM3vfyfB";
    json page;
    page["tracks"] = json::array();
    page["tracks"].push_back(json{{"uri", track}, {"uid", "u1"}});
    json context;
    context["uri"] = album;
    context["pages"] = json::array();
    context["pages"].push_back(page);
    spotify.set_context(album, context.dump());
    const fs::path folder = temp_folder();
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");

    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}, {"ONDREL_SPOTIFY_LOG", "trace"}}});
    EXPECT_EQ(program.nextLine(), hello_line);
    // With stored credentials the ready text is the first status.
    EXPECT_EQ(program.nextLine(30s), ready) << program.log();
    const auto credentials_before = fs::last_write_time(folder / "data" / "credentials.json");

    // The device announces itself once the dealer names its connection: "Ondrel", type 1, full volume.
    ASSERT_TRUE(orvex::test::eventually([&] { return spotify.dealer.count() == 1; }, 20s)) << program.log();
    ASSERT_TRUE(spotify.on_dealer([](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
    }));
    ASSERT_TRUE(orvex::test::eventually([&] { return last_device_state(spotify).has_value(); }, 10s));
    const DeviceState device = *last_device_state(spotify);
    EXPECT_EQ(device.name, "Ondrel");
    EXPECT_EQ(device.type, 1u);
    EXPECT_EQ(device.volume, 65535u);

    // Another app plays an album on "Ondrel": its sound comes out of descriptor 3.
    std::optional<orvex::test::DealerFake::Frame> reply;
    ASSERT_TRUE(spotify.on_dealer([&](orvex::test::DealerFake::Peer& p) {
        const json body{{"message_id", 3},
                        {"sent_by_device_id", "phone"},
                        {"command",
                         {{"endpoint", "play"},
                          {"context", {{"uri", album}}},
                          {"play_origin", json::object()},
                          {"options", json::object()},
                          {"logging_params", json::object()}}}};
        p.text(LoopbackSpotify::dealer_request("k-1", body));
        reply = p.read();
    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, R"({"key":"k-1","payload":{"success":true},"type":"reply"})");
    ASSERT_TRUE(orvex::test::eventually([&] { return program.audio().size() > 44100; }, 20s)) << program.log();
    float peak = 0;
    for (float s : program.audio()) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f);
    // The 320 kbit/s file was asked for; normalisation is off and not logged.
    const auto resolves = spotify.requests("/storage-resolve/files/audio/interactive/");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_NE(resolves[0].target.find("4141414141"), std::string::npos) << resolves[0].target;
    EXPECT_EQ(program.log().find("Normalisation Type"), std::string::npos);

    // The end of the input shuts the device down (its last state reaches the service) and the process ends with 0.
    spotify.finish_dealer();
    const auto deletes_before = spotify.requests("/connect-state/v1/devices/").size();
    program.closeCommands();
    const auto status = program.wait(4s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    bool deleted = false;
    const auto seen = spotify.requests("/connect-state/v1/devices/");
    for (std::size_t i = deletes_before; i < seen.size(); ++i) deleted |= seen[i].method == "DELETE";
    EXPECT_TRUE(deleted);
    EXPECT_EQ(fs::last_write_time(folder / "data" / "credentials.json"), credentials_before);

    // No secret in the log (every target at trace) or in an event line.
    const std::string log = program.log();
    for (const std::string& secret : {LoopbackSpotify::login_token, LoopbackSpotify::client_token, std::string("CgsMDQ=="),
                                     std::string("0a0b0c0d")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        for (const auto& line : program.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
    fs::remove_all(folder);
}

// How many times `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

// A loopback port where nothing listens.
unsigned short closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// Connections with stored credentials that do not come about, as a table of access-point scripts.
TEST(SpotifyProgram, RefusedStoredLoginsABusyPoolAndAClosedAccessPoint) {
    struct Row {
        std::string name;
        std::vector<json> scripts;  // one per access-point connection
        bool closed;                // the resolver names a port where nothing listens
        bool file_kept;
        std::string message_start;
        std::size_t attempts, told, retried;  // "Connecting to AP", "Instructed to try...", "Try another..."
    };
    const Row rows[] = {
        // Wrong credentials: one attempt, the file deleted, no account, then the error.
        {"bad credentials", {json{{"answer", "failure"}, {"code", 12}}}, false, false,
         "Spotify turned down the saved login (Permission denied { ", 1, 0, 0},
        // Six "try another access point": the connection's own error; the saved login stays.
        {"busy pool", std::vector<json>(6, json{{"answer", "failure"}, {"code", 2}}), false, true, "Permission denied { ", 6, 5, 0},
        // Nothing listens where the resolver points: six attempts, the connection's own error, the
        // saved login stays.
        {"closed port", {}, true, true, "Service unavailable { ", 6, 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackSpotify spotify;
        for (const auto& script : row.scripts) spotify.access_point.expect(script);
        if (row.closed) spotify.set_access_points({"127.0.0.1:" + std::to_string(closed_port())});
        const fs::path folder = temp_folder();
        fs::create_directories(folder / "data");
        std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
        spotify.write_service_file(folder / "service.json");
        Program program({.args = {"--data", (folder / "data").string()},
                         .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}}});
        EXPECT_EQ(program.nextLine(), hello_line);
        auto line = program.nextLine(60s);
        ASSERT_TRUE(line) << program.log();
        if (!row.file_kept) {
            EXPECT_EQ(*line, R"({"event":"account","name":null})");
            line = program.nextLine(10s);
            ASSERT_TRUE(line);
        }
        const json error = json::parse(*line);
        EXPECT_EQ(error["event"], "error");
        EXPECT_EQ(error.size(), 2u);
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(row.message_start)) << *line;
        const auto status = program.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        EXPECT_EQ(fs::exists(folder / "data" / "credentials.json"), row.file_kept);
        const std::string log = program.log();
        EXPECT_EQ(occurrences(log, "Connecting to AP "), row.attempts) << log;
        EXPECT_EQ(occurrences(log, "Instructed to try another access point..."), row.told);
        EXPECT_EQ(occurrences(log, "Try another access point..."), row.retried);
        EXPECT_EQ(occurrences(log, "Tried too many access points"), row.attempts == 6 ? 1u : 0u);
        // However many access points the login tries, it asks the resolver once.
        EXPECT_EQ(spotify.requests("/?type=").size(), 1u);
        // The error event's text is the last line at level Error.
        EXPECT_NE(log.find(error["message"].get<std::string>()), std::string::npos);
        for (std::size_t i = 0; i < row.scripts.size(); ++i) (void)spotify.access_point.report();
        fs::remove_all(folder);
    }
}

// The access point drops the session after the device got ready: the device's task ends, the host
// hears "Spotify Connect ended" and the plugin ends with status 1.
TEST(SpotifyProgram, ADroppedSessionEndsThePlugin) {
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d");
    const fs::path folder = temp_folder();
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");
    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}}});
    EXPECT_EQ(program.nextLine(), hello_line);
    EXPECT_EQ(program.nextLine(30s), ready) << program.log();
    ASSERT_TRUE(orvex::test::eventually([&] { return spotify.dealer.count() == 1; }, 20s)) << program.log();
    ASSERT_TRUE(spotify.on_dealer([](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
    }));
    ASSERT_TRUE(orvex::test::eventually([&] { return !spotify.state_puts().empty(); }, 20s)) << program.log();

    spotify.finish_dealer();  // the dealer answers the device's goodbye from now on
    spotify.access_point.drop_sessions();
    const auto ended = program.nextWhere([](const json& e) { return e["event"] == "error"; }, 30s);
    ASSERT_TRUE(ended) << program.log();
    EXPECT_EQ(*ended, (json{{"event", "error"}, {"message", "Spotify Connect ended"}}));
    const auto status = program.wait(10s);
    ASSERT_TRUE(status) << program.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(spotify.access_point.report()["dropped"], true);
    fs::remove_all(folder);
}

// A listening socket on 127.0.0.1 that never accepts: a peer takes the TCP connection (the kernel
// completes it) and never says a word. Its port; the socket is closed with `fd`.
unsigned short silent_listener(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// The dealer endpoint takes the TCP connection and never answers the TLS handshake: after the
// dealer's connection limit the device's task ends as for any dealer failure, the host hears
// "Spotify Connect ended" and the plugin ends with status 1.
TEST(SpotifyProgram, ADealerSilentInTlsEndsThePluginAtTheConnectionLimit) {
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d");
    int silent = -1;
    spotify.set_dealers({"127.0.0.1:" + std::to_string(silent_listener(silent))});
    const fs::path folder = temp_folder();
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");
    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}}});
    EXPECT_EQ(program.nextLine(), hello_line);
    EXPECT_EQ(program.nextLine(30s), ready) << program.log();
    const auto readied = std::chrono::steady_clock::now();
    const auto ended = program.nextWhere([](const json& e) { return e["event"] == "error"; },
                                         orvex::core::dealer_connect_limit + 15s);
    ASSERT_TRUE(ended) << program.log();
    EXPECT_EQ(*ended, (json{{"event", "error"}, {"message", "Spotify Connect ended"}}));
    EXPECT_GE(std::chrono::steady_clock::now() - readied, orvex::core::dealer_connect_limit - 2s);
    const auto status = program.wait(10s);
    ASSERT_TRUE(status) << program.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(program.log().find("dealer connection not established within 30 seconds"), std::string::npos)
        << program.log();
    ::close(silent);
    fs::remove_all(folder);
}

// The resolver answers 24 MB of entries (a usable access point first): the plugin reads no more
// than its small answer limit, refuses the answer, asks the resolver once for the whole login and
// stays small in memory. The fallback access points here lead nowhere, so the login fails.
TEST(SpotifyProgram, AHugeResolverAnswerIsRefusedOnceAndCostsLittleMemory) {
    LoopbackSpotify spotify;
    std::string body = R"({"accesspoint":["127.0.0.1:)" + std::to_string(spotify.access_point.port) + '"';
    const std::string filler = R"(,"127.0.0.1:1")";
    body.reserve(24'000'000 + 200);
    while (body.size() < 24'000'000) body += filler;
    body += R"(],"dealer":["localhost:)" + std::to_string(spotify.dealer.port) + R"("],"spclient":["localhost:)" +
            std::to_string(spotify.service.port) + R"("]})";
    spotify.set_resolver_body(std::move(body));
    const fs::path folder = temp_folder();
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");
    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}}});
    EXPECT_EQ(program.nextLine(), hello_line);
    const auto ended = program.nextWhere([](const json& e) { return e["event"] == "error"; }, 60s);
    ASSERT_TRUE(ended) << program.log();
    const auto status = program.wait(10s);
    ASSERT_TRUE(status) << program.log();
    const std::string log = program.log();
    EXPECT_NE(log.find("Resolve access points error: Unknown error { response body exceeds the limit of 1048576 bytes }"), std::string::npos)
        << log;
    EXPECT_EQ(occurrences(log, "Connecting to AP "), 6u) << log;
    EXPECT_EQ(spotify.requests("/?type=").size(), 1u);
    // The plugin's whole peak, run time and libraries included, is a small fraction of what
    // holding the answer's entries took.
    const auto peak = program.process().peakResidentKiB();
    ASSERT_TRUE(peak);
    EXPECT_LT(*peak, 150 * 1024) << *peak << " KiB";
    fs::remove_all(folder);
}

// Started without descriptor 3, and answered "try another access point" five times before a
// welcome: the device still gets ready, and the log tells each refusal. The saved login stays.
TEST(SpotifyProgram, WithoutSoundDescriptorAndABusyPoolItStillGetsReady) {
    LoopbackSpotify spotify;
    for (int i = 0; i < 5; ++i) spotify.access_point.expect({{"answer", "failure"}, {"code", 2}});
    spotify.welcome("alice", "0a0b0c0d");
    const fs::path folder = temp_folder();
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");
    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}},
                     .audio = false});
    EXPECT_EQ(program.nextLine(), hello_line);
    EXPECT_EQ(program.nextLine(60s), ready) << program.log();
    std::size_t told = 0;
    const std::string log = program.log();
    for (auto at = log.find("Instructed to try another access point..."); at != std::string::npos;
         at = log.find("Instructed to try another access point...", at + 1))
        ++told;
    EXPECT_EQ(told, 5u) << log;
    spotify.finish_dealer();
    program.closeCommands();
    const auto status = program.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(fs::exists(folder / "data" / "credentials.json"));
    for (int i = 0; i < 6; ++i) (void)spotify.access_point.report();
    fs::remove_all(folder);
}

// The browser that the plugin opens for its login: a program named xdg-open, first on PATH, that
// notes the URL it was given, waits until the test lets it go (or the plugin is gone), then follows the URL with curl
// (through the accounts service's redirect to the plugin's listener) and keeps the page it got.
class StandInBrowser {
public:
    StandInBrowser(const fs::path& folder, const fs::path& ca_file) : dir_(folder / "browser") {
        fs::create_directories(dir_ / "bin");
        const fs::path program = dir_ / "bin" / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\n"
                               << "printf '%s' \"$1\" > '" << (dir_ / "url.part").string() << "'\n"
                               << "mv '" << (dir_ / "url.part").string() << "' '" << (dir_ / "url").string() << "'\n"
                               << "i=0\n"
                               << "while [ ! -e '" << (dir_ / "go").string()
                               << "' ] && kill -0 \"$PPID\" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                               << "[ -e '" << (dir_ / "go").string() << "' ] || exit 0\n"
                               << "curl -s -L --max-time 30 --cacert '" << ca_file.string() << "' -o '"
                               << (dir_ / "page.part").string() << "' \"$1\"\n"
                               << "mv '" << (dir_ / "page.part").string() << "' '" << (dir_ / "page").string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    std::string path() const { return (dir_ / "bin").string() + ":" + std::getenv("PATH"); }
    bool opened() const { return fs::exists(dir_ / "url"); }
    std::string url() const { return slurp(dir_ / "url"); }
    void let_go() const { std::ofstream(dir_ / "go") << "go"; }
    std::optional<std::string> page() const {
        if (!fs::exists(dir_ / "page")) return std::nullopt;
        return slurp(dir_ / "page");
    }
    void forget() const {
        for (const char* name : {"url", "go", "page"}) fs::remove(dir_ / name);
    }

private:
    fs::path dir_;
};

std::string hex_byte(unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    return {digits[c >> 4], digits[c & 15]};
}

const std::string log_in_status = R"({"event":"status","text":"Log in to Spotify in your browser"})";

// The SpotifyBrowserLogin cases bind 127.0.0.1:8898, the login's redirect address: ctest runs them
// one at a time (resource lock "spotify-login-port").
TEST(SpotifyBrowserLogin, FirstStartThenStoredLogin) {
    LoopbackSpotify spotify;
    const fs::path folder = temp_folder();
    spotify.write_service_file(folder / "service.json");
    StandInBrowser browser(folder, spotify.ca.ca_file());
    const fs::path data = folder / "new" / "data";  // does not exist yet
    const std::map<std::string, std::string> env{{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()},
                                                 {"ONDREL_SPOTIFY_LOG", "trace"},
                                                 {"PATH", browser.path()}};
    std::vector<std::string> logs, lines;
    const auto keep = [&](Program& program) {
        logs.push_back(program.log());
        lines.insert(lines.end(), program.lines().begin(), program.lines().end());
    };

    {
        SCOPED_TRACE("first start: the browser login");
        // The token login, then the login again with the reusable credentials it granted.
        spotify.welcome("alice", "0a0b0c0d");
        spotify.welcome("alice", "0a0b0c0d");
        Program program({.args = {"--data", data.string()}, .env = env});
        EXPECT_EQ(program.nextLine(), hello_line);
        EXPECT_EQ(program.nextLine(30s), log_in_status) << program.log();
        ASSERT_TRUE(orvex::test::eventually([&] { return browser.opened(); }, 20s)) << program.log();
        const std::string url = browser.url();
        EXPECT_TRUE(url.starts_with("https://localhost:" + std::to_string(spotify.service.port) + "/authorize?")) << url;
        const auto query = LoopbackSpotify::query_of(url);
        EXPECT_EQ(query.at("client_id"), orvex::core::SessionConfig::default_config().client_id);
        EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:8898/login");
        EXPECT_EQ(query.at("scope"), "streaming");
        EXPECT_EQ(query.at("code_challenge_method"), "S256");
        EXPECT_EQ(query.at("code_challenge").size(), 43u);
        EXPECT_FALSE(query.at("state").empty());

        // A command sent while the browser holds the login is carried out once the device is ready.
        program.send(R"({"command":"queue","id":"spotify:track:4uLU6hMCjMI75M1A2tKUQC"})");
        browser.let_go();
        EXPECT_EQ(program.nextLine(30s), R"({"event":"status","text":"Connecting to Spotify..."})") << program.log();
        EXPECT_EQ(program.nextLine(30s), ready) << program.log();
        // (The background tasks' events, the account name among them, may come first.)
        EXPECT_EQ(program.nextWhere([](const json& e) { return e["event"] == "status"; }, 10s),
                  (json{{"event", "status"}, {"text", "Nothing is playing in Spotify to queue after"}}));
        ASSERT_TRUE(orvex::test::eventually([&] { return browser.page().has_value(); }, 20s));
        EXPECT_EQ(*browser.page(), ondrel_spotify::login_page_text(ONDREL_SPOTIFY_WEB_DOMAIN));
        EXPECT_NE(program.log().find("Browse to: "), std::string::npos);

        // The reusable credentials that the access point granted are kept, readable by the user alone.
        const fs::path stored = data / "credentials.json";
        ASSERT_TRUE(fs::exists(stored));
        EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        const json credentials = json::parse(slurp(stored));
        EXPECT_EQ(credentials["username"], "alice");
        EXPECT_EQ(credentials["auth_type"], 1);
        EXPECT_EQ(credentials["auth_data"], "CgsMDQ==");

        spotify.finish_dealer();
        program.closeCommands();
        const auto status = program.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const json token_login = spotify.access_point.report()["login"];
        EXPECT_EQ(token_login["auth_type"], 3);  // AUTHENTICATION_SPOTIFY_TOKEN
        std::string token_hex;
        for (unsigned char c : LoopbackSpotify::browser_token) token_hex += hex_byte(c);
        EXPECT_EQ(token_login["auth_data"], token_hex);
        const json stored_login = spotify.access_point.report()["login"];
        EXPECT_EQ(stored_login["auth_type"], 1);  // AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS
        EXPECT_EQ(stored_login["auth_data"], "0a0b0c0d");
        keep(program);
    }
    {
        SCOPED_TRACE("second start: the stored login, no browser");
        browser.forget();
        spotify.welcome("alice", "0a0b0c0d");
        const fs::path stored = data / "credentials.json";
        struct stat before {};
        ASSERT_EQ(::stat(stored.c_str(), &before), 0);
        Program program({.args = {"--data", data.string()}, .env = env});
        EXPECT_EQ(program.nextLine(), hello_line);
        EXPECT_EQ(program.nextLine(30s), ready) << program.log();
        spotify.finish_dealer();
        program.closeCommands();
        const auto status = program.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_FALSE(browser.opened());
        struct stat after {};
        ASSERT_EQ(::stat(stored.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        const json login = spotify.access_point.report()["login"];
        EXPECT_EQ(login["auth_type"], 1);  // the stored credentials
        EXPECT_EQ(login["auth_data"], "0a0b0c0d");
        keep(program);
    }
    {
        SCOPED_TRACE("the end of the input while the browser login waits");
        browser.forget();
        Program program({.args = {"--data", (folder / "other").string()}, .env = env});
        EXPECT_EQ(program.nextLine(), hello_line);
        EXPECT_EQ(program.nextLine(30s), log_in_status) << program.log();
        ASSERT_TRUE(orvex::test::eventually([&] { return browser.opened(); }, 20s));
        const auto closed = std::chrono::steady_clock::now();
        program.closeCommands();
        const auto status = program.wait(20s);
        const auto took = std::chrono::steady_clock::now() - closed;
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        // The reader thread's 2 s after the end of its input; the upper bound leaves room for a loaded machine.
        EXPECT_GE(took, 1500ms);
        EXPECT_LE(took, 8s);
        keep(program);
    }
    {
        SCOPED_TRACE("the redirect address taken");
        browser.forget();
        const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(taken, 0);
        const int on = 1;
        ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8898);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(taken, 1), 0);
        Program program({.args = {"--data", (folder / "third").string()}, .env = env});
        EXPECT_EQ(program.nextLine(), hello_line);
        EXPECT_EQ(program.nextLine(30s), log_in_status) << program.log();
        const auto line = program.nextLine(30s);
        ASSERT_TRUE(line) << program.log();
        const json error = json::parse(*line);
        EXPECT_EQ(error["event"], "error");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("Failed to bind server to 127.0.0.1:8898 (")) << *line;
        const auto status = program.wait(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        ::close(taken);
        keep(program);
    }

    // No secret of the login in any log (every target at trace) or event line.
    for (const std::string& secret : {LoopbackSpotify::browser_token, LoopbackSpotify::authorization_code,
                                     LoopbackSpotify::login_token, LoopbackSpotify::client_token, std::string("CgsMDQ=="),
                                     std::string("0a0b0c0d")}) {
        for (const auto& log : logs) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
    fs::remove_all(folder);
}

// The browser login's token refused by the access point: one attempt, no file deleted (an
// unreadable "credentials.json" stays as it was), no account event, and the refusal's display text
// as the error, the same text that a refused saved login quotes.
TEST(SpotifyBrowserLogin, ARefusedTokenEndsTheStartAndDeletesNothing) {
    LoopbackSpotify spotify;
    spotify.access_point.expect({{"answer", "failure"}, {"code", 12}});
    const fs::path folder = temp_folder();
    spotify.write_service_file(folder / "service.json");
    StandInBrowser browser(folder, spotify.ca.ca_file());
    fs::create_directories(folder / "data");
    const std::string unreadable = "{not credentials";
    std::ofstream(folder / "data" / "credentials.json") << unreadable;
    Program program({.args = {"--data", (folder / "data").string()},
                     .env = {{"ONDREL_SPOTIFY_SERVICE", (folder / "service.json").string()}, {"PATH", browser.path()}}});
    EXPECT_EQ(program.nextLine(), hello_line);
    EXPECT_EQ(program.nextLine(30s), log_in_status) << program.log();
    ASSERT_TRUE(orvex::test::eventually([&] { return browser.opened(); }, 20s)) << program.log();
    browser.let_go();
    EXPECT_EQ(program.nextLine(30s), R"({"event":"status","text":"Connecting to Spotify..."})") << program.log();
    const auto line = program.nextLine(30s);
    ASSERT_TRUE(line) << program.log();
    const json error = json::parse(*line);
    EXPECT_EQ(error["event"], "error");
    EXPECT_EQ(error.size(), 2u);
    // The same refusal of a saved login reads "Spotify turned down the saved login (<this>)".
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("Permission denied { ")) << *line;
    EXPECT_FALSE(program.nextLine(2s)) << "no account event or anything else";
    const auto status = program.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(slurp(folder / "data" / "credentials.json"), unreadable);
    EXPECT_EQ(occurrences(program.log(), "Connecting to AP "), 1u);
    EXPECT_EQ(spotify.access_point.report()["login"]["auth_type"], 3);  // the token
    fs::remove_all(folder);
}

}  // namespace program_tests
