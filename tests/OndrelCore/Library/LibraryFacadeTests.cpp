// The library facade and its upkeep on the virtual main queue, with a real engine over a temporary
// database and folder, a fake tag reader and a counting watcher factory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "OndrelTestPaths.h"
#include "LibraryScanTestSupport.h"
#include "LibraryTestSupport.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Volumes/Volumes.h"
#include "LibraryFacadeTestSupport.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Kind = Library::State::Kind;
using Phase = LibraryScanner::Progress::Phase;

// Tags made from the path: "<artist>/<album>/<title>.mp3"; a name starting with "bad" has none.
std::optional<TrackTags> tagsOf(const URL& url) {
  // For A/X/1.mp3 the title is 1 and the artist A, two folders up; the album folder X is skipped
  // and not stored as a tag.
  if (url.lastPathComponent().starts_with("bad")) return std::nullopt;
  TrackTags tags;
  tags.title = url.deletingPathExtensionName();
  tags.artist = url.deletingLastPathComponent().deletingLastPathComponent().lastPathComponent();
  tags.duration = 60;
  return tags;
}

// Answers "not local" for the folders below `networkRoot`, passing the rest on.
class NetworkVolumes : public VolumeSystem {
 public:
  std::string networkRoot;
  std::optional<FileSystemStats> fileSystem(const std::string& path) const override {
    // The added slash keeps a sibling such as Remote2 from counting as below Remote.
    if (!networkRoot.empty() && (path == networkRoot || path.starts_with(networkRoot + "/"))) {
      return FileSystemStats{0x6969, 1};  // NFS
    }
    return VolumeSystem::fileSystem(path);
  }
};

// Runs the library on a virtual main queue. launch() opens it and records its announcements in
// `changes`, the fake factory hands the watcher's callback to the test through `watcherChange`,
// and `onState` lets a test act in the middle of a scan. Timers such as the one of the launch scan
// wait until a test moves the clock.
class LibraryFacadeTest : public ::testing::Test {
 public:
  LibraryFacadeTest() {
    reader.tags = tagsOf;
    fs::create_directories(music);
    fs::create_directories(database.parent_path());
  }
  ~LibraryFacadeTest() override {
    // Ends the scan and drains the queue while the members are still alive, as the reader and the
    // handlers refer to them.
    if (library) library->stopScanning();
    queue.runUntilIdle();
  }

  // The factory counts the watchers made, and the function it returns counts the stops, so a test
  // can tell a kept watcher from a replaced one.
  Library::Options options() {
    Library::Options o;
    o.makeWatcher = [this](const URL& folder, double latency, LibraryWatcher::OnChange onChange) {
      ++watcherMakes;
      watchedFolder = folder;
      EXPECT_EQ(latency, 2.0);
      watcherChange = std::move(onChange);
      return std::function<void()>([this] { ++watcherStops; });
    };
    if (build) o.build = build;
    return o;
  }
  void launch(double reconcileAfter = 10) {
    library = Library::make(URL::fileURL(database.string()), reader.function(), reconcileAfter, options());
    library->addObserver([this](Library::Change change) {
      if (change == Library::Change::catalog) {
        changes.push_back("catalog");
        return;
      }
      const Library::State& state = library->state();
      changes.push_back(state.kind == Kind::scanning ? "scanning" : "state");
      if (onState) onState(state);
    });
    queue.runUntilIdle();
  }
  // Stores the folder (and scans it once) before the launch, as an earlier run of the program would.
  void storeFolder(bool scan = true) {
    // This engine closes when the function returns, before launch() opens the same database. The
    // scan gets tagsOf directly and not `reader`, so reader.calls() counts the library's reads
    // alone.
    LibraryEngine engine(URL::fileURL(database.string()));
    engine.setSource(LibraryRoot::source(testing::folderURL(music)));
    if (scan) LibraryScanner::scan(testing::folderURL(music), std::nullopt, false, engine, tagsOf, 2,
                                   [](const LibraryScanner::Progress&) {});
  }
  void add(const std::string& path) { testing::writeFile(music / path, "x"); }
  // One read at a time moves the clock by `seconds`, on the main thread, and goes on once the
  // timers due by then have fired there (a timer due now fires after those due before it).
  void eachReadMovesTheClock(double seconds) {
    // Runs on a reader thread and blocks it until the main queue has done the posted job, so a
    // scan with this hook needs the main thread to be running the queue. The references captured
    // by the job stay valid because of that wait.
    reader.during = [this, seconds](const URL&) {
      std::lock_guard lock(oneReadAtATime);
      std::promise<void> caughtUp;
      MainQueue::shared().post([&] {
        queue.clock().advance(seconds);
        MainQueue::shared().after(0, [&] { caughtUp.set_value(); });
      });
      caughtUp.get_future().wait();
    };
  }
  // Counts the catalogue, which leaves out files without tags, and not the rows in the store.
  std::size_t trackCount() { return library->catalog()->tracks().size(); }
  int scansStarted() {
    return static_cast<int>(std::count(scanningStarts.begin(), scanningStarts.end(), true));
  }

  // Declared first and so destroyed last, after the library and the reader that use it.
  TestMainQueue queue;
  testing::TemporaryFolder temp;
  fs::path music = temp.path() / "Music" / "Library";
  fs::path database = temp.path() / "Data" / "Library.sqlite";
  testing::FakeReader reader;
  std::mutex oneReadAtATime;
  std::shared_ptr<Library> library;
  std::vector<std::string> changes;
  std::function<void(const Library::State&)> onState;
  std::vector<bool> scanningStarts;
  int watcherMakes = 0, watcherStops = 0;
  URL watchedFolder;
  LibraryWatcher::OnChange watcherChange;
  std::function<Task<Library::Catalog>(std::vector<LibraryFile>)> build;  // the real one when empty
};

// The launch shows the two stored tracks without a read; the third file was added after the stored
// scan and appears only with the launch scan.
TEST_F(LibraryFacadeTest, LaunchShowsTheStoredCatalogueAndScansTenSecondsLater) {
  add("A/X/1.mp3");
  add("A/X/2.mp3");
  storeFolder();
  add("A/X/3.mp3");
  launch();
  EXPECT_EQ(library->state().kind, Kind::ready);
  EXPECT_EQ(changes, (std::vector<std::string>{"state", "catalog"}));
  EXPECT_EQ(trackCount(), 2u);
  EXPECT_EQ(library->folder(), testing::folderURL(music));
  const int readsBefore = reader.calls();
  queue.advance(9.99);
  EXPECT_EQ(reader.calls(), readsBefore);
  queue.advance(0.01);
  EXPECT_EQ(reader.calls(), readsBefore + 1);  // only the new file
  EXPECT_EQ(library->state().kind, Kind::ready);
  EXPECT_EQ(trackCount(), 3u);
  ASSERT_TRUE(library->lastScan());
  EXPECT_EQ(library->lastScan()->summary.read, 1);
  EXPECT_TRUE(library->scannedAt());
}

TEST_F(LibraryFacadeTest, AStopDuringTheLaunchWaitPreventsTheScan) {
  storeFolder();
  // Not in the stored index, so a launch scan would have read it and raised the count above 0.
  add("A/X/1.mp3");
  launch();
  library->stopScanning();
  queue.advance(20);
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_EQ(library->state().kind, Kind::ready);
}

TEST_F(LibraryFacadeTest, LaunchWithoutAFolderOrWithAnUnopenableDatabase) {
  launch();
  EXPECT_EQ(library->state().kind, Kind::noFolder);
  library->rescan(true);
  queue.runUntilIdle();
  EXPECT_EQ(library->state().kind, Kind::noFolder);

  library.reset();
  // A plain file stands where the database's folder should be, so the database cannot be opened or
  // created there.
  testing::writeFile(temp.path() / "File", "x");
  database = temp.path() / "File" / "Library.sqlite";
  launch();
  EXPECT_EQ(library->state().kind, Kind::failed);
  EXPECT_FALSE(library->state().message.empty());
  add("A/X/1.mp3");
  // With no engine open both requests are dropped, so the chosen folder is not even remembered.
  library->choose(testing::folderURL(music));
  library->rescan(true);
  queue.advance(20);
  EXPECT_EQ(library->state().kind, Kind::failed);
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_FALSE(library->folder());
}

// Wishes that arrive while a scan runs are merged into one pending request: force stays once asked
// for, folder sets are joined, and the whole library takes in any folders. The empty path means
// the library folder itself and so counts as the whole library.
TEST_F(LibraryFacadeTest, RequestsDuringAScanWaitMergedAsOne) {
  using Request = Library::Request;
  struct Case {
    std::string name;
    std::vector<std::function<void(LibraryFacadeTest&)>> wishes;
    Request expected;
  };
  auto folder = [](std::set<std::string> paths) {
    return [paths](LibraryFacadeTest& t) { t.watcherChange(LibraryWatchChange::folders(paths)); };
  };
  auto whole = [](LibraryFacadeTest& t) { t.watcherChange(LibraryWatchChange::everything()); };
  auto rescan = [](bool force) { return [force](LibraryFacadeTest& t) { t.library->rescan(force); }; };
  const std::vector<Case> cases = {
      {"forced and unforced rescans", {rescan(true), rescan(false)}, Request{std::nullopt, true}},
      {"two folders", {folder({"A"}), folder({"B"})}, Request{std::set<std::string>{"A", "B"}, false}},
      {"two folders, then the whole library", {folder({"A"}), folder({"B"}), whole}, Request{std::nullopt, false}},
      {"the folder itself", {folder({"A"}), folder({""})}, Request{std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database makes each case read its 4 files again, so there is a reading phase to act
    // in.
    fs::remove_all(temp.path() / "Data");
    fs::create_directories(database.parent_path());
    library.reset();
    for (int i = 0; i < 3; ++i) add("A/X/" + std::to_string(i) + ".mp3");
    add("B/1.mp3");
    launch();
    std::optional<Request> seen;
    bool done = false;
    onState = [&](const Library::State& state) {
      // Acts once, at the first report of the reading phase; later reports and the follow-up scan
      // must not add the wishes again.
      if (done || state.kind != Kind::scanning || state.progress.phase != Phase::reading) return;
      done = true;
      EXPECT_TRUE(library->isScanRunning());
      for (const auto& wish : c.wishes) wish(*this);
      // The watcher's wishes arrive by posting; this job runs after them, while the scan still runs.
      queue.post([&] { seen = library->pendingRequest(); });
    };
    library->choose(testing::folderURL(music));
    queue.runUntilIdle();
    onState = nullptr;
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(library->pendingRequest());
    EXPECT_FALSE(library->isScanRunning());
    EXPECT_EQ(library->state().kind, Kind::ready);
  }
}

TEST_F(LibraryFacadeTest, RescanBeforeTheLaunchEndedOrWithoutFolderDoesNothing) {
  storeFolder();
  add("A/X/1.mp3");
  // Does not use launch(), which would run the queue and finish the loading before the rescan.
  library = Library::make(URL::fileURL(database.string()), reader.function(), 10, options());
  library->rescan(true);  // still loading: the engine is not open yet
  EXPECT_FALSE(library->isScanRunning());
  queue.runUntilIdle();
  EXPECT_EQ(library->state().kind, Kind::ready);
  // The forced rescan was dropped and not kept for later; the launch scan still waits for its ten
  // seconds.
  EXPECT_EQ(reader.calls(), 0);
}

TEST_F(LibraryFacadeTest, ChoosingDuringAScanCancelsItAndScansTheNewFolderForced) {
  const fs::path other = temp.path() / "Other";
  // Enough files that the first scan is still reading when the other folder is chosen.
  for (int i = 0; i < 300; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  testing::writeFile(other / "B/Y/bad.mp3", "x");
  testing::writeFile(other / "B/Y/1.mp3", "x");
  launch();
  std::vector<Library::State> afterChoice;
  bool chosen = false;
  onState = [&](const Library::State& state) {
    if (chosen) {
      afterChoice.push_back(state);
      // The scan time belonged to the old folder, so it must be gone once the new one is being
      // scanned.
      if (state.kind == Kind::scanning) {
        EXPECT_FALSE(library->scannedAt());
      }
      return;
    }
    if (state.kind == Kind::scanning && state.progress.phase == Phase::reading &&
        library->folder() == testing::folderURL(music)) {
      chosen = true;
      library->choose(testing::folderURL(other));
      library->rescan(false);  // made before the new folder is stored: dropped
    }
  };
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(library->folder(), testing::folderURL(other));
  EXPECT_EQ(library->state().kind, Kind::ready);
  ASSERT_FALSE(afterChoice.empty());
  // Only the new folder's scan moved the state: it started at walking 0/0 and read 2 files.
  EXPECT_EQ(afterChoice.front(), Library::State::scanning({Phase::walking, 0, 0}));
  for (const Library::State& state : afterChoice) {
    if (state.kind == Kind::scanning && state.progress.phase == Phase::reading) {
      EXPECT_EQ(state.progress.total, 2);
    }
  }
  // A second start would mean that the rescan asked for right after the choice had been kept.
  EXPECT_EQ(std::count(afterChoice.begin(), afterChoice.end(), Library::State::scanning({Phase::walking, 0, 0})), 1);
  EXPECT_TRUE(library->scannedAt());
  EXPECT_EQ(trackCount(), 1u);  // the file without tags is kept out
  onState = nullptr;

  // Choosing the same folder again scans it forced: the file without tags is read again.
  const int reads = reader.calls();
  library->choose(testing::folderURL(other));
  queue.runUntilIdle();
  // Of the two stored files only bad.mp3 has no tags, so the forced scan reads one and the
  // unforced one below reads none.
  EXPECT_EQ(reader.calls(), reads + 1);
  library->rescan(false);
  queue.runUntilIdle();
  EXPECT_EQ(reader.calls(), reads + 1);
}

TEST_F(LibraryFacadeTest, OutcomesOfAScan) {
  add("A/X/1.mp3");
  launch();
  // Success: ready, counts and duration, and the scan time of a whole-library scan.
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  EXPECT_EQ(library->state().kind, Kind::ready);
  ASSERT_TRUE(library->lastScan());
  EXPECT_EQ(library->lastScan()->summary.read, 1);
  EXPECT_GE(library->lastScan()->duration, 0);
  EXPECT_TRUE(library->scannedAt());

  struct Case {
    std::string name;
    std::function<void()> arrange, restore;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {"folder gone", [&] { fs::rename(music, temp.path() / "Away"); }, [&] { fs::rename(temp.path() / "Away", music); },
       Kind::offline},
      {"no permission",
       [&] { fs::permissions(music, fs::perms::none); },
       [&] { fs::permissions(music, fs::perms::owner_all); }, Kind::needsAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root may read a folder without any permission bits, so the case could not arise. It is left
    // before `arrange`, with nothing to restore.
    if (c.expected == Kind::needsAccess && ::geteuid() == 0) {
      std::puts("skipped the permission case: root reads every folder");
      continue;
    }
    const auto last = library->lastScan()->summary;
    c.arrange();
    library->rescan(false);
    queue.runUntilIdle();
    EXPECT_EQ(library->state().kind, c.expected);
    // A failed scan keeps the numbers of the last one that succeeded, and the catalogue keeps its
    // track.
    EXPECT_EQ(library->lastScan()->summary, last);
    EXPECT_EQ(trackCount(), 1u);
    c.restore();
    library->volumeDidMount();  // leaves offline and needsAccess through a new scan
    queue.runUntilIdle();
    EXPECT_EQ(library->state().kind, Kind::ready);
  }
}

TEST_F(LibraryFacadeTest, AScanStoppedAtQuitLeavesScanningAndSameProgressIsAnnouncedOnce) {
  for (int i = 0; i < 3; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  launch();
  bool stopped = false;
  onState = [&](const Library::State& state) {
    if (!stopped && state.kind == Kind::scanning && state.progress.phase == Phase::reading) {
      stopped = true;
      library->stopScanning();
    }
  };
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  ASSERT_TRUE(stopped);
  // A stopped scan has no outcome, so the state stays as the last progress left it and no last
  // scan is recorded.
  EXPECT_EQ(library->state().kind, Kind::scanning);
  EXPECT_FALSE(library->isScanRunning());
  EXPECT_FALSE(library->lastScan());
  EXPECT_EQ(watcherStops, watcherMakes);
  // The finish handler still asked for a rebuild: the committed files show.
  EXPECT_EQ(changes.back(), "catalog");
}

// Builds on virtual time: each takes 0.5 s, and each read of the scan moves the clock on by 0.3 s,
// so the scan reports progress many times over 12 virtual seconds.
TEST_F(LibraryFacadeTest, RebuildsCollapseAndWaitFourBuildDurationsOnlyWhileScanning) {
  struct Build {
    double start = 0, end = -1;
    bool scanning = false;
  };
  std::vector<Build> builds;
  int running = 0, mostRunning = 0;
  build = [&](std::vector<LibraryFile> files) -> Task<Library::Catalog> {
    // Notes the state when the build starts, because the pause before it is judged by that; the
    // scan may be over when the build ends.
    builds.push_back({Clock::monotonicSeconds(), -1, library && library->state().kind == Kind::scanning});
    // An index and not a reference: another build could grow the vector while this one sleeps and
    // move its elements.
    const std::size_t index = builds.size() - 1;
    mostRunning = std::max(mostRunning, ++running);
    co_await sleepFor(0.5);
    --running;
    builds[index].end = Clock::monotonicSeconds();
    co_return LibraryCatalog::build(files);
  };
  for (int i = 0; i < 40; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  // Stores the folder without its files, so that the rescan below has all 40 to read.
  storeFolder(false);
  launch(1e6);  // no launch scan during the test
  queue.advance(1);
  ASSERT_EQ(builds.size(), 1u);  // the stored index, at once
  // The virtual clock starts at 1000 and launch() does not advance it, so the first build began
  // without a delay.
  EXPECT_EQ(builds[0].start, 1000.0);

  int readingReports = 0;
  double readyAt = -1;
  onState = [&](const Library::State& state) {
    if (state.kind == Kind::scanning && state.progress.phase == Phase::reading) ++readingReports;
    if (state.kind == Kind::ready) readyAt = Clock::monotonicSeconds();
  };
  eachReadMovesTheClock(0.3);
  library->rescan(false);
  queue.runUntilIdle();
  // Fires what still waits on a timer after the scan; the longest pause here is 2 s.
  queue.advance(30);
  reader.during = nullptr;

  ASSERT_EQ(library->state().kind, Kind::ready);
  EXPECT_EQ(trackCount(), 40u);
  EXPECT_EQ(mostRunning, 1);
  int whileScanning = 0;
  for (std::size_t k = 1; k < builds.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_GE(builds[k].start, builds[k - 1].end);
    if (!builds[k].scanning) continue;
    ++whileScanning;
    // Four durations of 0.5 s make a pause of 2 s. The 1e-9 allows for rounding, as the clock is
    // the sum of many steps of 0.3.
    EXPECT_GE(builds[k].start - builds[k - 1].end, 4 * 0.5 - 1e-9);
  }
  EXPECT_GE(whileScanning, 1);
  // The wishes of the reads and of the finish collapsed into few builds.
  EXPECT_LT(builds.size(), std::size_t(readingReports));
  // Outside the scan the finish's wish was built without a wait (at once, or right when the build
  // in hand ended), and once: a build waiting when the scan ended may still start after it.
  ASSERT_GE(readyAt, 0);
  const Build& last = builds.back();
  EXPECT_FALSE(last.scanning);
  // With readiness at 1013.0 and the build before ended at 1012.4, the last one starts at 1013.0;
  // had that build ended at 1013.3, it would start at 1013.3.
  EXPECT_DOUBLE_EQ(last.start, std::max(readyAt, builds[builds.size() - 2].end));
  EXPECT_LE(std::count_if(builds.begin(), builds.end(), [&](const Build& b) { return b.start >= readyAt; }), 2);
}

// A slow build during the scan makes the pause before the next one long; the scan's end cuts the
// pause short, so the finished scan's catalogue does not wait it out.
TEST_F(LibraryFacadeTest, TheScansEndCutsALongPauseBetweenBuildsShort) {
  std::vector<std::pair<double, double>> builds;  // start, end
  build = [&](std::vector<LibraryFile> files) -> Task<Library::Catalog> {
    const bool scanning = library && library->state().kind == Kind::scanning;
    builds.emplace_back(Clock::monotonicSeconds(), -1);
    const std::size_t index = builds.size() - 1;
    // 8 s during the scan would give a pause of 32 s, longer than the 12 s of the whole scan, so
    // it takes the scan's end to bring the next build forward.
    co_await sleepFor(scanning ? 8.0 : 0.5);
    builds[index].second = Clock::monotonicSeconds();
    co_return LibraryCatalog::build(files);
  };
  for (int i = 0; i < 40; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  storeFolder(false);
  launch(1e6);
  queue.advance(1);
  double readyAt = -1;
  onState = [&](const Library::State& state) {
    if (state.kind == Kind::ready) readyAt = Clock::monotonicSeconds();
  };
  eachReadMovesTheClock(0.3);
  library->rescan(false);
  queue.runUntilIdle();
  reader.during = nullptr;
  // Well past the build in hand, well short of four of its durations.
  queue.advance(10);

  ASSERT_EQ(library->state().kind, Kind::ready);
  ASSERT_GE(builds.size(), 3u);  // the stored index, a build during the scan, the finish's
  EXPECT_DOUBLE_EQ(builds.back().first, std::max(readyAt, builds[builds.size() - 2].second));
  EXPECT_EQ(trackCount(), 40u);
}

// A checksum of every path and file content below a folder.
std::size_t treeChecksum(const fs::path& top) {
  std::size_t sum = 0;
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    std::string line = entry.path().string();
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      line += std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries.push_back(line);
  }
  // The order in which a folder is listed is unspecified and the sum depends on order, so equal
  // trees need sorted entries.
  std::sort(entries.begin(), entries.end());
  for (const std::string& e : entries) sum = sum * 1000003u ^ std::hash<std::string>{}(e);
  return sum;
}

// The sqlite3 tool holding a write lock on a database until release().
class LockHolder {
 public:
  // Starts the tool as a child process with its input and output on pipes. The constructor returns
  // once the tool has answered, and locked() tells whether the answer came; a failure leaves it
  // false.
  explicit LockHolder(const fs::path& database) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child drops its copy of the writing end, as otherwise its input would not end when the
      // parent closes its own.
      close(in[1]);
      close(out[0]);
      execlp("sqlite3", "sqlite3", database.c_str(), nullptr);
      // Reached just when the tool could not be started; _exit leaves the parent's exit handlers
      // and buffered output alone.
      _exit(127);
    }
    close(in[0]);
    // Without this the read below would wait forever if the tool ended without an answer, because
    // the parent itself held the writing end.
    close(out[1]);
    input_ = in[1];
    const std::string begin = "BEGIN IMMEDIATE;\nSELECT 'locked';\n";
    if (write(input_, begin.data(), begin.size()) < 0) return;
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    locked_ = line == "locked";
  }
  ~LockHolder() { release(); }
  bool locked() const { return locked_; }
  void release() {
    // Covers a fork that did not happen as well as a second call, such as the destructor's after a
    // release by hand.
    if (pid_ <= 0) return;
    const std::string end = "ROLLBACK;\n";
    [[maybe_unused]] auto written = write(input_, end.data(), end.size());
    // The end of its input makes the tool quit, so this comes before waitpid, which would
    // otherwise not return.
    close(input_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool locked_ = false;
};

TEST_F(LibraryFacadeTest, ALockedStoreFailsTheScanAndKeepsWhatWasCommitted) {
  ASSERT_TRUE(testing::haveSQLiteTool()) << "the sqlite3 tool is missing";
  for (int i = 0; i < 300; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  const std::size_t checksum = treeChecksum(music);
  library = Library::make(URL::fileURL(database.string()), reader.function(), 10, [&] {
    Library::Options o = options();
    o.busyTimeout = 100;
    return o;
  }());
  queue.runUntilIdle();
  std::unique_ptr<LockHolder> holder;
  library->addObserver([&](Library::Change change) {
    const Library::State& state = library->state();
    // Takes the lock with 200 of the 300 files done, so that something is committed and something
    // is left. The check for `holder` keeps later reports from taking it again.
    if (change == Library::Change::state && !holder && state.kind == Kind::scanning && state.progress.done >= 200) {
      holder = std::make_unique<LockHolder>(database);
    }
  });
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  ASSERT_TRUE(holder && holder->locked());
  EXPECT_EQ(library->state(), Library::State::failed("SQLite error 5: database is locked"));
  EXPECT_FALSE(library->lastScan());
  // Readers get in while another process holds the write lock, so the rows can be counted before
  // the release.
  const std::string rows = testing::RawDatabase(database).value("SELECT count(*) FROM files");
  EXPECT_EQ(rows, std::to_string(trackCount()));
  EXPECT_GE(trackCount(), 200u);
  EXPECT_LT(trackCount(), 300u);
  holder->release();
  const int reads = reader.calls();
  library->rescan(false);
  queue.runUntilIdle();
  EXPECT_EQ(library->state().kind, Kind::ready);
  // Had 250 rows been committed, the second scan would read the other 50; what was saved is not
  // read again.
  EXPECT_EQ(reader.calls() - reads, static_cast<int>(300 - std::stoul(rows)));
  EXPECT_EQ(trackCount(), 300u);
  EXPECT_EQ(treeChecksum(music), checksum);
}

TEST_F(LibraryFacadeTest, ADamagedDatabaseGivesAnEmptyIndexAndNoFolder) {
  for (int i = 0; i < 3; ++i) add("A/X/" + std::to_string(i) + ".mp3");
  const std::size_t checksum = treeChecksum(music);
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"corrupt rows",
       [&] {
         storeFolder();
         std::int64_t rootPage = 0, pageSize = 0;
         {
           testing::RawDatabase raw(database);
           rootPage = std::stoll(raw.value("SELECT rootpage FROM sqlite_master WHERE name = 'files'"));
           pageSize = std::stoll(raw.value("PRAGMA page_size"));
           // Empties the log into the main file, so that the garbage is not hidden by a page still
           // in the log.
           raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
         }
         std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp((rootPage - 1) * pageSize);
         const std::string garbage(static_cast<std::size_t>(pageSize), '\xA5');
         file.write(garbage.data(), pageSize);
       }},
      {"a text file", [&] { testing::writeFile(database, "not a database\n"); }},
      {"a newer version",
       [&] {
         storeFolder();
         // The rows are intact here; the version number alone decides that the database is not
         // used.
         testing::RawDatabase(database).exec("PRAGMA user_version = 2");
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    library.reset();
    fs::remove_all(database.parent_path());
    fs::create_directories(database.parent_path());
    damage();
    launch();
    EXPECT_EQ(library->state().kind, Kind::noFolder);
    EXPECT_EQ(trackCount(), 0u);
    library->choose(testing::folderURL(music));
    queue.runUntilIdle();
    EXPECT_EQ(library->state().kind, Kind::ready);
    EXPECT_EQ(trackCount(), 3u);
    EXPECT_EQ(treeChecksum(music), checksum);
  }
}

TEST_F(LibraryFacadeTest, PlaylistItems) {
  add("Artist/Album/Song.mp3");
  add("Artist/Album/Caf\xE9.mp3");  // not UTF-8
  add("Artist/Album/Other.mp3");
  library = Library::make(URL::fileURL(database.string()), reader.function(), 10, options());
  // The inner catch checks the words and throws again, so that EXPECT_THROW still sees the type.
  EXPECT_THROW(
      try { library->playlistItems({}); } catch (const Library::Unavailable& e) {
        EXPECT_EQ(e.message(), "The library is still loading.");
        throw;
      },
      Library::Unavailable);
  queue.runUntilIdle();
  // Gives the words of the failure, or an empty string when the items were made.
  auto message = [&](const std::vector<LibraryItemID>& ids) -> std::string {
    try {
      library->playlistItems(ids);
      return "";
    } catch (const Library::Unavailable& e) {
      return e.message();
    }
  };
  // No ids are asked for, yet it fails: the folder is checked before the ids.
  EXPECT_EQ(message({}), "Choose a library folder in Ondrel first.");
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  ASSERT_EQ(trackCount(), 3u);
  std::vector<LibraryItemID> ids;
  std::map<std::string, const LibraryCatalog::Track*> byPath;
  for (const auto& track : library->catalog()->tracks()) byPath[track.path] = &track;
  // The items must follow the order of the ids, which is why their paths are checked by position
  // below.
  ids.push_back(LibraryCatalog::id(*byPath.at("Artist/Album/Caf\xE9.mp3")));
  ids.push_back(LibraryCatalog::id(*byPath.at("Artist/Album/Song.mp3")));

  std::vector<PlaylistItem> items = library->playlistItems(ids);
  ASSERT_EQ(items.size(), 2u);
  // The path has to come back byte for byte, since a name converted to UTF-8 would not open the
  // file.
  EXPECT_EQ(items[0].url().path(), music.string() + "/Artist/Album/Caf\xE9.mp3");
  EXPECT_EQ(items[1].url().path(), music.string() + "/Artist/Album/Song.mp3");
  EXPECT_EQ(items[1].title, "Artist - Song");
  EXPECT_EQ(items[1].duration, 60);
  EXPECT_NE(library->playlistItems(ids)[0].id(), items[0].id());

  std::vector<LibraryItemID> withUnknown = ids;
  withUnknown.push_back(LibraryItemID::track(999999));
  // One unknown id fails the whole request; the two known tracks are not returned alone.
  EXPECT_EQ(message(withUnknown), "Not in the library.");

  // Offline and refused folders, through the hooks that set them.
  library->volumeWillUnmount(temp.path().string());
  EXPECT_EQ(message(ids), "The library's disk isn't connected: " + music.string());
  if (::geteuid() != 0) {
    fs::permissions(music, fs::perms::none);
    // Offline, the mount asks for a scan, and that scan meets the closed folder.
    library->volumeDidMount();
    queue.runUntilIdle();
    EXPECT_EQ(message(ids), "Ondrel isn't allowed to read " + music.string() + ". Check the folder's permissions.");
    // Opened again so that the temporary folder can be removed at the end.
    fs::permissions(music, fs::perms::owner_all);
  }
}

TEST_F(LibraryFacadeTest, TheBeginHandlerKeepsReplacesOrDropsTheWatcher) {
  NetworkVolumes volumes;
  ScopedVolumeSystem scoped(volumes);
  const fs::path other = temp.path() / "Other", remote = temp.path() / "Remote";
  fs::create_directories(other);
  fs::create_directories(remote);
  volumes.networkRoot = remote.string();
  launch();
  struct Step {
    fs::path folder;
    bool choose;  // else a rescan of the same folder
    int makes, stops;
    bool network;
  };
  const Step steps[] = {
      {music, true, 1, 0, false},    // first local folder: a watcher
      {music, false, 1, 0, false},   // the same folder: kept
      {other, true, 2, 1, false},    // another local folder: replaced
      {remote, true, 2, 2, true},    // a network folder: stopped, none
  };
  for (const Step& step : steps) {
    if (step.choose) library->choose(testing::folderURL(step.folder));
    else library->rescan(false);
    queue.runUntilIdle();
    SCOPED_TRACE(step.folder.string());
    EXPECT_EQ(watcherMakes, step.makes);
    EXPECT_EQ(watcherStops, step.stops);
    EXPECT_EQ(library->isNetwork(), step.network);
  }
  // A wake rescans the network folder.
  {
    int scans = 0;
    // Walking at 0 of 0 is announced once per scan, so it serves as the mark of a start.
    onState = [&](const Library::State& state) { scans += state == Library::State::scanning({Phase::walking, 0, 0}); };
    library->systemDidWake();
    queue.runUntilIdle();
    EXPECT_EQ(scans, 1);
    onState = nullptr;
  }
  // The timer made at the first scan stays (one day); a stop and a scan of the network folder
  // make a new one of one hour.
  library->stopScanning();
  library->rescan(false);
  queue.runUntilIdle();
  for (auto [interval, expectedScans] : {std::pair{3599.0, 0}, std::pair{1.0, 1}}) {
    int scans = 0;
    onState = [&](const Library::State& state) { scans += state.kind == Kind::scanning && state.progress.done == 0 &&
                                                          state.progress.phase == Phase::walking; };
    // 3599 s and 1 s add up to the hour; the scan must come with the last second and not before.
    queue.advance(interval);
    EXPECT_EQ(scans, expectedScans);
  }
  volumes.networkRoot.clear();
  library->stopScanning();
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  int scans = 0;
  onState = [&](const Library::State& state) { scans += state == Library::State::scanning({Phase::walking, 0, 0}); };
  queue.advance(86399);
  EXPECT_EQ(scans, 0);
  queue.advance(1);
  EXPECT_EQ(scans, 1);
}

TEST_F(LibraryFacadeTest, VolumeAndWakeHooks) {
  add("A/X/1.mp3");
  launch();
  library->choose(testing::folderURL(music));
  queue.runUntilIdle();
  int scans = 0;
  onState = [&](const Library::State& state) { scans += state == Library::State::scanning({Phase::walking, 0, 0}); };

  // Mounts and wakes while ready ask for nothing on a local folder.
  library->volumeDidMount();
  library->systemDidWake();
  queue.runUntilIdle();
  EXPECT_EQ(scans, 0);

  struct Unmount {
    std::string mountPoint;
    bool offline;
  };
  // The first two share leading letters with the library's path but not a whole folder name, so
  // they leave it online. The folder itself, its parent and the parent with a trailing slash take
  // it offline.
  const Unmount unmounts[] = {
      {(temp.path() / "Music 2").string(), false},
      {(temp.path() / "Mus").string(), false},
      {(temp.path() / "Music").string(), true},
      {music.string(), true},
      {(temp.path() / "Music/").string(), true},
  };
  for (const Unmount& u : unmounts) {
    SCOPED_TRACE(u.mountPoint);
    const int stops = watcherStops;
    library->volumeWillUnmount(u.mountPoint);
    // Checked without running the queue: the state has to change within the call itself.
    EXPECT_EQ(library->state().kind, u.offline ? Kind::offline : Kind::ready);
    EXPECT_EQ(watcherStops, stops + (u.offline ? 1 : 0));
    if (u.offline) {
      EXPECT_EQ(queue.pendingTimers(), 0u);  // the reconcile timer went too
      library->volumeDidMount();
      queue.runUntilIdle();
      EXPECT_EQ(library->state().kind, Kind::ready);
    }
  }
  // One scan for each of the three unmounts that took the library offline, started by the mount
  // after it.
  EXPECT_EQ(scans, 3);

}

// With real threads: the real watcher (2.0 s) on a real main loop, and tags read from real files.
TEST(LibraryFacadeRealTime, ACopiedAlbumReachesTheCatalogueThroughOneFolderRequest) {
  testing::TemporaryFolder temp;
  const fs::path music = temp.path() / "Music", database = temp.path() / "Library.sqlite";
  // The artist's folder is there from the start, so the move changes one folder and should give
  // one request.
  fs::create_directories(music / "Artist");
  std::atomic<int> folderRequests{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<double> firstFile, arrived;
  std::shared_ptr<Library> library;
  {
    testing::RealMainThread main;
    Library::Options options;
    options.makeWatcher = [&](const URL& folder, double latency, LibraryWatcher::OnChange onChange) {
      std::shared_ptr<LibraryWatcher> watcher =
          LibraryWatcher::make(folder.path(), latency, [&, onChange](const LibraryWatcher::Change& change) {
            if (change.kind == LibraryWatchChange::Kind::folders) ++folderRequests;
            onChange(change);
          });
      // The returned function owns the watcher and keeps it alive until it is dropped; if none
      // could be made, an empty function says so.
      return watcher ? std::function<void()>([watcher] { watcher->stop(); }) : std::function<void()>();
    };
    main.run([&] {
      library = Library::make(URL::fileURL(database.string()), LibraryScanner::defaultReader, 10, options);
      // A plain pointer, because an observer owning the library it is stored in would keep it from
      // ever being destroyed, and release() waits for that.
      library->addObserver([&, lib = library.get()](Library::Change change) {
        if (change != Library::Change::catalog || lib->catalog()->tracks().size() < 3) return;
        std::lock_guard lock(mutex);
        if (!arrived) arrived = Clock::monotonicSeconds();
        changed.notify_all();
      });
    });
    auto waitFor = [&](auto condition) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), condition);
    };
    // Once the launch is over, choose the folder and wait until its first (empty) scan is over and
    // the watcher is up.
    std::atomic<Library::State::Kind> kind{Library::State::Kind::loading};
    main.run([&] {
      library->addObserver([&, lib = library.get()](Library::Change) {
        // Stored before the lock is taken and the waiter notified, so a waiter that just saw the
        // old value is still woken.
        kind = lib->state().kind;
        std::lock_guard lock(mutex);
        changed.notify_all();
      });
    });
    ASSERT_TRUE(waitFor([&] { return kind.load() == Library::State::Kind::noFolder; }));
    main.run([&] { library->choose(testing::folderURL(music)); });
    ASSERT_TRUE(waitFor([&] { return kind.load() == Library::State::Kind::ready; }));
    const fs::path fixtures = fs::path(ONDREL_TEST_FIXTURES) / "tracks";
    // The album is put together beside the library and moved in at once.
    const fs::path staging = temp.path() / "Album";
    fs::create_directories(staging);
    for (const char* name : {"lame-10s.mp3", "atomic.m4a", "vorbis-10s.flac"}) fs::copy_file(fixtures / name, staging / name);
    {
      std::lock_guard lock(mutex);
      firstFile = Clock::monotonicSeconds();
    }
    // Both paths lie in the same temporary folder, so the rename does not cross file systems and
    // the three files appear together.
    fs::rename(staging, music / "Artist" / "Album");
    ASSERT_TRUE(waitFor([&] { return arrived.has_value(); }))
        << "folder requests " << folderRequests.load() << ", state " << int(kind.load());
    // The watcher holds changes back for 2.0 s, which sets the lower bound; the upper one leaves 2
    // s for the scan and the build.
    EXPECT_GE(*arrived - *firstFile, 2.0);
    EXPECT_LE(*arrived - *firstFile, 4.0);
    EXPECT_EQ(folderRequests.load(), 1);
    // Has to come before the block ends, since the main thread goes with it.
    testing::release(main, library);
  }
}

}  // namespace
}  // namespace ondrel
