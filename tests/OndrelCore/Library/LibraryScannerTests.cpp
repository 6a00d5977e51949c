// The scan over real folders: copies of the small track fixtures, each retagged with TagLib, read
// by the real tag reader; and fake readers for batching, concurrency, cancellation and failures.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "OndrelTestPaths.h"
#include "LibraryScanTestSupport.h"
#include "LibraryTestSupport.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "OndrelCore/Library/LibraryScanner.h"
#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/Clock.h"
#include "support/GuardedFifo.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;
using Phase = LibraryScanner::Progress::Phase;
using Progress = LibraryScanner::Progress;
using Summary = LibraryScanner::Summary;

const fs::path fixtures = fs::path(ONDREL_TEST_FIXTURES) / "tracks";

// A copy of a fixture with its own title.
void copyTagged(const char* fixture, const fs::path& to, const std::string& title) {
  fs::create_directories(to.parent_path());
  fs::copy_file(fixtures / fixture, to, fs::copy_options::overwrite_existing);
  TagLib::FileRef file(to.c_str());
  ASSERT_FALSE(file.isNull()) << to;
  file.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  ASSERT_TRUE(file.save()) << to;
}

class LibraryScannerTest : public ::testing::Test {
 protected:
  LibraryScannerTest() : engine(database.url(), 100) {
    root = library.path() / "Music";
    fs::create_directories(root);
    engine.setSource(LibraryRoot::source(URL::fileURL(root.string())));
  }

  Summary scan(const LibraryScanner::Reader& reader = LibraryScanner::defaultReader, int concurrency = 8,
               std::optional<std::vector<std::string>> folders = std::nullopt, std::stop_token stop = {}) {
    progress.clear();
    return LibraryScanner::scan(testing::folderURL(root), folders, false, engine, reader, concurrency,
                                [this](const Progress& p) { progress.push_back(p); }, stop);
  }
  // path -> (row id, readable, title) as the database holds them.
  std::map<std::string, std::tuple<std::int64_t, int, std::string>> rows() {
    testing::RawDatabase raw(database.file());
    std::map<std::string, std::tuple<std::int64_t, int, std::string>> out;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw.handle(), "SELECT path, id, readable, title FROM files", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* title = sqlite3_column_text(statement, 3);
      out[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = {
          sqlite3_column_int64(statement, 1), sqlite3_column_int(statement, 2),
          title ? reinterpret_cast<const char*>(title) : ""};
    }
    sqlite3_finalize(statement);
    return out;
  }
  // Empty files named 0.mp3 ... n-1.mp3 in folders of 100.
  void makeFiles(int count) {
    for (int i = 0; i < count; ++i) writeFile(root / std::to_string(i / 100) / (std::to_string(i) + ".mp3"), "x");
  }

  testing::TemporaryFolder library;
  testing::LibraryFolder database;
  fs::path root;
  LibraryEngine engine;
  std::vector<Progress> progress;
};

TEST_F(LibraryScannerTest, TheFirstScanFillsTheStoreAndARescanReadsNothing) {
  copyTagged("ffmpeg-id3v24.mp3", root / "A/one.mp3", "One");
  copyTagged("vorbis-10s.flac", root / "A/two.flac", "Two");
  copyTagged("aac-10s.m4a", root / "B/three.m4a", "Three");
  EXPECT_EQ(scan(), (Summary{3, 0, 0}));
  EXPECT_EQ(progress, (std::vector<Progress>{{Phase::walking, 0, 0}, {Phase::reading, 0, 3}, {Phase::reading, 3, 3}}));
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::get<2>(stored.at("A/one.mp3")), "One");
  EXPECT_EQ(std::get<2>(stored.at("A/two.flac")), "Two");
  EXPECT_EQ(std::get<2>(stored.at("B/three.m4a")), "Three");
  for (const LibraryFile& file : engine.snapshot()) {
    ASSERT_TRUE(file.tags && file.tags->duration) << file.path;
    EXPECT_GT(*file.tags->duration, 0);
  }

  testing::FakeReader reader;
  EXPECT_EQ(scan(reader.function()), (Summary{0, 0, 0}));
  EXPECT_EQ(reader.calls(), 0);
  EXPECT_EQ(progress, (std::vector<Progress>{{Phase::walking, 0, 0}, {Phase::reading, 0, 0}}));
  EXPECT_EQ(rows(), stored);
}

TEST_F(LibraryScannerTest, ChangesBetweenTwoScans) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    Summary summary;
    std::vector<std::string> read;  // what the reader was asked for, relative
    std::string path;               // the file whose row is checked
    bool sameID;                    // ... against the row of `before` (or, when false, a new id)
    std::string before;
  };
  const std::vector<Case> cases = {
      {"moved to another folder, time kept", [](const fs::path& r) { fs::rename(r / "A/one.mp3", r / "C/one.mp3"); },
       {0, 1, 0}, {}, "C/one.mp3", true, "A/one.mp3"},
      {"renamed in its folder", [](const fs::path& r) { fs::rename(r / "A/one.mp3", r / "A/uno.mp3"); },
       {1, 0, 1}, {"A/uno.mp3"}, "A/uno.mp3", false, "A/one.mp3"},
      {"deleted", [](const fs::path& r) { fs::remove(r / "A/one.mp3"); }, {0, 0, 1}, {}, "", false, ""},
      {"touched", [](const fs::path& r) {
         fs::last_write_time(r / "A/one.mp3", fs::last_write_time(r / "A/one.mp3") + std::chrono::seconds(5));
       },
       {1, 0, 0}, {"A/one.mp3"}, "A/one.mp3", true, "A/one.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    copyTagged("ffmpeg-id3v24.mp3", root / "A/one.mp3", "One");
    copyTagged("vorbis-lower.flac", root / "B/two.flac", "Two");
    fs::create_directories(root / "C");
    scan();
    // A file indexed last holds the highest row id, so that a new row cannot take a freed one.
    copyTagged("ffmpeg-id3v24.mp3", root / "B/late.mp3", "Late");
    scan();
    const auto before = rows();
    c.change(root);
    testing::FakeReader reader;
    reader.tags = [](const URL& url) { return LibraryScanner::defaultReader(url); };
    EXPECT_EQ(scan(reader.function()), c.summary);
    std::vector<std::string> read;
    for (const std::string& path : reader.order()) read.push_back(fs::relative(path, root).string());
    EXPECT_EQ(read, c.read);
    const auto after = rows();
    EXPECT_EQ(after.size(), before.size() - (c.path.empty() ? 1 : 0));
    if (!c.path.empty()) {
      ASSERT_TRUE(after.count(c.path));
      if (c.sameID) EXPECT_EQ(std::get<0>(after.at(c.path)), std::get<0>(before.at(c.before)));
      else for (const auto& [path, row] : before) EXPECT_NE(std::get<0>(after.at(c.path)), std::get<0>(row));
      EXPECT_EQ(std::get<2>(after.at(c.path)), "One");
    }
  }
}

TEST_F(LibraryScannerTest, AFileDeletedBetweenWalkAndReadIsNotSavedNorCounted) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) copyTagged("ffmpeg-id3v24.mp3", root / name, name);
  testing::FakeReader reader;
  reader.during = [&](const URL& url) {
    if (url.lastPathComponent() == "b.mp3") fs::remove(url.path());
  };
  reader.tags = [](const URL& url) { return LibraryScanner::defaultReader(url); };
  EXPECT_EQ(scan(reader.function(), 1), (Summary{2, 0, 0}));
  EXPECT_EQ(progress.back(), (Progress{Phase::reading, 2, 3}));
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_FALSE(rows().count("b.mp3"));
}

// A name listed as a file that is a FIFO by the time it is read (renamed in between): the read is
// refused at once, the name is kept as unreadable (a left-out file), and the scan ends.
TEST_F(LibraryScannerTest, AFileThatBecameAFIFOBeforeItsReadIsUnreadableAndTheScanEnds) {
  for (const char* name : {"a.mp3", "flip.mp3", "c.mp3"}) copyTagged("ffmpeg-id3v24.mp3", root / name, name);
  testing::GuardedFifo fifo(library.path() / "pipe");
  testing::FakeReader reader;
  reader.during = [&](const URL& url) {
    if (url.lastPathComponent() != "flip.mp3") return;
    // A second name of the same FIFO, put in the file's place at once (the guard keeps the first).
    fs::create_hard_link(fifo.path(), library.path() / "next");
    fs::rename(library.path() / "next", url.path());
  };
  reader.tags = [](const URL& url) { return LibraryScanner::defaultReader(url); };
  EXPECT_EQ(scan(reader.function(), 2), (Summary{3, 0, 0}));
  EXPECT_FALSE(fifo.released()) << "the read waited on the FIFO";
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::get<1>(stored.at("flip.mp3")), 0) << "left out as unreadable";
  EXPECT_EQ(std::get<1>(stored.at("a.mp3")), 1);
}

TEST_F(LibraryScannerTest, DamagedAndNonAudioFiles) {
  fs::copy_file(fixtures / "text.mp3", root / "text.mp3");
  {
    std::ifstream in(fixtures / "vorbis-10s.flac", std::ios::binary);
    std::string head(100, '\0');
    in.read(head.data(), 100);
    writeFile(root / "cut.flac", head);
  }
  fs::copy_file(fixtures / "exif-orientation6.jpg", root / "cover.jpg");
  copyTagged("ffmpeg-id3v24.mp3", root / "Caf\xFF/\xFF.mp3", "Bytes");
  EXPECT_EQ(scan(), (Summary{3, 0, 0}));
  const auto stored = rows();
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::get<1>(stored.at("text.mp3")), 0);
  EXPECT_EQ(std::get<1>(stored.at("cut.flac")), 0);
  EXPECT_EQ(std::get<1>(stored.at("Caf\xFF/\xFF.mp3")), 1);
  EXPECT_EQ(std::get<2>(stored.at("Caf\xFF/\xFF.mp3")), "Bytes");

  testing::FakeReader reader;
  EXPECT_EQ(scan(reader.function()), (Summary{0, 0, 0}));
  EXPECT_EQ(reader.calls(), 0);
}

TEST_F(LibraryScannerTest, AnOfflineFolderRemovesNothing) {
  makeFiles(5);
  scan(testing::FakeReader().function());
  ASSERT_EQ(rows().size(), 5u);
  fs::remove_all(root / "0");
  EXPECT_THROW(scan(), LibraryScanner::Offline);  // emptied, while the index holds files
  EXPECT_EQ(rows().size(), 5u);
  fs::remove_all(root);
  EXPECT_THROW(scan(), LibraryScanner::Offline);  // the root cannot be opened
  EXPECT_EQ(rows().size(), 5u);
  fs::create_directories(root / "X");
  EXPECT_EQ(scan(LibraryScanner::defaultReader, 8, std::vector<std::string>{"X"}), (Summary{0, 0, 0}));
}

TEST_F(LibraryScannerTest, ResultsAreCommittedInBatches) {
  makeFiles(1000);
  testing::FakeReader reader;
  EXPECT_EQ(scan(reader.function()), (Summary{1000, 0, 0}));
  std::vector<Progress> expected{{Phase::walking, 0, 0}, {Phase::reading, 0, 1000}};
  for (int done = 200; done <= 1000; done += 200) expected.push_back({Phase::reading, done, 1000});
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(rows().size(), 1000u);
}

TEST_F(LibraryScannerTest, AResultAfterAQuarterSecondFlushesAShortBatch) {
  VirtualClock clock;
  ScopedClock scoped(clock);
  makeFiles(5);
  testing::FakeReader reader;
  int calls = 0;
  reader.during = [&](const URL&) {
    if (++calls == 3) clock.advance(0.26);
  };
  scan(reader.function(), 1);
  EXPECT_EQ(progress, (std::vector<Progress>{{Phase::walking, 0, 0}, {Phase::reading, 0, 5}, {Phase::reading, 3, 5},
                                             {Phase::reading, 5, 5}}));
}

TEST_F(LibraryScannerTest, ReadsInFlightAndTheirOrder) {
  makeFiles(40);
  {
    testing::FakeReader reader;
    reader.hold();
    std::optional<Summary> summary;
    std::thread scanning([&] { summary = scan(reader.function(), 8); });
    ASSERT_TRUE(reader.waitForCalls(8));
    EXPECT_FALSE(reader.waitForCalls(9, 0.2));  // the ninth starts only when one ends
    reader.release();
    scanning.join();
    EXPECT_EQ(summary, (Summary{40, 0, 0}));
    EXPECT_EQ(reader.maxInFlight(), 8);
  }
  fs::remove_all(root);
  fs::create_directories(root);
  makeFiles(30);
  engine.setSource(LibraryRoot::source(URL::fileURL(library.path().string() + "/Other")));
  testing::FakeReader reader;
  scan(reader.function(), 1);
  const LibraryWalk walk = LibraryWalk::walk(testing::folderURL(root), std::nullopt);
  std::vector<std::string> planned;
  for (const auto& entry : walk.entries) planned.push_back(root.string() + "/" + entry.path);
  EXPECT_EQ(reader.order(), planned);
  EXPECT_EQ(reader.maxInFlight(), 1);
}

// While the engine writes a batch (here: held behind a request of the test's), the reads go on
// for about a batch more instead of stopping one round of reads after the scan's thread began to
// wait for that batch.
TEST_F(LibraryScannerTest, ReadsGoOnWhileABatchIsWritten) {
  makeFiles(1000);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::future<void> holding;
  testing::FakeReader reader;
  std::once_flag once;
  reader.during = [&](const URL&) {
    std::call_once(once, [&] { holding = engine.submitRequest([gate](LibraryEngine::State&) { gate.wait(); }); });
  };
  std::optional<Summary> summary;
  std::thread scanning([&] { summary = scan(reader.function(), 8); });
  // The first batch waits behind the held request, the second for the first; the reads go on to
  // two batches and about one more.
  EXPECT_TRUE(reader.waitForCalls(600, 10)) << reader.calls();
  open.set_value();
  scanning.join();
  holding.get();
  EXPECT_EQ(summary, (Summary{1000, 0, 0}));
  EXPECT_EQ(rows().size(), 1000u);
}

TEST_F(LibraryScannerTest, CancellingKeepsWhatWasReceived) {
  makeFiles(20);
  std::stop_source stop;
  testing::FakeReader reader;
  int calls = 0;
  reader.during = [&](const URL&) {
    if (++calls == 5) stop.request_stop();
  };
  EXPECT_THROW(scan(reader.function(), 1, std::nullopt, stop.get_token()), CancellationError);
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(progress.back(), (Progress{Phase::reading, 4, 20}));

  testing::FakeReader rest;
  EXPECT_EQ(scan(rest.function()), (Summary{16, 0, 0}));
  EXPECT_EQ(rest.calls(), 16);
}

TEST_F(LibraryScannerTest, AStoreFailureEndsTheScanAndEarlierBatchesStay) {
  makeFiles(450);
  std::optional<testing::RawDatabase> other;
  testing::FakeReader reader;
  int calls = 0;
  reader.during = [&](const URL&) {
    if (++calls == 300) {
      other.emplace(database.file());
      // The first batch is written while reads go on: wait (with a deadline) until it is there.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (other->value("SELECT count(*) FROM files") != "200" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      other->exec("PRAGMA busy_timeout = 10000");
      other->exec("BEGIN IMMEDIATE");
    }
  };
  EXPECT_THROW(scan(reader.function(), 1), SQLiteDatabase::Failure);
  other->exec("ROLLBACK");
  other.reset();
  EXPECT_EQ(rows().size(), 200u);
  EXPECT_EQ(engine.fileCount(), 200u);
}

}  // namespace
}  // namespace ondrel
