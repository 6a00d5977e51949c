// The store under hostile texts, failing transactions and a second connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "OndrelCore/Library/LibraryStore.h"
#include "OndrelCore/Library/LibraryTestSupport.h"

namespace ondrel {
namespace {

using Failure = SQLiteDatabase::Failure;
using Source = LibraryStore::Source;
using Clock = std::chrono::steady_clock;

// Size, time and reader are fixed nonzero values, so tests differ only in path and tags. The
// default is tags that are present but empty, not absent ones.
LibraryFile file(std::string path, std::optional<TrackTags> tags = TrackTags{}) {
  LibraryFile f;
  f.path = std::move(path);
  f.size = 1;
  f.modified = 2;
  f.reader = 1;
  f.tags = std::move(tags);
  return f;
}

// Upper-case digits match what SQLite's hex() returns. The loop takes unsigned bytes, since a
// negative char would index outside the table: 0xFF gives 15 and 15, hence "FF".
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(LibraryStoreSafety, TextsReachSQLOnlyAsBoundValues) {
  const std::vector<std::string> hostile{
      "it's.mp3",
      "\"quoted\".mp3",
      "x'); DROP TABLE files; --.mp3",
      "a' OR '1'='1",
      "?; ?2 :name @p $v",
      "100% _under_ \\back\\",
      "line\nfeed\ttab\r",
      std::string("bad utf8 \xFF\xFE\xC3("),
      "\x01\x1F control",
      "日本語/Ünïcödé 🎵.flac",
      "",
  };
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  // The bookmark holds a zero byte and a quote, so it survives only if it is bound as a blob with
  // its length.
  const Source source{"/music/it's \"here\"; DELETE FROM sources; --", std::vector<std::uint8_t>{0, '\'', 0xFF},
                      "'); DROP TABLE sources; --", 0};
  store.setSource(source);

  std::vector<LibraryFile> saved;
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    TrackTags tags;
    tags.title = hostile[k];
    // The index wraps round, so each text appears once in every one of the four fields: for k = 9
    // the artist is the empty text at 10 and the album is the text at 0.
    tags.artist = hostile[(k + 1) % hostile.size()];
    tags.album = hostile[(k + 2) % hostile.size()];
    tags.albumArtist = hostile[(k + 3) % hostile.size()];
    // The prefix gives the empty text a usable path too, and leaves the bare texts free as targets
    // for the move below.
    saved.push_back(file("dir/" + hostile[k], tags));
  }
  store.commit({.saved = saved});
  // A move and a removal by hostile paths too.
  auto stored = store.files();
  ASSERT_EQ(stored.size(), hostile.size());
  // Ids are expected to grow in the order of saving, so sorting by id lines stored[k] up with
  // saved[k].
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    EXPECT_EQ(stored[k].path, saved[k].path) << hex(saved[k].path);
    EXPECT_EQ(stored[k].tags, saved[k].tags) << hex(saved[k].path);
  }
  // The file whose path holds DROP TABLE moves to the bare text 3, and the first file goes,
  // leaving 10 of 11 rows.
  store.commit({.moved = {{stored[2].id, hostile[3]}}, .gone = {stored[0].id}});
  EXPECT_EQ(store.source(), source);

  testing::RawDatabase raw(folder.file());
  EXPECT_EQ(raw.value("SELECT count(*) FROM files"), std::to_string(hostile.size() - 1));
  EXPECT_EQ(raw.value("SELECT count(*) FROM sources"), "1");
  // Text 7 is not valid UTF-8; hex() compares the stored bytes themselves, with no decoding in
  // between.
  EXPECT_EQ(raw.value("SELECT hex(title) FROM files WHERE id = " + std::to_string(stored[7].id)), hex(hostile[7]));
  EXPECT_EQ(raw.value("SELECT hex(path) FROM files WHERE id = " + std::to_string(stored[2].id)), hex(hostile[3]));
  if (testing::haveSQLiteTool()) {
    EXPECT_EQ(testing::sqliteTool(folder.file(), ".tables"), "files    sources");
    EXPECT_EQ(testing::sqliteTool(folder.file(), "SELECT count(*) FROM files"), std::to_string(hostile.size() - 1));
  }
}

// A table of the test's own that points at the current source with a foreign key checked only at
// COMMIT: replacing the source then fails at COMMIT, after the new row and its id were made.
void pinSource(const std::filesystem::path& file, std::int64_t id) {
  testing::RawDatabase raw(file);
  // Clearing the table first leaves exactly one pin, for the id given.
  raw.exec("CREATE TABLE IF NOT EXISTS pins (source INTEGER REFERENCES sources DEFERRABLE INITIALLY DEFERRED);"
           "DELETE FROM pins; INSERT INTO pins VALUES (" + std::to_string(id) + ")");
}

TEST(LibraryStoreSafety, SetSourceKeepsItsIdWhenTheTransactionRollsBack) {
  testing::LibraryFolder folder;
  // A source row whose id is not the one a fresh insert would get (the table is emptied before
  // the insert, so a new source row always comes out as 1).
  { LibraryStore created(folder.url()); }
  testing::RawDatabase(folder.file()).exec("INSERT INTO sources (id, path, scanned_at) VALUES (5, '/music/old', 5)");
  // Opened after the row was inserted, so the store has to take id 5 from the database.
  LibraryStore store(folder.url());
  const Source old{"/music/old", std::nullopt, std::nullopt, 5};
  ASSERT_EQ(store.source(), old);
  const auto oldID = store.sourceID();
  ASSERT_EQ(oldID, 5);
  const auto files = store.commit({.saved = {file("a.mp3"), file("b.mp3")}});
  pinSource(folder.file(), *oldID);

  try {
    store.setSource({"/music/new", std::nullopt, std::nullopt, std::nullopt});
    FAIL() << "the COMMIT must fail";
  } catch (const Failure& failure) {
    // The low byte is SQLite's primary code, here a constraint failure. The mask makes the check
    // hold for an extended code as well: 787 & 0xFF is 19.
    EXPECT_EQ(failure.code() & 0xFF, 19);
    EXPECT_EQ(failure.message(), "FOREIGN KEY constraint failed");
  }
  // Rolled back: the old source, its id and its files are all as they were.
  EXPECT_EQ(store.sourceID(), oldID);
  EXPECT_EQ(store.source(), old);
  EXPECT_EQ(store.files(), files);
  // A later commit carries the id the database holds.
  store.commit({.saved = {file("c.mp3")}});
  // One number comes back only if all three rows carry the same source. An id kept from the failed
  // transaction would show up as a second one.
  testing::RawDatabase raw(folder.file());
  EXPECT_EQ(raw.value("SELECT group_concat(DISTINCT source_id) FROM files"), std::to_string(*oldID));
  EXPECT_EQ(raw.value("SELECT count(*) FROM files"), "3");
  // A fresh store has no memory of the attempt, so this id comes from the file.
  EXPECT_EQ(LibraryStore(folder.url()).sourceID(), oldID);

  // With the pin gone the same replacement goes through, and the id changes from 5 to 1.
  raw.exec("DROP TABLE pins");
  store.setSource({"/music/new", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(store.sourceID(), 1);
  EXPECT_EQ(raw.value("SELECT id FROM sources"), std::to_string(*store.sourceID()));
}

TEST(LibraryStoreSafety, FailingCommitLeavesNothingOfTheBatch) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  store.setSource({"/music", std::nullopt, std::nullopt, std::nullopt});
  const auto before = store.commit({.saved = {file("gone.mp3"), file("from.mp3")}});
  // The trigger refuses one path and lets other inserts pass. ABORT undoes just the failing
  // statement and leaves the transaction open, so the rest of the batch disappears only if the
  // store rolls back.
  testing::RawDatabase(folder.file())
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path = 'bad.mp3' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    // One batch holds all three kinds of change, so a partial commit of any of them would show in
    // the comparison below.
    store.commit({.saved = {file("fine.mp3"), file("bad.mp3")},
                  .moved = {{before[1].id, "to.mp3"}},
                  .gone = {before[0].id}});
    FAIL() << "the upsert must fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code() & 0xFF, 19);
    EXPECT_EQ(failure.message(), "refused");
  }
  auto after = store.files();
  std::sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(after, before);
  // The store goes on working after the rollback.
  EXPECT_EQ(store.commit({.saved = {file("fine.mp3")}}).size(), 1u);
}

TEST(LibraryStoreSafety, ReaderAndWriterWorkTogetherUnderWAL) {
  testing::LibraryFolder folder;
  LibraryStore writer(folder.url());
  writer.setSource({"/music", std::nullopt, std::nullopt, std::nullopt});
  writer.commit({.saved = {file("1.mp3"), file("2.mp3")}});

  LibraryStore reader(folder.url());
  EXPECT_EQ(reader.sourceID(), writer.sourceID());
  // A plain BEGIN takes no snapshot yet; the first read does. The files() call must therefore come
  // before the writer's next commit.
  reader.database().execute("BEGIN");
  EXPECT_EQ(reader.files().size(), 2u);  // the read transaction holds this snapshot

  const auto start = Clock::now();
  writer.commit({.saved = {file("3.mp3")}});  // a reader never blocks the writer
  // One second is well under the 1900 ms that a blocked commit has to wait in the lock test below,
  // so waiting for the reader would be noticed.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(writer.files().size(), 3u);
  // The reader still sees its old snapshot of two files; the third appears once its transaction
  // has ended.
  EXPECT_EQ(reader.files().size(), 2u);
  reader.database().execute("COMMIT");
  EXPECT_EQ(reader.files().size(), 3u);
}

TEST(LibraryStoreSafety, LockedDatabaseWaitsForTheBusyTimeoutThenFails) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  store.setSource({"/music", std::nullopt, std::nullopt, std::nullopt});
  store.commit({.saved = {file("1.mp3")}});

  testing::RawDatabase holder(folder.file());
  // IMMEDIATE takes the write lock at once, without anything being written.
  holder.exec("BEGIN IMMEDIATE");
  auto start = Clock::now();
  try {
    store.commit({.saved = {file("2.mp3")}});
    FAIL() << "a locked database must fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 5);
    EXPECT_EQ(failure.message(), "database is locked");
    EXPECT_EQ(failure.description(), "SQLite error 5: database is locked");
  }
  const auto waited = Clock::now() - start;
  // The lower bound proves that the store waited for the lock instead of failing at once; the
  // upper one that it gave up, with room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  holder.exec("ROLLBACK");
  // The failed commit left no row, so saving "2.mp3" again below is a new insert.
  EXPECT_EQ(store.files().size(), 1u);

  // A lock given up within the time-out is waited for, and the commit goes through.
  holder.exec("BEGIN IMMEDIATE");
  // The commit below blocks this thread, so the lock has to be given up from another one. The
  // holder's connection is not used here until that thread is joined.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.exec("COMMIT");
  });
  start = Clock::now();
  EXPECT_EQ(store.commit({.saved = {file("2.mp3")}}).size(), 1u);
  // The clock starts after the thread was launched, so part of its 300 ms may already be over; 250
  // allows for that.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  release.join();
  EXPECT_EQ(store.files().size(), 2u);
}

}  // namespace
}  // namespace ondrel
