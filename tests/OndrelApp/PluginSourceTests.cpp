/*
 * Drives PluginSource against a fake plugin program that plays back a script of steps and logs the
 * command lines it receives. A test writes the script before the first command, because that
 * command starts the program; a "wait" step then holds back the events after it until the named
 * command arrives. Replies are handled only while the test pumps the main queue, so a test sends
 * commands, pumps until some visible state shows that the reply is in, and then checks. Time
 * stands still unless a test advances the virtual clock, which makes the checks on positions and
 * time windows exact.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

// Member order matters: the temporary folders exist before anything else is built, and the clock
// is built before the ScopedClock that refers to it. Destruction runs the other way round, so the
// player goes first and the folders last.
struct SourceBench {
  TempXDG xdg;
  TestMainQueue queue;
  VirtualClock clock;
  ScopedClock scoped{clock};
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());

  std::shared_ptr<PluginSource> make(const std::string& id = "fake", const std::string& name = "Fake") {
    return PluginSource::make(fakePluginNamed(id, name), player);
  }
  // Inside the struct the plain name until finds this member, so the call to the shared helper has
  // to be qualified.
  bool until(const std::function<bool()>& done) { return testing::until(queue, done); }
  // Runs what is still queued while the clock, player and folders exist. Sources are locals
  // declared after the bench, so they have already been released by then.
  ~SourceBench() { queue.runUntilIdle(); }
};

TEST(PluginSource, SendsTheCommandLinesAndBrowsesEachListOnce) {
  SourceBench bench;
  auto source = bench.make();
  auto idle = bench.make("idle");
  idle->like({}, true);
  EXPECT_FALSE(idle->isRunning()) << "an empty like starts nothing";
  EXPECT_TRUE(idle->canBrowse());

  // The only reply is an error for list x, held until a browse arrives. It is what lets the third
  // browse of x below go out again.
  script(*source, {"wait browse", event(R"({"event":"items","id":"x","items":[],"error":"gone"})")});
  source->play();
  EXPECT_EQ(source->message(), "Starting Fake...");
  source->playPause();
  // On this running source, detach sends the pause seen third in the expected lines.
  source->detach();
  source->open({{"id", "L"}}, "t1");
  source->like({"a"}, true);
  source->search("abc");
  // Seconds become whole milliseconds: -3 is raised to 0, and 12.3456 gives 12345, the fraction
  // cut off rather than rounded. The NaN and 1e300 calls add no line at all.
  source->seek(-3);
  source->seek(12.3456);
  source->seek(std::numeric_limits<double>::quiet_NaN());
  source->seek(1e300);
  // The second call is dropped because x has already been asked for; the root list, asked for with
  // no id, is tracked separately.
  source->browse("x");
  source->browse("x");
  source->browse(std::nullopt);
  // Without this wait the next browse of x would come while the first is still unanswered and
  // would be dropped too.
  ASSERT_TRUE(bench.until([&] { return source->browseErrors().count("x") > 0; }));
  source->browse("x");
  const std::vector<std::string> expected{
      R"({"command":"play"})",
      R"({"command":"play_pause"})",
      R"({"command":"pause"})",
      R"({"command":"open","id":"L","start":"t1"})",
      R"({"command":"like","ids":["a"],"liked":true})",
      R"({"command":"search","query":"abc"})",
      R"({"command":"seek","position_ms":0})",
      R"({"command":"seek","position_ms":12345})",
      R"({"command":"browse","id":"x"})",
      R"({"command":"browse","id":null})",
      R"({"command":"browse","id":"x"})",
  };
  // Waits for at least the expected number of lines; the comparison after it then catches a line
  // too many as well as a wrong order.
  ASSERT_TRUE(bench.until([&] { return commands(*source).size() >= expected.size(); }));
  EXPECT_EQ(commands(*source), expected);
  const std::string log = readFakeLog(source->paths()->data);
  EXPECT_NE(log.find("--data " + source->paths()->data.string()), std::string::npos) << log;
  EXPECT_NE(log.find("--cache " + source->paths()->cache.string()), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(Folders::logs() / "fake.log"));
}

TEST(PluginSource, AProgramThatCannotStartIsReportedAndTriedAgain) {
  SourceBench bench;
  Plugin broken = fakePluginNamed("broken", "Broken");
  broken.manifest.executable = "no-such-program";
  auto source = PluginSource::make(broken, bench.player);
  LogCapture log;
  source->play();
  EXPECT_FALSE(source->isRunning());
  EXPECT_EQ(source->message(), "Can't start Broken");
  EXPECT_TRUE(log.contains("Plugin broken: "));
  // Emptied so that the next match can only come from the browse, not from the failed play.
  log.clear();
  source->browse(std::nullopt);
  EXPECT_TRUE(log.contains("Plugin broken: ")) << "the next command tries again";
}

// Ids that are not a single safe folder name start nothing and delete nothing.
TEST(PluginSource, UnsafeIdsTouchNoFolder) {
  SourceBench bench;
  // The files stand where a careless join of folder and id would lead: an empty id to the plugin
  // folder itself, ".." to its parent.
  std::vector<fs::path> sentinels{Folders::applicationSupport() / "sentinel",
                                  Folders::applicationSupport() / "Plugin Data" / "sentinel",
                                  Folders::applicationSupport() / "Plugin Data" / "x" / "sentinel",
                                  Folders::caches() / "sentinel", Folders::caches() / "Plugins" / "sentinel",
                                  Folders::caches() / "Plugins" / "x" / "sentinel"};
  for (const auto& s : sentinels) {
    fs::create_directories(s.parent_path());
    std::ofstream(s) << "keep";
  }
  for (const std::string id : {"", "..", "a/b", "../x"}) {
    SCOPED_TRACE(id);
    auto source = bench.make(id);
    LogCapture log;
    source->play();
    EXPECT_FALSE(source->isRunning());
    EXPECT_EQ(source->message(), "Can't start Fake");
    EXPECT_TRUE(log.contains("not a single safe folder name"));
    // logOut is the call that deletes a plugin's folders, so it is the one that could take the
    // sentinels with it.
    source->logOut();
    for (const auto& s : sentinels) EXPECT_TRUE(fs::exists(s)) << s;
  }
}

// The 15-second rule on the virtual clock, the attached source, and the extrapolated time.
TEST(PluginSource, APlayingReportAfterARecentRequestIsAnsweredWithPause) {
  SourceBench bench;
  auto source = bench.make();
  const std::string playing = event(R"({"event":"state","state":"playing"})");
  // Each command below releases one group of reports. The commands browse, search, next and stop
  // serve here mainly to let the next group through.
  script(*source, {"wait play", playing, "wait open", playing, "wait browse", playing, "wait search", playing,
                   event(R"({"event":"track","track":{"id":"t","title":"T","duration_ms":20000}})"),
                   event(R"({"event":"position","position_ms":5000})"), "wait next",
                   event(R"({"event":"position","position_ms":6500})"), "wait stop",
                   event(R"({"event":"position","position_ms":9000})")});
  int plays = 0;
  std::vector<PlayerEvent> changes;
  source->onPlays = [&] { ++plays; };
  source->onChange = [&](const PlayerEvent& e) { changes.push_back(e); };
  auto pauses = [&] {
    int n = 0;
    for (const auto& c : commands(*source)) n += c == R"({"command":"pause"})";
    return n;
  };

  source->play();
  // The clock moves before the queue is pumped, so the report is judged 14 s after the request:
  // inside the 15 seconds, hence a pause and no onPlays. The open below is followed by 16 s, which
  // is outside.
  bench.clock.advance(14);
  ASSERT_TRUE(bench.until([&] { return source->state() == PlaybackState::playing; }));
  ASSERT_TRUE(bench.until([&] { return pauses() == 1; }));
  EXPECT_EQ(plays, 0);
  EXPECT_FALSE(source->isAttached());

  source->open(nlohmann::json::object(), std::nullopt);
  bench.clock.advance(16);
  ASSERT_TRUE(bench.until([&] { return plays == 1; }));

  source->browse(std::nullopt);  // no request: the next report calls onPlays
  ASSERT_TRUE(bench.until([&] { return plays == 2; }));

  // Once attached, a playing report neither calls onPlays nor is answered with pause, so both
  // counts stay as they were.
  source->attach();
  source->search("q");
  ASSERT_TRUE(bench.until([&] { return source->track().has_value() && source->currentTime() >= 5; }));
  EXPECT_EQ(plays, 2);
  EXPECT_EQ(pauses(), 1);
  EXPECT_DOUBLE_EQ(source->currentTime(), 5);
  // No new report comes in: the time is the reported 5 s plus the 1 s that passed on the clock.
  bench.clock.advance(1);
  EXPECT_DOUBLE_EQ(source->currentTime(), 6);
  changes.clear();
  source->send("next", {});
  ASSERT_TRUE(bench.until([&] { return source->currentTime() == 6.5; }));
  EXPECT_TRUE(changes.empty()) << "0.5 s off is no seek";
  // The clock has not moved since 6.5, so the reported 9 is 2.5 s off, enough to count as a seek.
  source->send("stop", {});
  ASSERT_TRUE(bench.until([&] { return source->currentTime() == 9; }));
  EXPECT_EQ(changes, std::vector<PlayerEvent>{PlayerEvent::seeked()});
  // The script reports no new state after the stop command, so the time still runs: 9 + 100 would
  // be 109, and the 20 s track caps it.
  bench.clock.advance(100);
  EXPECT_DOUBLE_EQ(source->currentTime(), 20) << "never past the track's end";
}

TEST(PluginSource, EventEdgeCases) {
  SourceBench bench;
  auto source = bench.make();
  // Nobody here calls browse: the "changed" event for L, a list already held, makes the source ask
  // for it again, and that releases the "wait browse" step. The lyrics for t2 do not match the
  // track t1, and the repeated t1 lyrics cause no second call.
  script(*source, {
      "wait search",
      event(R"({"event":"results","query":"abd","items":[{"id":"old","title":"O","kind":"track"}]})"),
      event(R"({"event":"results","query":"abc","items":[{"id":"r","title":"R","kind":"track"}]})"),
      event(R"({"event":"items","id":"L","items":[{"id":"a","title":"A","kind":"track"}]})"),
      event(R"({"event":"changed","ids":["L"]})"),
      "wait browse",
      event(R"({"event":"items","id":"L","items":[],"error":"boom"})"),
      event(R"({"event":"track","track":{"id":"t1","title":"T"}})"),
      event(R"({"event":"lyrics","id":"t2","lines":[{"time_ms":5,"text":"x"}]})"),
      event(R"({"event":"lyrics","id":"t1","lines":[{"time_ms":5,"text":"y"}]})"),
      event(R"({"event":"lyrics","id":"t1","lines":[{"time_ms":5,"text":"y"}]})"),
      event(R"({"event":"state","state":"buffering","position_ms":800})"),
      event(R"({"event":"liked","ids":["u"],"liked":false})"),
      event(R"({"event":"status","text":"done"})"),
      "wait like",
      event(R"({"event":"liked","ids":["a"],"liked":false})"),
  });
  std::vector<std::string> notices;
  int lyricsCalls = 0;
  source->onNotice = [&](const std::string& text) { notices.push_back(text); };
  source->onLyrics = [&] { ++lyricsCalls; };
  LogCapture log;
  source->search("abc");
  // Events are handled in order, so this last status shows that all those before it have been
  // dealt with.
  ASSERT_TRUE(bench.until([&] { return source->message() == "done"; }));
  EXPECT_EQ(source->children().count("old"), 0u);
  EXPECT_EQ(source->searched()->list, PluginSource::searchListID("abc"));
  // Search results live among the children under a key of their own. The escape ends after 01
  // because "s" is no hex digit.
  ASSERT_EQ(source->children().count("\x01search:abc"), 1u) << "results of a stale query are ignored";
  ASSERT_EQ(source->children().at("L").size(), 1u) << "a failed refresh keeps the shown list";
  EXPECT_EQ(source->browseErrors().count("L"), 0u);
  EXPECT_TRUE(log.contains("Plugin fake: refreshing L: boom"));
  EXPECT_EQ(lyricsCalls, 1);
  EXPECT_EQ(source->lyrics()->track, "t1");
  EXPECT_EQ(source->state(), PlaybackState::stopped) << "an unknown word changes only the position";
  EXPECT_DOUBLE_EQ(source->currentTime(), 0.8);
  EXPECT_TRUE(notices.empty()) << "an unlike nobody asked for";
  // The same kind of event as the one for "u", but now requested, so it gives a notice.
  source->like({"a"}, false);
  ASSERT_TRUE(bench.until([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<std::string>{"Removed from Liked Songs"});
  EXPECT_EQ(source->likes().at("a"), false);
}

// An exit shows the earlier error, or the status; logOut removes the folders and lists.
TEST(PluginSource, ExitsAndLogOut) {
  SourceBench bench;
  auto quits = bench.make("quits", "Quits");
  auto fails = bench.make("fails", "Fails");
  script(*quits, {"exit 1"});
  script(*fails, {event(R"({"event":"error","message":"bad token"})"), "exit 1"});
  LogCapture log;
  quits->play();
  fails->play();
  ASSERT_TRUE(bench.until([&] { return !quits->isRunning() && !fails->isRunning(); }));
  EXPECT_EQ(quits->message(), "Quits quit (status 1)");
  EXPECT_EQ(fails->message(), "bad token");
  EXPECT_TRUE(log.contains("Plugin quits quit with status 1; see " + (Folders::logs() / "quits.log").string()));

  auto source = bench.make();
  script(*source, {event(R"({"event":"items","items":[{"id":"a","title":"A","kind":"track"}]})")});
  source->browse(std::nullopt);
  ASSERT_TRUE(bench.until([&] { return !source->children().empty(); }));
  // Made by hand so that the check after logOut has a cache folder to see removed.
  fs::create_directories(source->paths()->cache);
  int items = 0;
  // Set only after the list has arrived, so the count covers logOut's own call alone.
  source->onItems = [&] { ++items; };
  source->logOut();
  EXPECT_FALSE(source->isRunning());
  EXPECT_TRUE(source->children().empty());
  EXPECT_FALSE(fs::exists(source->paths()->data));
  EXPECT_FALSE(fs::exists(source->paths()->cache));
  EXPECT_EQ(items, 1);
}

// A plugin's numbers are not trusted: durations stop at a day, positions at the track's length
// (or a day before a length is known), whatever the plugin says.
TEST(PluginSource, HugeDurationsAndPositionsAreClamped) {
  SourceBench bench;
  auto source = bench.make();
  // Both values far exceed a day: the duration is cut to 86400 s and the position then stops at
  // that length. The status events mark when each group has been handled.
  script(*source, {event(R"({"event":"track","track":{"id":"t","title":"T","duration_ms":1e308}})"),
                   event(R"({"event":"state","state":"playing","position_ms":1e308})"),
                   event(R"({"event":"status","text":"a"})"), "wait next",
                   event(R"({"event":"position","position_ms":-1e308})"), event(R"({"event":"status","text":"b"})")});
  source->play();
  ASSERT_TRUE(bench.until([&] { return source->message() == "a"; }));
  ASSERT_TRUE(source->track());
  EXPECT_EQ(source->track()->duration(), 24 * 60 * 60);
  EXPECT_EQ(source->currentTime(), 24 * 60 * 60);
  source->send("next", {});
  ASSERT_TRUE(bench.until([&] { return source->message() == "b"; }));
  EXPECT_EQ(source->currentTime(), 0);
}

// Error events are logged with a limit: a burst of them gives ten lines, and the next line after
// the window says how many were left out.
TEST(PluginSource, ErrorLinesFromAPluginAreLimited) {
  SourceBench bench;
  LogCapture log;
  auto source = bench.make();
  std::vector<std::string> steps;
  for (int i = 0; i < 50; ++i) steps.push_back(event(R"({"event":"error","message":"broken )" + std::to_string(i) + R"("})"));
  steps.push_back("wait next");
  steps.push_back(event(R"({"event":"error","message":"later"})"));
  script(*source, steps);
  source->play();
  // The message follows every error, including the 40 that are not logged. The clock stands still
  // meanwhile, so all 50 fall into one window.
  ASSERT_TRUE(bench.until([&] { return source->message() == "broken 49"; }));
  const auto pluginLines = [&] {
    int count = 0;
    for (const auto& line : log.lines()) count += line.message.starts_with("Plugin fake: ");
    return count;
  };
  EXPECT_EQ(pluginLines(), 10);
  bench.clock.advance(10.0);
  source->send("next", {});
  ASSERT_TRUE(bench.until([&] { return source->message() == "later"; }));
  EXPECT_TRUE(log.contains("Plugin fake: 40 more messages were not logged", LogLevel::error));
  EXPECT_TRUE(log.contains("Plugin fake: later", LogLevel::error));
  // The first ten, the line counting the 40 left out, and "later".
  EXPECT_EQ(pluginLines(), 12);
}

}  // namespace
}  // namespace ondrel
