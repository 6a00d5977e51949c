// The library actions on the real facade: a real scan of tones tagged by the ffmpeg tool, the real
// catalogue and search; and catalogues made from ready records through the facade's build seam.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

#include <cmath>
#include <cstdlib>

#include "OndrelApp/Control/ReplyFitting.h"
#include "OndrelCore/Library/LibraryScanner.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ControlAPITest;

// The library window's controller as the control API sees it; `poke()` tells the observers a
// change, as a scan's progress would.
class TestLibraryHost final : public LibraryHost {
 public:
  // Null until the fixture's launch() fills it. That must happen before the API is made, since
  // addChangeObserver() uses it at once.
  std::shared_ptr<Library> owned;
  std::vector<std::function<void(Library::Change)>> observers;
  std::shared_ptr<Library> library() const override { return owned; }
  void addChangeObserver(std::function<void(Library::Change)> observer) override {
    // The observer is copied into the list first and moved into the library second; the other way
    // round the list would keep an emptied function. Held in both places, it hears real changes as
    // well as those from poke().
    observers.push_back(observer);
    owned->addObserver(std::move(observer));
  }
  void poke() {
    for (auto& o : observers) o(Library::Change::state);
  }
};

// A one-second tone with the given tags, encoded by ffmpeg.
void tone(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& tags) {
  fs::create_directories(file.parent_path());
  // Dropping the input's metadata leaves the given tags as the only artist, album or title, which
  // the left-out cases below depend on.
  std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:duration=1 -map_metadata -1";
  // Values stand in single quotes for the shell, so a tag or path given here must not contain one
  // itself.
  for (const auto& [key, value] : tags) command += " -metadata " + key + "='" + value + "'";
  command += " '" + file.string() + "'";
  // A failed assertion leaves only this helper; the calling test carries on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Adds a real library and a second control API over it to the base fixture. A test writes its
// files, sets `given` if it wants a ready catalogue, then calls launch() and chooseAndScan(), and
// sends requests with ask(). The base fixture's own API stays without this library, so library
// requests must go through ask() and not call().
class ControlLibraryTest : public ControlAPITest {
 protected:
  // Declared before `music`, whose initial value is built from it.
  fs::path root = testing::makeTempFolder("control-library");
  fs::path music = root / "Music";
  std::shared_ptr<TestLibraryHost> host = std::make_shared<TestLibraryHost>();
  std::shared_ptr<ControlAPI> withLibrary;
  // A catalogue to give instead of the scanned one (the build seam); none: the real build.
  std::shared_ptr<const LibraryCatalog> given;

  void launch() {
    Library::Options options;
    // The watcher does nothing and returns an empty stop function, so scans come only from the
    // test's own requests and not from file changes.
    options.makeWatcher = [](const URL&, double, LibraryWatcher::OnChange) { return std::function<void()>(); };
    if (given) {
      // The scan still runs and hands over its files, but the build ignores them and answers with
      // the ready catalogue. The lambda holds its own share of it.
      options.build = [catalog = given](std::vector<LibraryFile>) { return giveCatalog(catalog); };
    }
    host->owned = Library::make(URL::fileURL((root / "Library.sqlite").string()), LibraryScanner::defaultReader, 1e6,
                                options);
    // The library finishes its start before the API is made, so the first request doesn't meet it
    // half loaded.
    queue.runUntilIdle();
    withLibrary = ControlAPI::make(ControlAPI::Parts{controller, equalizer, {}, {}, host, nullptr}, publisher);
  }
  // A coroutine with the catalogue as a by-value parameter: the copy lives in the coroutine's
  // frame, so it doesn't depend on the lambda that started it.
  static Task<std::shared_ptr<const LibraryCatalog>> giveCatalog(std::shared_ptr<const LibraryCatalog> catalog) {
    co_return catalog;
  }
  void TearDown() override {
    // The library is null if the test never reached launch(). Running the queue after the stop
    // lets pending work end while the fixture's members still exist.
    if (host->owned) host->owned->stopScanning();
    queue.runUntilIdle();
  }
  ControlResponse ask(ControlRequest request) { return testing::run(queue, withLibrary->handle(std::move(request))); }
  ControlResponse ask(const std::string& action) { return ask(ControlRequest(1, action)); }
  void chooseAndScan() {
    // The folder is chosen with a closing slash, while the status names it without one. The scan
    // has ended when the queue is idle, so the state must be ready.
    host->owned->choose(URL::fileURL(music.string() + "/"));
    queue.runUntilIdle();
    ASSERT_EQ(host->owned->state().kind, Library::State::Kind::ready);
  }
  // The id text of the first catalogue entry whose name or title is `name`.
  std::string artistID(const std::string& name) {
    // Needs a catalogue, so call it after the scan. An unknown name gives an empty text, which is
    // no valid library ID and makes the request fail.
    for (const auto& a : host->owned->catalog()->artists())
      if (a.name == name) return LibraryCatalog::id(a).description();
    return "";
  }
  std::string albumID(const std::string& title) {
    for (const auto& a : host->owned->catalog()->albums())
      if (a.title == title) return LibraryCatalog::id(a).description();
    return "";
  }
  std::string trackID(const std::string& title) {
    for (const auto& t : host->owned->catalog()->tracks())
      if (t.title == title) return LibraryCatalog::id(t).description();
    return "";
  }
  std::vector<std::string> playlistTitles() const {
    std::vector<std::string> out;
    for (const auto& item : playback.playlist().items()) out.push_back(item.title.value_or(""));
    return out;
  }
};

TEST_F(ControlLibraryTest, ScannedTonesPlayAddListAndSearch) {
  // Five files carry an artist, an album and a title: One, Two, Three, Four and Five, in three
  // albums by two artists. The last two files lack an artist and are left out, which gives the 5,
  // 3, 2 and 2 checked after the scan.
  tone(music / "Alpha" / "First" / "1.flac", {{"artist", "Alpha"}, {"album", "First"}, {"title", "One"}, {"track", "1"}});
  tone(music / "Alpha" / "First" / "2.flac", {{"artist", "Alpha"}, {"album", "First"}, {"title", "Two"}, {"track", "2"}});
  tone(music / "Alpha" / "Second" / "1.flac", {{"artist", "Alpha"}, {"album", "Second"}, {"title", "Three"}});
  tone(music / "Beta" / "Third" / "1.flac", {{"artist", "Beta"}, {"album", "Third"}, {"title", "Four"}});
  // The byte 0xFF never occurs in UTF-8, so this name can't be sent as plain text; the end of the
  // test opens the file through the path the search returns.
  tone(music / "Beta" / "Third" / "\xFF odd.flac", {{"artist", "Beta"}, {"album", "Third"}, {"title", "Five"}});
  tone(music / "untagged.flac", {});
  tone(music / "titled.flac", {{"title", "Only a title"}});
  launch();

  // Before a folder is chosen.
  ControlResponse none = ask("library");
  // Having no folder is a state and not an error for "library", whereas scanning and playing are
  // refused until one is chosen.
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.library->status.state, "no-folder");
  EXPECT_FALSE(none.library->status.folder);
  EXPECT_EQ(none.library->status.tracks, 0);
  EXPECT_FALSE(none.state);
  EXPECT_EQ(ask("library-scan").error, "Choose a library folder in Ondrel first: File → Choose Library Folder…");
  ControlRequest play(ControlAction::libraryPlay);
  play.itemID = "t:1";
  EXPECT_EQ(ask(play).error, "Choose a library folder in Ondrel first.");

  chooseAndScan();
  ControlResponse ready = ask("library");
  EXPECT_EQ(ready.library->status.state, "ready");
  EXPECT_EQ(ready.library->status.tracks, 5);
  EXPECT_EQ(ready.library->status.albums, 3);
  EXPECT_EQ(ready.library->status.artists, 2);
  EXPECT_EQ(ready.library->status.leftOut, 2);
  EXPECT_EQ(ready.library->status.folder, music.string());
  EXPECT_FALSE(ready.library->status.progress);
  EXPECT_TRUE(ready.library->status.scannedAt);

  // Play an artist: its tracks in catalogue order.
  play.itemID.reset();
  play.itemIDs = std::vector<std::string>{artistID("Alpha")};
  ControlResponse played = ask(play);
  ASSERT_TRUE(played.ok) << played.error.value_or("");
  EXPECT_EQ(played.added, 3);
  // Catalogue order goes by album and then by track: both tracks of "First" come before "Three"
  // from "Second". Each row is titled with artist and title.
  EXPECT_EQ(playlistTitles(), (std::vector<std::string>{"Alpha - One", "Alpha - Two", "Alpha - Three"}));
  EXPECT_EQ(played.state->state, "playing");
  // An album and then one of its tracks: each once.
  play.itemIDs = std::vector<std::string>{albumID("First"), trackID("Two")};
  EXPECT_EQ(ask(play).added, 2);
  // Bad ids, before anything else; a valid id with another prefix.
  play.itemIDs = std::vector<std::string>{trackID("One"), "x:1"};
  EXPECT_EQ(ask(play).error, "library-play requires library IDs (t:…, al:… or ar:…)");
  // The list is present but empty, and the request is refused even with a good single ID beside
  // it: a given list takes precedence.
  play.itemIDs = std::vector<std::string>{};
  play.itemID = trackID("One");
  EXPECT_EQ(ask(play).error, "library-play requires library IDs (t:…, al:… or ar:…)");
  // Well formed, with 16 hexadecimal digits, but no artist has it, so the message differs from
  // that for a malformed ID.
  play.itemIDs = std::vector<std::string>{"ar:00000000000000ff"};
  EXPECT_EQ(ask(play).error, "Not in the library.");
  // Still the two rows of the last successful play: none of the refused requests touched the list.
  EXPECT_EQ(playback.playlist().items().size(), 2u);

  // Add next while two rows are queued: to the end of the list and of the queue.
  playback.enqueue({playback.playlist().items()[1].id(), playback.playlist().items()[0].id()});
  ControlRequest add(ControlAction::libraryAdd);
  add.itemIDs = std::vector<std::string>{albumID("Third")};
  // Modes are matched exactly, so the capital N is refused.
  add.mode = "Next";
  EXPECT_EQ(ask(add).error, "library-add mode must be end or next");
  add.mode = "next";
  ControlResponse added = ask(add);
  EXPECT_EQ(added.added, 2);
  ASSERT_EQ(playback.playlist().items().size(), 4u);
  // Two queued rows and two new ones make 4. The first new row stands third in both the list and
  // the queue, behind what was already waiting.
  EXPECT_EQ(playback.playlist().queue().size(), 4u);
  EXPECT_EQ(playback.playlist().queue()[2], playback.playlist().items()[2].id());

  // The left-out files with their reasons.
  ControlResponse left = ask("library-left-out");
  ASSERT_TRUE(left.ok);
  ASSERT_EQ(left.library->leftOut->files.size(), 2u);
  // Keyed by path, so the check doesn't depend on the order in which the files are listed.
  std::map<std::string, std::string> reasons;
  for (const auto& f : left.library->leftOut->files) reasons[f.path] = f.reason;
  EXPECT_EQ(reasons[(music / "untagged.flac").string()], "no-tags");
  EXPECT_EQ(reasons[(music / "titled.flac").string()], "no-artist");
  ControlRequest past(ControlAction::libraryLeftOut);
  // An offset equal to the total is allowed and gives an empty page that still reports the total
  // of 2; a limit of 0 is an error.
  past.offset = 2;
  ControlResponse end = ask(past);
  EXPECT_TRUE(end.library->leftOut->files.empty());
  EXPECT_EQ(end.library->leftOut->total, 2);
  past.limit = 0;
  EXPECT_EQ(ask(past).error, "Offset must be nonnegative and limit must be 1–100");

  // Search, one table.
  struct Row {
    const char* name;
    std::optional<std::string> mode, itemID, query;
    std::int64_t offset;
    std::optional<std::string> error;
    // Both arrays count artists, albums and tracks in that order. Rows that expect an error leave
    // them zero, and the loop skips them.
    std::array<std::size_t, 3> shown;
    std::array<std::int64_t, 3> totals;
  };
  // In "albums paged" the offset of 1 leaves 2 of the 3 albums; the other kinds show nothing, yet
  // their totals stay 2 and 5. A scope narrows the totals too: Alpha has 2 albums and 3 tracks.
  // "15 digits" is one digit short of a full ID.
  const std::vector<Row> rows = {
      {"no query", {}, {}, {}, 0, {}, {2, 3, 5}, {2, 3, 5}},
      {"albums paged", "albums", {}, {}, 1, {}, {0, 2, 0}, {2, 3, 5}},
      {"artist scope", {}, artistID("Alpha"), {}, 0, {}, {0, 2, 3}, {0, 2, 3}},
      {"album scope", {}, albumID("Third"), {}, 0, {}, {0, 0, 2}, {0, 0, 2}},
      {"track scope", {}, trackID("One"), {}, 0, "Browse an artist or album: " + trackID("One") + " is a track", {}, {}},
      {"15 digits", {}, "ar:000000000000000", {}, 0, "Not in the library: ar:000000000000000", {}, {}},
      {"mode case", "Artists", {}, {}, 0, "library-search mode must be artists, albums or tracks", {}, {}},
      {"query", {}, {}, "three", 0, {}, {0, 0, 1}, {0, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ControlRequest r(ControlAction::librarySearch);
    r.mode = row.mode;
    r.itemID = row.itemID;
    r.query = row.query;
    r.offset = row.offset;
    ControlResponse found = ask(r);
    if (row.error) {
      EXPECT_EQ(found.error, *row.error);
      continue;
    }
    ASSERT_TRUE(found.ok) << found.error.value_or("");
    const ControlLibraryResults& results = *found.library->results;
    EXPECT_EQ((std::array<std::size_t, 3>{results.artists.size(), results.albums.size(), results.tracks.size()}),
              row.shown);
    EXPECT_EQ((std::array<std::int64_t, 3>{results.artistsTotal, results.albumsTotal, results.tracksTotal}), row.totals);
    EXPECT_EQ(results.offset, row.offset);
  }

  // The 0xFF file's path is a file URL that "open" takes back and plays.
  ControlRequest beta(ControlAction::librarySearch);
  beta.query = "five";
  ControlResponse five = ask(beta);
  ASSERT_EQ(five.library->results->tracks.size(), 1u);
  const std::string path = five.library->results->tracks[0].path;
  EXPECT_EQ(path.rfind("file://", 0), 0u) << path;
  ControlRequest open(ControlAction::open);
  // The path goes back exactly as received, so the escaped form must lead to the same file on
  // disk.
  open.paths = {path};
  ControlResponse opened = ask(open);
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  EXPECT_EQ(opened.added, 1);
  EXPECT_EQ(opened.state->state, "playing");

  // A rescan answers at once with the running scan's status.
  ControlResponse scan = ask("library-scan");
  ASSERT_TRUE(scan.ok);
  EXPECT_EQ(scan.library->status.state, "scanning");
  EXPECT_EQ(scan.library->status.progress, (ControlLibraryProgress{"walking", 0, 0}));
  queue.runUntilIdle();
}

TEST_F(ControlLibraryTest, LibraryEventsPassOnceASecondPerStateWord) {
  tone(music / "Alpha" / "First" / "1.flac", {{"artist", "Alpha"}, {"album", "First"}, {"title", "One"}});
  launch();
  chooseAndScan();
  ASSERT_TRUE(ask("subscribe").ok);
  // Lets the events of the scan and the subscription, and the one-second spacing after them, run
  // out before the list is cleared, so the count below starts from rest.
  queue.advance(2);
  publisher->events.clear();
  // Progress ten times a second for 3 s, the state word staying "ready".
  for (int i = 0; i < 30; ++i) {
    // Tells of a change although the state is the same, so only the throttle decides which of the
    // 30 notices become events.
    host->poke();
    queue.advance(0.1);
  }
  queue.advance(1.5);  // the trailing re-check
  std::vector<double> times;
  for (const auto& sent : publisher->events) {
    EXPECT_EQ(sent.event.changes, std::vector<std::string>{"library"});
    ASSERT_TRUE(sent.event.library);
    EXPECT_EQ(sent.event.library->state, "ready");
    times.push_back(sent.at);
  }
  // Three seconds at one event a second, with some room for the first event and the trailing one:
  // 3 to 5 events from 30 notices. The gap is checked against 0.99 to allow for rounding.
  EXPECT_GE(times.size(), 3u);
  EXPECT_LE(times.size(), 5u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.99);
  // A change of the state word passes at once.
  publisher->events.clear();
  host->owned->rescan(false);  // "scanning" now, told to the observers
  // Just over the 50 ms for which changes are gathered, and far below the one-second throttle, so
  // an event here can only have passed without waiting for it.
  queue.advance(0.06);
  ASSERT_FALSE(publisher->events.empty()) << "not held back by the throttle";
  EXPECT_EQ(publisher->events[0].event.changes, std::vector<std::string>{"library"});
  queue.runUntilIdle();
}

TEST_F(ControlLibraryTest, RecordsFromReadyCataloguesAreCutAndFitted) {
  // A real file gives the scan something to read on its way to ready; what the requests see comes
  // from the catalogue below.
  tone(music / "a.flac", {{"artist", "A"}, {"title", "a"}});
  // 600 characters whose 512th is a family emoji of ZWJ-joined code points.
  std::string name;
  // 511 letters, one emoji and 88 letters make 600 characters. The emoji is five code points in 18
  // bytes, so a cut by bytes or code points would split it.
  for (int i = 0; i < 511; ++i) name += "n";
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  name += family;
  for (int i = 0; i < 88; ++i) name += "m";
  // Over 1,100 bytes a path, so 100 tracks need more than 110,000 bytes for paths alone and can't
  // fit into a reply of less than 65,536.
  const std::string longPath = std::string(900, 'p') + "/" + std::string(200, 'q') + ".flac";
  std::vector<LibraryCatalog::Track> tracks;
  for (int i = 0; i < 100; ++i) {
    LibraryCatalog::Track t;
    t.id = i + 1;
    t.path = longPath + std::to_string(i);
    t.title = std::string(400, 't');
    t.artist = name;
    t.artistIndex = 0;
    // Track 0 is the odd one, with a duration that JSON has no number for and no album. The others
    // have both, so the two kinds can be compared in one reply.
    if (i == 0) t.duration = std::nan("");
    if (i > 0) t.albumIndex = 0;
    if (i > 0) t.duration = 3.5;
    tracks.push_back(t);
  }
  // The ranges run from a first index up to an end that is not included: the album holds tracks 1
  // to 99, the artist album 0 and tracks 0 to 99.
  std::vector<LibraryCatalog::Album> albums = {{7, "Album", 0, 1999, "p", IndexRange{1, 100}}};
  std::vector<LibraryCatalog::Artist> artists = {{9, name, IndexRange{0, 1}, IndexRange{0, 100}}};
  std::vector<LibraryCatalog::LeftOut> leftOut;
  // 50 paths of 1,500 bytes are 75,000 bytes, again more than one reply may hold.
  for (int i = 0; i < 50; ++i) leftOut.push_back({std::string(1500, 'l') + std::to_string(i), LibraryRules::LeftOut::noTags});
  FoldCache folded;
  // Must be set before launch(), which decides there whether the library gets the substitute
  // build.
  given = std::make_shared<LibraryCatalog>(tracks, albums, artists, leftOut, folded);
  launch();
  chooseAndScan();

  ControlRequest artistsOnly(ControlAction::librarySearch);
  artistsOnly.mode = "artists";
  ControlResponse a = ask(artistsOnly);
  ASSERT_TRUE(a.ok) << a.error.value_or("");
  EXPECT_EQ(a.library->results->artists[0].name, name.substr(0, 511) + family) << "the emoji sequence kept whole";

  ControlRequest tracksPage(ControlAction::librarySearch);
  tracksPage.mode = "tracks";
  tracksPage.limit = 100;
  // The counter adds up over requests, so it is cleared before each one that is measured.
  withLibrary->probes.fittingEncodings = 0;
  ControlResponse t = ask(tracksPage);
  ASSERT_TRUE(t.ok);
  const auto& got = t.library->results->tracks;
  EXPECT_LT(got.size(), 100u);
  EXPECT_GT(got.size(), 0u);
  // Halving a range of 100 takes about seven steps, so 9 leaves a little room; dropping tracks one
  // at a time would need many more encodings.
  EXPECT_LE(withLibrary->probes.fittingEncodings, 9);
  EXPECT_LT(encodeJSON(t).size(), 65536u);
  // The same reply with its last track repeated must reach the limit. That shows the cut was no
  // deeper than needed, as the tracks are nearly equal in length.
  ControlResponse oneMore = t;
  ControlLibraryTrack extra = got.back();
  oneMore.library->results->tracks.push_back(extra);
  EXPECT_GE(encodeJSON(oneMore).size(), 65536u) << "the longest leading part that fits";
  // The total counts the matches and not the tracks sent, so a client can tell that the page was
  // shortened and ask on from there.
  EXPECT_EQ(t.library->results->tracksTotal, 100);
  EXPECT_FALSE(got[0].duration) << "NaN left out";
  EXPECT_FALSE(got[0].album);
  EXPECT_FALSE(got[0].albumID);
  EXPECT_EQ(got[1].album, "Album");
  EXPECT_EQ(got[1].duration, 3.5);

  withLibrary->probes.fittingEncodings = 0;
  ControlResponse left = ask("library-left-out");
  ASSERT_TRUE(left.ok);
  EXPECT_LT(left.library->leftOut->files.size(), 50u);
  EXPECT_LE(withLibrary->probes.fittingEncodings, 9);
  EXPECT_EQ(left.library->leftOut->total, 50);
}

// Needs no fixture: the status is worked out from the state, catalogue, folder and scan time
// passed in, so states that are hard to bring about with a real library can be checked directly.
TEST(ControlLibraryStatusWords, EveryStateGivesItsWord) {
  using State = Library::State;
  using Kind = State::Kind;
  LibraryScanner::Progress reading{LibraryScanner::Progress::Phase::reading, 3, 9};
  struct Row {
    State state;
    const char* word;
    std::optional<ControlLibraryProgress> progress;
    std::optional<std::string> error;
  };
  // Only scanning carries progress and only a failure carries an error text. A scan with default
  // progress reports "walking" with zero counts.
  const std::vector<Row> rows = {
      {State::scanning(reading), "scanning", ControlLibraryProgress{"reading", 3, 9}, {}},
      {State::scanning({}), "scanning", ControlLibraryProgress{"walking", 0, 0}, {}},
      {State::failed("disk on fire"), "failed", {}, "disk on fire"},
      {State::of(Kind::loading), "loading", {}, {}},
      {State::of(Kind::noFolder), "no-folder", {}, {}},
      {State::of(Kind::ready), "ready", {}, {}},
      {State::of(Kind::offline), "offline", {}, {}},
      {State::of(Kind::needsAccess), "needs-access", {}, {}},
  };
  for (const Row& row : rows) {
    // The folder and scan time are the same for every row, because both must be reported whatever
    // the state. The byte 0xFF turns the folder into an escaped URL, without the closing slash.
    ControlLibraryStatus status =
        ControlAPI::libraryStatus(row.state, *LibraryCatalog::empty(), URL::fileURL("/m/\xFF/"), 1.5);
    EXPECT_EQ(status.state, row.word);
    EXPECT_EQ(status.progress, row.progress) << row.word;
    EXPECT_EQ(status.error, row.error) << row.word;
    EXPECT_EQ(status.folder, "file:///m/%FF") << "the folder's path, in the form open takes back";
    EXPECT_EQ(status.scannedAt, 1.5);
  }
}

}  // namespace
}  // namespace ondrel
