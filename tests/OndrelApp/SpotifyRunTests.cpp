// The Spotify plugin inside the real player, end to end: the real Ondrel under Xvfb + openbox with
// its sound recorded from a private PulseAudio null sink, a private session bus and its own HOME
// and XDG folders; the built ondrel_spotify found in the build tree's plugin folder and started by
// the player; the Spotify service on loopback (access point, dealer, web services, CDN), named to
// the plugin by the service file in the player's environment. The plugin logs in with the stored
// credentials written into its data folder first. Screenshots of each step are kept in the test's
// folder.
#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "OndrelTestPaths.h"
#include "ondrel_radio/Support.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/ProtoWire.h"
#include "tests/OndrelApp/Library/LibraryScreen.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace spotify_run_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using orvex::test::HttpsFake;
using orvex::test::LoopbackSpotify;
using orvex::test::WireWriter;
using testing::slurp;

const std::string kUser = "alice";
const std::string kCollection = "spotify:user:alice:collection";
const std::string kTrackOne = "spotify:track:0000000000000000000001";
const std::string kTrackTwo = "spotify:track:0000000000000000000002";
const std::string kMorning = "spotify:playlist:0000000000000000000011";
const std::string kEvening = "spotify:playlist:0000000000000000000012";
const std::string kAlbum = "spotify:album:0000000000000000000021";
// What the access point grants on the stored login, and that stored login itself (base64 of the
// same four bytes).
const std::string kGrantedHex = "0a0b0c0d";
const std::string kStoredBase64 = "CgsMDQ==";

// A context-resolve answer: one page of these tracks.
std::string contextJson(const std::string& uri, const std::vector<std::string>& tracks) {
  json page{{"tracks", json::array()}};
  for (std::size_t i = 0; i < tracks.size(); ++i) page["tracks"].push_back({{"uri", tracks[i]}, {"uid", "u" + std::to_string(i)}});
  return json{{"uri", uri}, {"pages", json::array({page})}}.dump();
}

// The playlist root list: the entries' URIs, then each one's name and length.
std::string rootList(const std::vector<std::tuple<std::string, std::string, int>>& playlists) {
  WireWriter page;
  for (const auto& [uri, name, length] : playlists) page.message(3, WireWriter().bytes(1, uri));
  for (const auto& [uri, name, length] : playlists)
    page.message(4, WireWriter().message(2, WireWriter().bytes(1, name)).varint(3, static_cast<std::uint64_t>(length)));
  return WireWriter().message(5, page).str();
}

class SpotifyRunTest : public testing::OndrelRunTest {
 protected:
  SpotifyRunTest() {
    // The plugin outlives the player for a moment at its end: it is handed to this process then,
    // which reads its exit status.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~SpotifyRunTest() override {
    if (plugin > 0) testing::stopProcess(plugin);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Stored credentials in the plugin's data folder, the service file and the log filter in the
  // player's environment, full volume and the equalizer off (the monitor carries the track's own
  // level), and two tracks of a 440 Hz tone.
  void prepare() {
    const fs::path data = support() / "Plugin Data" / "spotify";
    fs::create_directories(data);
    std::ofstream(data / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":")" + kStoredBase64 + R"("})";
    fs::permissions(data / "credentials.json", fs::perms::owner_read | fs::perms::owner_write);
    spotify.write_service_file(root / "service.json");
    extraEnvironment = {"ONDREL_SPOTIFY_SERVICE=" + (root / "service.json").string(), "ONDREL_SPOTIFY_LOG=trace"};
    fs::create_directories(root / "config" / "Ondrel");
    const std::string equalizerOff =
        R"({"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"preamp":0.0,"isEnabled":false,"isAuto":false})";
    std::ofstream(root / "config" / "Ondrel" / "preferences.json")
        << json{{"volume", 1.0}, {"equalizer", {{"$data", QByteArray::fromStdString(equalizerOff).toBase64().toStdString()}}}}.dump();

    const std::string tone = LoopbackSpotify::tone_track(root, 30);
    ASSERT_FALSE(tone.empty()) << "sox and oggenc made no tone";
    spotify.add_track(kTrackOne, 2, std::string(20, '\x41'), 30000, tone, "Track One");
    spotify.add_track(kTrackTwo, 2, std::string(20, '\x42'), 30000, tone, "Track Two");
    spotify.welcome(kUser, kGrantedHex, true);
  }

  // The plugin process that the player started (0 until it runs).
  pid_t pluginOf(pid_t player) const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      std::string line, command;
      long parent = 0;
      while (std::getline(status, line)) {
        if (line.starts_with("Name:")) command = line.substr(line.find_first_not_of(" \t", 5));
        if (line.starts_with("PPid:")) parent = std::stol(line.substr(5));
      }
      if (parent == player && command == "ondrel_spotify") return static_cast<pid_t>(std::stol(name));
    }
    return 0;
  }
  // Waits for the player to start the plugin and for the plugin to open the dealer connection;
  // then the dealer names the connection, as it does first, runs `more` on it, and goes on reading
  // (the device's pings want their pongs within seconds). The device then announces itself.
  void awaitDevice(pid_t player, std::function<void(orvex::test::DealerFake::Peer&)> more = {}) {
    ASSERT_TRUE(x.waitFor([&] { return (plugin = pluginOf(player)) != 0; }, 20)) << slurp(errors);
    ASSERT_TRUE(x.waitFor([&] { return spotify.dealer.count() == 1; }, 30)) << pluginLog();
    ASSERT_TRUE(spotify.on_dealer([&](orvex::test::DealerFake::Peer& p) {
      p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
      if (more) more(p);
    }, std::chrono::seconds(30)));
    spotify.finish_dealer();
    ASSERT_TRUE(x.waitFor([&] { return !spotify.state_puts().empty(); }, 20)) << pluginLog();
  }

  // The player ends on SIGTERM with status 0; the plugin, its input closed, ends on its own with
  // status 0 soon after.
  void endBoth(pid_t player) {
    EXPECT_EQ(end(player, SIGTERM), 0) << slurp(errors);
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (plugin > 0 && std::chrono::steady_clock::now() < until) {
      int s = 0;
      if (::waitpid(plugin, &s, WNOHANG) == plugin) {
        status = s;
        plugin = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(plugin, 0) << "the plugin still runs" << pluginLog();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // No token or stored credential in the plugin's log (every target at trace).
  void expectNoSecretInTheLog() {
    const std::string log = pluginLog();
    EXPECT_NE(log.find(" trace "), std::string::npos) << "the log is not at trace";
    for (const std::string& secret : {LoopbackSpotify::login_token, LoopbackSpotify::client_token,
                                      LoopbackSpotify::authorization_code, LoopbackSpotify::browser_token, kStoredBase64,
                                      kGrantedHex, std::string("\x0a\x0b\x0c\x0d")})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  std::string pluginLog() const { return slurp(root / "state" / "Ondrel" / "Logs" / "spotify.log"); }
  void shot(const std::string& name) {
    x.screenshot().save(QString::fromStdString((root / ("spotify-" + name + ".png")).string()));
  }
  // A click at a point of a window (screen position plus the offset).
  void click(const testing::XWindowGeometry& at, int left, int top, int count = 1, int button = 1) {
    clickAt(at.x + left, at.y + top, count, button);
  }
  // The player's windows that are shown; a menu that opens is one more (a popup of its own).
  std::size_t shownWindows() const {
    const std::string ids = x.output("xdotool search --onlyvisible --class '^Ondrel$'");
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
  }
  // Opens a menu with `open` and waits until it is shown, however slow the machine.
  void openMenu(const std::function<void()>& open) {
    const std::size_t before = shownWindows();
    open();
    EXPECT_TRUE(x.waitFor([&] { return shownWindows() > before; }, 20)) << "no menu opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  LoopbackSpotify spotify;
  pid_t plugin = 0;
};

// The level of each tenth of a second over two seconds from `from`, their median: a short dropout
// of a loaded machine does not move it, a gain in the sound path does.
double medianLevel(const std::vector<float>& sound, std::size_t from) {
  std::vector<double> levels;
  for (std::size_t block = 0; block < 20; ++block)
    levels.push_back(radio::test::levelDb(sound.data() + (from + block * 4410) * 2, 2 * 4410));
  std::nth_element(levels.begin(), levels.begin() + 10, levels.end());
  return levels[10];
}

TEST_F(SpotifyRunTest, PickedInTheSourceMenuATransferPlaysAndThePauseButtonSilences) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  x.application();
  prepare();
  spotify.set_context(kAlbum, contextJson(kAlbum, {kTrackOne, kTrackTwo}));

  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  const testing::XWindowGeometry mainFrame = x.geometry(main);

  // 1. The main window's menu: Controls (fourth from the end), its last item Source, then Spotify
  // after Ondrel and Radio.
  openMenu([&] { click(mainFrame, 140, 60, 1, 3); });
  // Right opens Controls, then Source: each a menu window more.
  openMenu([&] { ASSERT_EQ(x.run("xdotool key --delay 150 Up Up Up Up Right Up"), 0); });
  openMenu([&] { ASSERT_EQ(x.run("xdotool key --delay 150 Right Down Down"), 0); });
  shot("1-source-menu");
  server.startRecording();
  ASSERT_EQ(x.run("xdotool key Return"), 0);

  // 2. Once the device is up, another Spotify app moves its playback here: the monitor carries the
  // tone.
  std::optional<orvex::test::DealerFake::Frame> reply;
  awaitDevice(pid, [&](orvex::test::DealerFake::Peer& p) {
    p.text(LoopbackSpotify::dealer_request("k-1", LoopbackSpotify::transfer_body(7, kAlbum, kTrackOne)));
    reply = p.read();
  });
  shot("1-picked");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, R"({"key":"k-1","payload":{"success":true},"type":"reply"})");
  ASSERT_TRUE(statusBecomes("Playing")) << pluginLog();
  ASSERT_TRUE(server.recordFor(2 * 44100));
  const std::size_t from = server.recordedFrames();
  ASSERT_TRUE(server.recordFor(2 * 44100));
  shot("2-playing");

  // 3. The pause button: silence within a second.
  click(mainFrame, 62 + 11, 88 + 9);
  const std::size_t paused = server.recordedFrames();
  ASSERT_TRUE(server.recordFor(3 * 44100));
  const std::vector<float> sound = server.stopRecording();
  ASSERT_GE(sound.size(), (paused + 3 * 44100) * 2);
  EXPECT_EQ(radio::test::dominantHz(sound.data() + from * 2, 44100), 440);
  EXPECT_NEAR(medianLevel(sound, from), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
  EXPECT_LT(testing::rmsDb(sound, 2, 0, paused + 44100), -60) << "after the pause";
  EXPECT_TRUE(statusBecomes("Paused"));
  shot("3-paused");

  // 4. SIGTERM: the player exits 0, the plugin ends on its own; no secret in its log.
  endBoth(pid);
  expectNoSecretInTheLog();
}

TEST_F(SpotifyRunTest, BrowsePlayLikeAndSearchSpotifyInTheLibraryWindow) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  x.application();
  prepare();
  spotify.set_context(kCollection, contextJson(kCollection, {kTrackTwo}));
  spotify.set_context(kMorning, contextJson(kMorning, {kTrackOne, kTrackTwo}));
  spotify.set_context(kEvening, contextJson(kEvening, {}));
  spotify.set_context("spotify:search:daft+punk", contextJson("spotify:search:daft+punk", {kTrackTwo}));
  spotify.on_api([](const LoopbackSpotify::Request& r) -> std::string {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/user-profile-view/v3/profile/alice") return HttpsFake::answer(200, R"({"name":"Alice Liddell"})");
    if (path == "/playlist/v2/user/alice/rootlist")
      return HttpsFake::answer(200, rootList({{kMorning, "Morning", 2}, {kEvening, "Evening", 0}}));
    if (path == "/collection/v2/paging" || path == "/collection/v2/write") return HttpsFake::answer(200, "");
    return "";
  });
  auto asked = [&](const std::string& prefix) { return spotify.requests(prefix).size(); };

  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);

  // 1. Ctrl+L opens the library window; "Spotify" (third in its source menu) starts the plugin,
  // which lists its first view, the liked songs.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key ctrl+l"), 0);
  const unsigned long libraryWindow = window("Library");
  ASSERT_NE(libraryWindow, 0u) << slurp(errors);
  testing::XWindowGeometry frame = x.geometry(libraryWindow);
  frame.x += 11;  // the frame's border: 11 left, 20 top
  frame.y += 20;
  const int contentHeight = x.geometry(libraryWindow).height - 34;
  const int tracksTop = int(std::floor((contentHeight - 30) * 0.4)) + 17;
  // Which of the tracks pane's first three rows hold text.
  using Rows = std::vector<bool>;
  Rows rows;
  const auto listed = [&](const Rows& wanted) {
    return x.waitFor([&] { return (rows = testing::listedTrackRows(x, QPoint(frame.x, frame.y), tracksTop)) == wanted; });
  };
  openMenu([&] { click(frame, 10, 6); });
  ASSERT_EQ(x.run("xdotool key --delay 100 Down Down Down Return"), 0);
  awaitDevice(pid);
  ASSERT_TRUE(x.waitFor([&] { return asked("/context-resolve/v1/" + kCollection) >= 1; }, 30)) << pluginLog();
  EXPECT_TRUE(listed({true, false, false})) << "the one liked song: " << rows[0] << rows[1] << rows[2];
  shot("library-1-liked-songs");

  // 2. The view "Playlists" (fifth in the menu now: Library, Radio, Spotify, Liked Songs,
  // Playlists) asks for the root list; the first playlist row asks for Morning's tracks.
  openMenu([&] { click(frame, 10, 6); });
  shot("library-2-menu");
  ASSERT_EQ(x.run("xdotool key --delay 100 Down Down Down Down Down Return"), 0);
  ASSERT_TRUE(x.waitFor([&] { return asked("/playlist/v2/user/alice/rootlist") >= 1; }, 30)) << pluginLog();
  click(frame, 60, 15 + 13 + 6);
  ASSERT_TRUE(x.waitFor([&] { return asked("/context-resolve/v1/" + kMorning) >= 1; }, 30)) << pluginLog();
  EXPECT_EQ(asked("/context-resolve/v1/" + kEvening), 0u);
  EXPECT_TRUE(listed({true, true, false})) << "Morning's two tracks: " << rows[0] << rows[1] << rows[2];
  shot("library-2-morning");

  // 3. A double click on "Track One" plays it: the tone on the monitor, named by MPRIS.
  server.startRecording();
  click(frame, 100, tracksTop + 13 + 6, 2);
  ASSERT_TRUE(statusBecomes("Playing")) << pluginLog();
  EXPECT_TRUE(x.waitFor([&] { return playerctl("metadata title") == "Track One"; })) << playerctl("metadata title");
  ASSERT_TRUE(server.recordFor(2 * 44100));
  const std::size_t from = server.recordedFrames();
  ASSERT_TRUE(server.recordFor(2 * 44100));
  const std::vector<float> sound = server.stopRecording();
  ASSERT_GE(sound.size(), (from + 2 * 44100) * 2);
  EXPECT_EQ(radio::test::dominantHz(sound.data() + from * 2, 44100), 440);
  shot("library-3-playing");

  // 4. "Like" from the row's menu (Play, Add to Queue, Like) writes the track into the collection,
  // and the window asks for the liked songs again.
  const std::size_t collectionBefore = asked("/context-resolve/v1/" + kCollection);
  openMenu([&] { click(frame, 100, tracksTop + 13 + 6, 1, 3); });
  shot("library-4-menu");
  ASSERT_EQ(x.run("xdotool key --delay 100 Down Down Down Return"), 0);
  ASSERT_TRUE(x.waitFor([&] { return asked("/collection/v2/write") == 1; }, 30)) << pluginLog();
  const std::string write = spotify.requests("/collection/v2/write").front().body;
  EXPECT_NE(write.find(kTrackOne), std::string::npos);
  EXPECT_EQ(write.find(kTrackTwo), std::string::npos);
  EXPECT_TRUE(x.waitFor([&] { return asked("/context-resolve/v1/" + kCollection) > collectionBefore; }, 30));
  EXPECT_TRUE(listed({true, true, false})) << "Morning stays listed: " << rows[0] << rows[1] << rows[2];
  shot("library-4-liked");

  // 5. "daft punk" and Return search Spotify.
  click(frame, 150, 6);
  ASSERT_EQ(x.run("xdotool type --delay 50 'daft punk'"), 0);
  ASSERT_EQ(x.run("xdotool key Return"), 0);
  ASSERT_TRUE(x.waitFor([&] { return asked("/context-resolve/v1/spotify:search:daft+punk") == 1; }, 30)) << pluginLog();
  EXPECT_TRUE(listed({true, false, false})) << "the one track found: " << rows[0] << rows[1] << rows[2];
  shot("library-5-search");

  // 6. SIGTERM: the account's name is kept, the player exits 0 and the plugin ends on its own.
  endBoth(pid);
  EXPECT_EQ(preferences()["pluginAccounts"], json({{"spotify", "Alice Liddell"}})) << preferences().dump();
  expectNoSecretInTheLog();
}

}  // namespace spotify_run_tests
}  // namespace ondrel
