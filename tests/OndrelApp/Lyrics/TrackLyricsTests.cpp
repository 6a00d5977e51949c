// The track lyrics loader on the virtual main queue over the real active source: local tracks on
// the virtual output (side-car files in two encodings, embedded lyrics, none), a gated loader for
// overtaken loads, plugin tracks from the fake plugin as a real child, and the timing shifts with
// the side-car file read back by a plain scan of its lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OndrelApp/Lyrics/TrackLyrics.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace track_lyrics_tests {

using namespace ondrel::testing;
namespace fs = std::filesystem;
using Kind = TrackLyrics::State::Kind;

// Three timed lines and no offset tag, so `offsetTagOf` finds nothing in a.lrc until a shift has
// been saved. `threeLines` is the same content written out by hand.
const std::string lrc = "[00:01.00]First line\n[00:02.00]Second line\n[00:03.00]Third line\n";

// Builds expected lyrics without the parser. The times go in as given and `shift` is only recorded
// beside them, not added to them.
Lyrics synced(std::vector<std::pair<double, std::string>> lines, double shift = 0) {
  Lyrics lyrics;
  for (auto& [time, text] : lines) lyrics.lines.push_back({time, text});
  lyrics.shift = shift;
  return lyrics;
}

const Lyrics threeLines = synced({{1, "First line"}, {2, "Second line"}, {3, "Third line"}});

// The offset tag of an LRC file, read without the lyrics parser: "[offset:N]" in milliseconds.
std::optional<long> offsetTagOf(const fs::path& file) {
  std::ifstream in(file);
  // The tag counts only at the start of a line, and the first one wins. For "[offset:-300]" the
  // bracket is at 12, so 12 - 8 = 4 characters, "-300", reach `stol`. A file that can't be opened
  // yields no lines and so gives nullopt too.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[offset:", 0) == 0) return std::stol(line.substr(8, line.find(']') - 8));
  return std::nullopt;
}

// Members are built in declaration order and before the constructor body: the folder exists when
// the files are copied, the player gets a finished output and the source a finished player.
class TrackLyricsTest : public ::testing::Test {
 protected:
  TrackLyricsTest() {
    // Each name gets its own copy of the audio, so each is a separate track. Only utf8, a and b
    // get a side-car here; the tests add the others as they need them.
    for (const char* name : {"utf8", "cp1252", "none", "a", "b"})
      fs::copy_file(shellFiles() / "long.wav", folder / (std::string(name) + ".wav"));
    // The two escaped bytes are é in UTF-8. The temporary stream closes at the end of the
    // statement, so the text is on disk before a test reads it.
    std::ofstream(folder / "utf8.lrc") << "[00:01.00]Caf\xC3\xA9\n[00:02.00]Two\n";
    std::ofstream(folder / "a.lrc") << lrc;
    std::ofstream(folder / "b.lrc") << "[00:05.00]Bee\n";
  }
  URL local(const std::string& name) const { return URL::fileURL((folder / name).string()); }
  void play(const std::string& name) { run(queue, player->load(local(name))); }
  std::shared_ptr<TrackLyrics> make(TrackLyrics::Seams seams = {}) {
    auto made = TrackLyrics::make(*source, std::move(seams));
    // The observer holds a raw pointer because a shared one, kept by the object it points to,
    // would keep that object alive forever.
    made->addObserver([this, raw = made.get()] { published.push_back(raw->state()); });
    return made;
  }
  // The qualification is needed: inside the class a plain `until` would find this member and not
  // the helper that takes the queue.
  bool until(const std::function<bool()>& done) { return testing::until(queue, done); }
  // A FLAC whose tags alone hold lyrics.
  void makeEmbedded() {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + (shellFiles() / "long.wav").string() +
                           "' -metadata 'lyrics=[00:04.00]Tagged' '" + (folder / "embedded.flac").string() + "'")
                              .c_str()),
              0);
  }

  TempXDG xdg;
  TestMainQueue queue;
  fs::path folder = makeTempFolder("track-lyrics");
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  // The tests pick plugins by position: 0 is the one scripted with lyrics, 1 the one without.
  std::shared_ptr<ActiveSource> source =
      ActiveSource::make(player, {fakePluginNamed("lyr", "Lyr"), fakePluginNamed("plain", "Plain")});
  std::vector<TrackLyrics::State> published;
};

TEST_F(TrackLyricsTest, LocalTracksFollowTheSideCarOrTheTagsAndOvertakenLoadsAreDropped) {
  // In Windows-1252 é is the single byte E9, which is not valid UTF-8 before a newline, so both
  // files give equal lyrics only if the encoding is recognised.
  ASSERT_EQ(std::system(("iconv -f UTF-8 -t WINDOWS-1252 '" + (folder / "utf8.lrc").string() + "' > '" +
                         (folder / "cp1252.lrc").string() + "'")
                            .c_str()),
            0);
  makeEmbedded();
  auto lyrics = make();
  lyrics->reload();
  EXPECT_EQ(lyrics->state().kind, Kind::idle) << "no track";
  EXPECT_TRUE(published.empty());

  const Lyrics cafe = synced({{1, "Café"}, {2, "Two"}});
  struct Row {
    std::string file;
    TrackLyrics::State expected;
  };
  const Row rows[] = {{"utf8.wav", TrackLyrics::State::loaded(cafe)},
                      {"cp1252.wav", TrackLyrics::State::loaded(cafe)},
                      {"embedded.flac", TrackLyrics::State::loaded(synced({{4, "Tagged"}}))},
                      {"none.wav", TrackLyrics::State::missing()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    published.clear();
    play(row.file);
    // Comparing the whole list also catches repeated or extra states. cp1252.wav has the same
    // lyrics as the row before, yet must still pass through loading because the track changed.
    EXPECT_EQ(published, (std::vector<TrackLyrics::State>{TrackLyrics::State::loading(), row.expected}));
  }

  // The same track again with equal lyrics: loaded stays, no observer runs.
  play("utf8.wav");
  published.clear();
  lyrics->reload();
  queue.runUntilIdle();
  EXPECT_EQ(lyrics->state(), TrackLyrics::State::loaded(cafe));
  EXPECT_TRUE(published.empty());
}

TEST_F(TrackLyricsTest, AGatedLoaderPublishesOnlyTheNewestTrack) {
  std::vector<std::pair<URL, TrackLyrics::Seams::Loaded>> pending;
  TrackLyrics::Seams seams;
  // Nothing is loaded here: the callback is kept, and the test decides when and in which order the
  // loads finish.
  seams.load = [&](const URL& url, TrackLyrics::Seams::Loaded done) { pending.emplace_back(url, std::move(done)); };
  auto lyrics = make(seams);

  play("a.wav");
  play("b.wav");
  ASSERT_EQ(pending.size(), 2u);
  // The newer load finishes first, then the older. Only one loading state is expected for the two
  // plays, since the second finds the loader already in it.
  pending[1].second(Lyrics::load(pending[1].first));
  pending[0].second(Lyrics::load(pending[0].first));
  EXPECT_EQ(published, (std::vector<TrackLyrics::State>{TrackLyrics::State::loading(),
                                                         TrackLyrics::State::loaded(synced({{5, "Bee"}}))}))
      << "the first result is discarded even when it arrives last";

  // The track goes to none while a load runs (a plugin without a track becomes the source): idle,
  // and the result is dropped.
  play("a.wav");
  ASSERT_EQ(pending.size(), 3u);
  script(*source->plugins().at(1), {hello});
  source->select(source->plugins().at(1));
  EXPECT_EQ(lyrics->state().kind, Kind::idle);
  pending[2].second(synced({{1, "late"}}));
  EXPECT_EQ(lyrics->state().kind, Kind::idle);
  queue.runUntilIdle();
}

TEST_F(TrackLyricsTest, ShiftsOfALocalTrackAreWrittenOnceAfterThePauseAndFailuresAreReported) {
  auto lyrics = make();
  int failures = 0;
  auto failed = [&] { ++failures; };
  lyrics->shift(0.1, failed);
  EXPECT_EQ(lyrics->state().kind, Kind::idle) << "a shift while idle changes nothing";

  play("a.wav");
  ASSERT_EQ(lyrics->state(), TrackLyrics::State::loaded(threeLines));
  // The steps come 0.5 s apart, and each restarts the 0.6 s wait. Were it not restarted, the first
  // step's save would fall 0.1 s into the second wait and the tag would show up too early.
  for (int step = 1; step <= 3; ++step) {
    lyrics->shift(0.1, failed);
    EXPECT_NEAR(lyrics->state().lyrics().shift, 0.1 * step, 1e-9);
    EXPECT_NEAR(*lyrics->state().lyrics().lines[0].time, 1 + 0.1 * step, 1e-9);
    queue.advance(0.5);
    EXPECT_FALSE(offsetTagOf(folder / "a.lrc")) << "nothing written within 0.6 s of a step";
  }
  // 0.5 s have passed since the third step; this 0.1 s completes the pause.
  queue.advance(0.1);
  queue.runUntilIdle();
  EXPECT_EQ(offsetTagOf(folder / "a.lrc"), -300) << "lines 0.3 s later: the offset tag counts the other way";
  const auto written = fs::last_write_time(folder / "a.lrc");
  queue.advance(5);
  EXPECT_EQ(fs::last_write_time(folder / "a.lrc"), written) << "written once";
  EXPECT_EQ(failures, 0);

  // Lyrics from the tags alone: the write fails once; a save overtaken by a later step never fails.
  makeEmbedded();
  play("embedded.flac");
  ASSERT_TRUE(lyrics->state().isSynced());
  int overtaken = 0;
  lyrics->shift(0.25, [&] { ++overtaken; });
  // The first save would be due at 0.6 s. The second step at 0.3 s replaces it, callback included,
  // with one due at 0.9 s, so only `failed` is called. The two steps add up to 0.5.
  queue.advance(0.3);
  lyrics->shift(0.25, failed);
  queue.advance(1);
  queue.runUntilIdle();
  EXPECT_EQ(overtaken, 0);
  EXPECT_EQ(failures, 1);
  EXPECT_NEAR(lyrics->state().lyrics().shift, 0.5, 1e-9) << "the lyrics keep the new timing";

  // Untimed lyrics and missing lyrics take no shift.
  std::ofstream(folder / "none.lrc") << "Just words\n";
  play("none.wav");
  published.clear();
  lyrics->shift(0.25, failed);
  fs::remove(folder / "none.lrc");
  // Playing another track in between makes none.wav a track change again, so it is looked up anew
  // without its side-car.
  play("b.wav");
  play("none.wav");
  ASSERT_EQ(lyrics->state().kind, Kind::missing);
  published.clear();
  lyrics->shift(0.25, failed);
  EXPECT_TRUE(published.empty());
  // Longer than the save pause, so a save wrongly scheduled by either shift would have raised the
  // failure count by now.
  queue.advance(1);
  EXPECT_EQ(failures, 1);
}

TEST_F(TrackLyricsTest, PluginTracksTakeTheReportedLyricsAndTheRememberedShift) {
  const std::string lines = R"([{"time_ms":1000,"text":"one"},{"time_ms":2000,"text":"two"}])";
  auto track = [](const std::string& id) {
    return event(R"({"event":"track","track":{"id":")" + id + R"(","title":"T"}})");
  };
  // Without lines the key is left out altogether, not sent as an empty list.
  auto report = [&](const std::string& id, bool withLines) {
    return event(R"({"event":"lyrics","id":")" + id + R"(")" + (withLines ? R"(,"lines":)" + lines : "") + "}");
  };
  std::shared_ptr<PluginSource> lyr = source->plugins().at(0), plain = source->plugins().at(1);
  // Each step waits for its own command word ("n1", "n2", ...).
  script(*lyr, {R"(event {"event":"hello","protocol":1,"features":["lyrics"]})", track("t1"), "wait n1",
                report("t1", true), "wait n2", track("t2"), report("t2", false), "wait n3", track("t1"),
                report("t1", true), "wait n4", track("t3"), report("t3", true), "wait n5", track("t1"),
                report("t1", true)});
  script(*plain, {hello, track("p1")});
  auto lyrics = make();
  const Lyrics oneTwo = synced({{1, "one"}, {2, "two"}});
  int step = 0;
  // Sends n1, n2 and so on in turn; the count must stay in step with the wait words in the script
  // above.
  auto next = [&] { lyr->send("n" + std::to_string(++step), {}); };

  source->select(lyr);
  // The plugin is a real child process, so its events arrive in real time and have to be waited
  // for.
  ASSERT_TRUE(until([&] { return lyr->trackID() == "t1"; }));
  EXPECT_EQ(lyrics->state().kind, Kind::loading) << "no report for the current track yet";
  next();
  ASSERT_TRUE(until([&] { return lyrics->state().isLoaded(); }));
  EXPECT_EQ(lyrics->state().lyrics(), oneTwo);
  lyrics->shift(0.5, [] { ADD_FAILURE() << "a plugin track writes nothing"; });
  EXPECT_EQ(lyrics->state().lyrics(), oneTwo.shifted(0.5));

  next();
  ASSERT_TRUE(until([&] { return lyr->trackID() == "t2" && lyrics->state().kind == Kind::missing; }))
      << "a report without lyrics: " << static_cast<int>(lyrics->state().kind) << " " << lyr->trackID().value_or("-")
      << " " << (lyr->lyrics() ? lyr->lyrics()->track : "none");
  next();
  ASSERT_TRUE(until([&] { return lyr->trackID() == "t1" && lyrics->state().isLoaded(); }));
  EXPECT_EQ(lyrics->state().lyrics(), oneTwo.shifted(0.5)) << "the first track comes back moved";
  next();
  ASSERT_TRUE(until([&] { return lyr->trackID() == "t3" && lyrics->state().isLoaded(); }));
  lyrics->shift(0.25, {});
  next();
  // The state is still loaded from t3 when the wait begins, so it alone would prove nothing; the
  // track id shows that the plugin has moved on.
  ASSERT_TRUE(until([&] { return lyr->trackID() == "t1" && lyrics->state().isLoaded(); }));
  // Only one shift is remembered: the 0.25 for t3 took the place of the 0.5 for t1, which
  // therefore returns with its reported times.
  EXPECT_EQ(lyrics->state().lyrics(), oneTwo) << "another track's shift replaced the remembered one";

  // A plugin without the feature: missing at once.
  source->select(plain);
  ASSERT_TRUE(until([&] { return plain->trackID() == "p1"; }));
  lyrics->reload();
  EXPECT_EQ(lyrics->state().kind, Kind::missing);
  // Runs past the save pause, so a save scheduled for a plugin track would still reach the
  // callback that fails the test.
  queue.advance(1);
}

}  // namespace track_lyrics_tests
}  // namespace ondrel
