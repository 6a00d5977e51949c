// The MPRIS object on a private session bus, read and driven by playerctl and dbus-send as child
// processes while the test's event loop serves the bus; dbus-monitor watches its signals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Desktop/DBus/MprisPlayer.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::BusMonitor;
using testing::PrivateBus;
using testing::runOnBus;

// The prefix takes indexes 0 to 2, so arguments[3] is the playerctl command itself; a call needs
// at least one argument.
std::string playerctl(const PrivateBus& bus, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"playerctl", "-p", "ondrel"});
  testing::ToolRun run = runOnBus(bus, arguments);
  EXPECT_TRUE(run.finished) << arguments[3];
  return run.out;
}

// dbus-send's print of a property of the player interface.
std::string property(const PrivateBus& bus, const std::string& name) {
  // The whole printed reply comes back, type names included, so callers search it for typed text
  // such as "int64 12500000".
  return runOnBus(bus, {"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.ondrel",
                        "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                        "string:org.mpris.MediaPlayer2.Player", "string:" + name})
      .out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Positions are kept apart from the command names, so each list can be compared whole and in
// order.
struct Calls {
  std::vector<std::string> names;
  std::vector<double> positions;
};

// The steps build on one another: the published track, `position` and the recorded calls carry
// over, so moving a step changes the values expected after it.
TEST(MprisPlayer, PublishesTheTrackAndStatusAndForwardsCommands) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  QDBusConnection connection = QDBusConnection::connectToBus(bus.qAddress(), "mpris-player");
  ASSERT_TRUE(connection.isConnected());
  {
    // The handlers hold references to these two, so both are declared before the player and
    // outlive it.
    Calls calls;
    double position = 0;
    MprisPlayer::Handlers handlers;
    handlers.play = [&] { calls.names.push_back("play"); };
    handlers.pause = [&] { calls.names.push_back("pause"); };
    handlers.playPause = [&] { calls.names.push_back("playPause"); };
    handlers.stop = [&] { calls.names.push_back("stop"); };
    handlers.next = [&] { calls.names.push_back("next"); };
    handlers.previous = [&] { calls.names.push_back("previous"); };
    handlers.setPosition = [&](double seconds) { calls.positions.push_back(seconds); };
    // Read through the reference at call time: assigning `position` is enough to change what the
    // bus reports, without a publish.
    handlers.position = [&] { return position; };
    handlers.volume = [] { return 0.25; };
    MprisPlayer mpris(connection, std::move(handlers));
    ASSERT_TRUE(mpris.isRegistered());
    // Started before the first publish, so that signal is the first one it can count.
    BusMonitor monitor(bus, connection, {MprisPlayer::objectPath});
    ASSERT_TRUE(monitor.ready()) << "dbus-monitor did not start";

    // Nothing published: stopped, empty metadata, no track id.
    EXPECT_EQ(playerctl(bus, {"status"}), "Stopped");
    // This is dbus-send's exact layout of an empty array, line break and indentation included.
    EXPECT_TRUE(contains(property(bus, "Metadata"), "array [\n      ]")) << property(bus, "Metadata");
    EXPECT_EQ(mpris.trackId(), "");
    EXPECT_TRUE(contains(runOnBus(bus, {"dbus-send", "--session", "--print-reply",
                                        "--dest=org.mpris.MediaPlayer2.ondrel", "/org/mpris/MediaPlayer2",
                                        "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2",
                                        "string:Identity"})
                             .out,
                         "\"Ondrel\""));

    // The length is in microseconds, so 180'000'000 is three minutes; the id 1 becomes the last
    // part of the object path.
    MprisPlayer::Track track{1, "Song", "Artist", "Album", 180'000'000, "file:///tmp/cover.png"};
    mpris.publish(track, MprisPlayer::Status::playing);
    EXPECT_EQ(playerctl(bus, {"metadata", "--format",
                              "{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}|"
                              "{{mpris:artUrl}}"}),
              "'/org/ondrel/track/1'|Song|Artist|Album|180000000|file:///tmp/cover.png");
    EXPECT_EQ(playerctl(bus, {"status"}), "Playing");
    EXPECT_EQ(playerctl(bus, {"volume"}), "0.250000");

    // Commands reach their handlers.
    for (const char* command : {"play", "pause", "play-pause", "stop", "next", "previous"}) {
      // Each child runs to its end before the next starts, which is what makes the order of the
      // names below predictable.
      playerctl(bus, {command});
    }
    EXPECT_EQ(calls.names, (std::vector<std::string>{"play", "pause", "playPause", "stop", "next", "previous"}));

    // Positions: absolute, relative to the position read now, never below 0; a stale track id or
    // a negative position changes nothing.
    position = 12.5;
    // playerctl adds the time since it read the position while the status is Playing.
    EXPECT_NEAR(std::stod(playerctl(bus, {"position"})), 12.5, 0.5);
    // The handler only records and leaves `position` at 12.5, so both relative moves start there
    // and not at 30: 12.5 + 5 = 17.5, and 12.5 - 100 = -87.5, which is raised to 0.
    playerctl(bus, {"position", "30"});
    playerctl(bus, {"position", "5+"});
    playerctl(bus, {"position", "100-"});
    // Sent with dbus-send because the track id must be chosen freely here; the position is in
    // microseconds.
    auto setPosition = [&](const std::string& id, const std::string& micros) {
      runOnBus(bus, {"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.ondrel",
                     "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition", "objpath:" + id,
                     "int64:" + micros});
    };
    // Track 1 is current, so id 0 is stale and the second call fails on its negative position.
    // Only the third gets through, as 2000000 / 1000000 = 2 s.
    setPosition("/org/ondrel/track/0", "1000000");
    setPosition("/org/ondrel/track/1", "-1");
    setPosition("/org/ondrel/track/1", "2000000");
    EXPECT_EQ(calls.positions, (std::vector<double>{30, 17.5, 0, 2}));

    // Outside positions stay within 64 bits and above 0.
    for (auto [seconds, micros] : std::vector<std::pair<double, std::string>>{
             {1e308, std::to_string(std::numeric_limits<std::int64_t>::max())},
             {-1e308, "0"},
             {std::nan(""), "0"}}) {
      // 1e308 s times a million overflows even a double to infinity, and converting that or NaN
      // straight to an integer would be undefined.
      position = seconds;
      EXPECT_TRUE(contains(property(bus, "Position"), "int64 " + micros)) << seconds;
    }
    // Back to a plain value, which the Seeked signal further down reports.
    position = 12.5;

    // Writing Volume changes nothing.
    playerctl(bus, {"volume", "0.9"});
    // The value still comes from the volume handler, which returns a constant.
    EXPECT_EQ(playerctl(bus, {"volume"}), "0.250000");

    // Signals carry only what changed.
    ASSERT_TRUE(monitor.sync());
    // One signal for everything so far also shows that the commands, the seeks and the volume
    // write announced nothing.
    std::vector<BusMonitor::Signal> seen = monitor.take();
    ASSERT_EQ(seen.size(), 1u);  // the first publish
    EXPECT_TRUE(contains(seen[0].body, "\"PlaybackStatus\"") && contains(seen[0].body, "\"Metadata\""));

    // Same track and same status, so no signal: the five calls from here to the stop give four.
    mpris.publish(track, MprisPlayer::Status::playing);
    mpris.publish(track, MprisPlayer::Status::paused);
    // A length of 0 counts as unknown, like the empty optionals: all four keys must be left out,
    // not sent with empty values.
    MprisPlayer::Track bare{2, "Bare", std::nullopt, std::nullopt, 0, std::nullopt};
    mpris.publish(bare, MprisPlayer::Status::paused);
    mpris.seeked();
    mpris.publish(std::nullopt, MprisPlayer::Status::stopped);
    ASSERT_TRUE(monitor.sync());
    seen = monitor.take();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].member, "PropertiesChanged");
    EXPECT_TRUE(contains(seen[0].body, "\"PlaybackStatus\"") && !contains(seen[0].body, "\"Metadata\""));
    // The status was paused already, so only the metadata is sent.
    EXPECT_TRUE(!contains(seen[1].body, "\"PlaybackStatus\"") && contains(seen[1].body, "/org/ondrel/track/2"));
    EXPECT_FALSE(contains(seen[1].body, "xesam:artist") || contains(seen[1].body, "xesam:album") ||
                 contains(seen[1].body, "mpris:length") || contains(seen[1].body, "mpris:artUrl"))
        << seen[1].body;
    EXPECT_EQ(seen[2].member, "Seeked");
    // 12.5 s from the position handler, in microseconds.
    EXPECT_TRUE(contains(seen[2].body, "int64 12500000"));
    // MPRIS keeps Position out of PropertiesChanged; clients learn of jumps from Seeked.
    for (const BusMonitor::Signal& s : seen) EXPECT_FALSE(contains(s.body, "\"Position\""));

    // Without a track, Seek and SetPosition do nothing.
    calls.positions.clear();
    // The position handler still answers 12.5, so it is the missing track alone that stops the
    // seek.
    playerctl(bus, {"position", "5+"});
    // The id of the track published last is refused too once nothing is current.
    setPosition("/org/ondrel/track/2", "1000000");
    EXPECT_TRUE(calls.positions.empty());
    EXPECT_EQ(playerctl(bus, {"status"}), "Stopped");
  }
  // The inner scope has already destroyed the player and the monitor, which use this connection.
  QDBusConnection::disconnectFromBus("mpris-player");
}

// A second player cannot take the name; it says so and stays unregistered.
TEST(MprisPlayer, ASecondObjectOnTheSameBusIsNotRegistered) {
  // Two connections are needed because a bus name belongs to a connection: one that asked twice
  // would find itself the owner.
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  QDBusConnection first = QDBusConnection::connectToBus(bus.qAddress(), "mpris-first");
  QDBusConnection second = QDBusConnection::connectToBus(bus.qAddress(), "mpris-second");
  {
    // Construction order decides who gets the name. Empty handlers will do, as no command is sent.
    MprisPlayer a(first, {});
    MprisPlayer b(second, {});
    EXPECT_TRUE(a.isRegistered());
    EXPECT_FALSE(b.isRegistered());
  }
  QDBusConnection::disconnectFromBus("mpris-first");
  QDBusConnection::disconnectFromBus("mpris-second");
}

}  // namespace
}  // namespace ondrel
