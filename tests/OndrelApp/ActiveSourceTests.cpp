/*
 * Runs ActiveSource against fake plugin processes and a virtual audio output, and checks which
 * source is active, which events observers receive and which commands reach a plugin. Scripted
 * plugins hold an event back until a named command arrives, which fixes when it is sent relative
 * to a switch. Plugin traffic needs the main queue to turn, so the tests wait with until() for it,
 * while the effects of select() and similar calls are checked directly after the call.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <fstream>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Foundation/Folders.h"
#include "ShellTestSupport.h"
#include "SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

class ActiveSourceTest : public ::testing::Test {
 protected:
  // The order of these members matters: source is made from player, player from output, and a and
  // b are read out of source.
  TempXDG xdg;
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<ActiveSource> source =
      ActiveSource::make(player, {fakePluginNamed("alpha", "Alpha"), fakePluginNamed("beta", "Beta")});
  std::shared_ptr<PluginSource> a = source->plugins().at(0);
  std::shared_ptr<PluginSource> b = source->plugins().at(1);
  std::vector<PlayerEvent> events;

  void SetUp() override {
    source->addObserver([this](const PlayerEvent& e) { events.push_back(e); });
  }
  // Work still queued may refer to the members, so it runs before they are destroyed.
  void TearDown() override { queue.runUntilIdle(); }
  bool until(const std::function<bool()>& done) { return testing::until(queue, done); }
  // Compares the whole command text, so a command that carries arguments does not match its bare
  // word.
  static bool sent(const PluginSource& s, const std::string& word) {
    for (const auto& c : commands(s))
      if (c == R"({"command":")" + word + R"("})") return true;
    return false;
  }
  // The events of one switch, in order: the track first, then the state of the source now active.
  static std::vector<PlayerEvent> switched(PlaybackState s) {
    return {PlayerEvent::trackChanged(), PlayerEvent::stateChanged(s)};
  }
};

TEST_F(ActiveSourceTest, SwitchingAndWhichEventsReachTheObservers) {
  // a reports playing only after receiving pause, which it gets when b is selected, so that event
  // comes from a plugin already inactive.
  script(*a, {hello, "wait pause", event(R"({"event":"state","state":"playing"})")});
  script(*b, {hello, "wait next", event(R"({"event":"state","state":"paused"})")});
  EXPECT_FALSE(a->isRunning()) << "making the sources starts no plugin";

  source->select(nullptr);
  EXPECT_TRUE(events.empty()) << "local is already the source";
  // Started while detached, so that their "Starting" status reaches no observer.
  a->run();
  b->run();
  EXPECT_TRUE(events.empty());

  source->select(a);
  EXPECT_EQ(events, switched(PlaybackState::stopped));
  ASSERT_TRUE(until([&] { return a->isPlayingThrough(); }));
  EXPECT_TRUE(player->isPlayingExternal());
  events.clear();
  source->select(a);
  EXPECT_TRUE(events.empty()) << "reselecting the active source";

  source->select(b);
  EXPECT_FALSE(a->isPlayingThrough());
  EXPECT_FALSE(a->isAttached());
  EXPECT_TRUE(b->isAttached());
  EXPECT_EQ(events, switched(PlaybackState::stopped));
  // Both effects of the switch are awaited before the list is cleared, so that nothing late from
  // it is taken for a new event.
  ASSERT_TRUE(until([&] { return sent(*a, "pause") && b->isPlayingThrough(); }));
  events.clear();
  // a's own state shows that its event has arrived; without this wait an empty list would prove
  // nothing.
  ASSERT_TRUE(until([&] { return a->state() == PlaybackState::playing; }));
  EXPECT_TRUE(events.empty()) << "an inactive plugin's events are dropped";
  b->send("next", {});
  ASSERT_TRUE(until([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<PlayerEvent>{PlayerEvent::stateChanged(PlaybackState::paused)});

  // Losing the output pauses the active plugin but leaves it selected.
  player->onOutputLost();
  ASSERT_TRUE(until([&] { return sent(*b, "pause"); }));
  EXPECT_EQ(source->active(), b);

  // Local playback starting takes over; the player's own event is not passed on.
  events.clear();
  run(queue, player->load(URL::fileURL((shellFiles() / "long.wav").string())));
  EXPECT_TRUE(events.empty()) << "a local track change while a plugin is active";
  player->play();
  EXPECT_EQ(source->active(), nullptr);
  EXPECT_FALSE(b->isPlayingThrough());
  EXPECT_EQ(events, switched(PlaybackState::playing));

  source->select(b);
  events.clear();
  // With b active, the local seek and pause stay silent and only the volume change is passed on.
  player->seek(2);
  player->pause();
  player->setVolume(0.25);
  EXPECT_EQ(events, std::vector<PlayerEvent>{PlayerEvent::volumeChanged()});

  // With the plugin's process gone, output loss sends nothing and seeking does nothing.
  b->stop(true);
  player->onOutputLost();
  source->seek(3);
  EXPECT_EQ(source->active(), b);
}

TEST_F(ActiveSourceTest, PreferencesSwitchingOffAndLoggingOut) {
  // The same account is sent twice. The status after the second one marks the moment when it has
  // been handled, so the unchanged count can be checked.
  script(*a, {event(R"({"event":"account","name":"me"})"), "wait next", event(R"({"event":"account","name":"me"})"),
              event(R"({"event":"status","text":"again"})")});
  int preferences = 0, observed = 0;
  source->onPreferencesChange = [&] { ++preferences; };
  source->onObservedChange = [&] { ++observed; };

  source->select(a);
  ASSERT_TRUE(until([&] { return source->accounts().count("alpha"); }));
  EXPECT_EQ(preferences, 1);
  a->send("next", {});
  ASSERT_TRUE(until([&] { return a->message() == "again"; }));
  EXPECT_EQ(preferences, 1) << "an equal account";
  // Nothing is disabled yet, so neither call changes the set and neither counts as a preference
  // change.
  source->setDisabled({});
  source->setEnabled(*a, true);
  EXPECT_EQ(preferences, 1);
  EXPECT_EQ(observed, 1);

  events.clear();
  // Disabling the active plugin switches to local playback, stops the plugin and raises the count
  // from 1 to 2. The observers see just the one switch, with no further event from the stopping
  // plugin.
  source->setEnabled(*a, false);
  EXPECT_EQ(source->active(), nullptr);
  EXPECT_EQ(events, switched(PlaybackState::stopped)) << "local first";
  EXPECT_FALSE(a->isRunning());
  EXPECT_EQ(source->disabled(), std::set<std::string>{"alpha"});
  EXPECT_EQ(source->enabled(), std::vector<std::shared_ptr<PluginSource>>{b});
  // Already disabled, so the count stays at 2.
  source->setEnabled(*a, false);
  EXPECT_EQ(preferences, 2);

  source->select(b);
  // Logging out the active plugin also returns to local playback and stops it, and counts as the
  // third preference change.
  source->logOut(*b);
  EXPECT_EQ(source->active(), nullptr);
  EXPECT_FALSE(b->isRunning());
  EXPECT_EQ(preferences, 3);
}

// The application's root discovers the plugins of the user's folder, starts none and hands them to
// the controller; a transport command reaches the discovered plugin.
TEST(ActiveSourceDiscovery, TheRootFindsAnInstalledPluginAndTheControllerRoutesToIt) {
  TempXDG xdg;
  TestMainQueue queue;
  // The plugin has to be installed before AppDelegate is built, as nothing later in the test asks
  // for another search.
  auto folder = Folders::applicationSupport() / "Plugins" / "installed";
  fs::create_directories(folder);
  // The link carries the name that plugin.json gives as its executable.
  fs::create_symlink(fakePluginPath(), folder / "run");
  std::ofstream(folder / "plugin.json")
      << R"({"id":"installed","name":"Installed","version":"1","executable":"run","protocol":1})";
  AppEnvironment environment;
  environment.player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  environment.panels = std::make_shared<FakePanels>();
  environment.alerts = std::make_shared<FakeAlerts>();
  AppDelegate root(std::move(environment));
  PlayerController* controller = &root.controller();
  // The controller must hold the very object the root owns, or selecting a plugin here would not
  // affect its commands.
  auto* source = dynamic_cast<ActiveSource*>(&controller->source());
  ASSERT_EQ(source, &root.activeSource());
  auto plugin = source->plugin("installed");
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->isRunning());

  source->select(plugin);
  controller->play();
  const std::vector<std::string> expected{R"({"command":"play"})"};
  ASSERT_TRUE(until(queue, [&] { return commands(*plugin).size() >= expected.size(); }));
  EXPECT_EQ(commands(*plugin), expected);
  queue.runUntilIdle();
}

// On the application's quit notice every plugin's input closes and it exits.
TEST(ActiveSourceDiscovery, QuittingClosesEveryPluginsInput) {
  TempXDG xdg;
  TestMainQueue queue;
  // QCoreApplication keeps a reference to argc and uses argv, so both are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto source = ActiveSource::make(player, {fakePluginNamed("one"), fakePluginNamed("two")});
  // Gets both plugins running without selecting either, so the quit notice has to reach inactive
  // plugins too.
  for (const auto& p : source->plugins()) p->browse(std::nullopt);
  // A quit() called before exec() has no effect, so it is queued to run once the loop turns.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  for (const auto& p : source->plugins()) {
    EXPECT_FALSE(p->isRunning());
    // The plugin counts as stopped at once, but its process logs the end of input in its own time,
    // hence the wait.
    ASSERT_TRUE(until(queue, [&] { return readFakeLog(p->paths()->data).find("eof") != std::string::npos; }));
  }
}

}  // namespace
}  // namespace ondrel
