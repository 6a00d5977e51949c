/*
 * Runs the store against real SQLite files in temporary folders and checks both what its own
 * methods return and what a second, raw connection reads from the same file. Most tests go the
 * same way: opening the store creates, keeps or replaces the file, setSource names the folder the
 * rows belong to, commit writes file records under it, and files() reads them back. A commit
 * without a source writes nothing, so setSource has to come first wherever rows are expected. The
 * builders at the top give fixed values, so results can be compared as whole records.
 */
#include "OndrelCore/Library/LibraryStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "OndrelCore/Library/LibraryTestSupport.h"

namespace ondrel {
namespace library_store_tests {

using Failure = SQLiteDatabase::Failure;
using Source = LibraryStore::Source;

// The default is an engaged optional holding empty tags, which stands for a readable file without
// any tag. Pass std::nullopt for a file whose tags could not be read; the two are stored
// differently.
LibraryFile file(std::string path, std::optional<TrackTags> tags = TrackTags{}) {
  LibraryFile f;
  f.path = std::move(path);
  f.size = 1234;
  // A quarter second is exact in a double even at this size, so the value can be compared with
  // EXPECT_EQ after a trip through the database.
  f.modified = 1700000000.25;
  f.reader = 1;
  f.tags = std::move(tags);
  return f;
}

// Sets every field except the artwork. The tag test relies on that gap: it saves a copy with
// artwork and expects exactly this value back.
TrackTags fullTags() {
  TrackTags tags;
  tags.title = "Title";
  tags.artist = "Artist";
  tags.album = "Album";
  tags.albumArtist = "Album Artist";
  tags.compilation = true;
  tags.trackNumber = 3;
  tags.discNumber = 2;
  tags.year = 1999;
  tags.duration = 215.5;
  return tags;
}

// Only the path varies, so two sources made here differ in nothing else and a changed result can
// be put down to the path.
Source music(std::string path = "/home/me/Music") {
  return Source{std::move(path), std::vector<std::uint8_t>{1, 2, 3}, "0F1E-UUID", 1700000000.5};
}

TEST(LibraryStore, FirstStartMakesFolderFileAndSchemaAtVersionOne) {
  testing::LibraryFolder folder;
  // Neither "a" nor "b" exists yet. SQLite creates a missing file but not missing folders, so the
  // store has to make them before it opens the database.
  const auto path = folder.file("a/b/Library.sqlite");
  LibraryStore store(URL::fileURL(path.string()));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(store.sourceID(), std::nullopt);
  EXPECT_EQ(store.source(), std::nullopt);
  EXPECT_TRUE(store.files().empty());
  testing::RawDatabase raw(path);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "1");
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
  // The inner query sorts the names before they are joined, which makes the text predictable.
  // Filtering on tables keeps the index behind the UNIQUE constraint out of the list.
  EXPECT_EQ(raw.value("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = 'table' "
                      "ORDER BY name)"),
            "files sources");
  // The store's own connection runs with the pragmas of the batch.
  for (const auto& [pragma, value] : {std::pair{"PRAGMA busy_timeout", 2000}, std::pair{"PRAGMA synchronous", 1},
                                       std::pair{"PRAGMA foreign_keys", 1}}) {
    Statement statement = store.database().prepare(pragma);
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.integer(0), value) << pragma;
  }
  if (testing::haveSQLiteTool()) {
    EXPECT_EQ(testing::sqliteTool(path, ".tables"), "files    sources");
    EXPECT_EQ(testing::sqliteTool(path, "PRAGMA user_version"), "1");
    EXPECT_NE(testing::sqliteTool(path, ".schema files").find("UNIQUE (source_id, path)"), std::string::npos);
  }
}

// Each stored user_version, and what the store makes of the file.
TEST(LibraryStore, UserVersionRules) {
  // One stored version and whether the source and file saved under it should survive opening. Of
  // the cases below, only version 1 keeps its data.
  struct Case {
    const char* name;
    int version;
    bool keepsData;
  };
  for (const Case& c : {Case{"current", 1, true}, Case{"newer", 2, false}, Case{"much newer", 1000, false},
                        Case{"negative", -1, false}}) {
    SCOPED_TRACE(c.name);
    testing::LibraryFolder folder;
    {
      testing::RawDatabase raw(folder.file());
      if (c.version == 1) {
        // A database of this version, with one source and one file.
        raw.exec("PRAGMA foreign_keys = ON");
        LibraryStore first(folder.url());
        first.setSource(music());
        first.commit({.saved = {file("x.mp3")}});
      } else {
        // The marker table tells the outcomes apart later: it is still there if the schema was
        // added to the old file, and gone if the file was replaced.
        raw.exec("CREATE TABLE marker (x); PRAGMA user_version = " + std::to_string(c.version));
        raw.exec("PRAGMA journal_mode = WAL; INSERT INTO marker VALUES (1)");
        int persist = 1;  // leave the "-wal" and "-shm" companions behind on close
        sqlite3_file_control(raw.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      }
    }
    // Confirms the setup: the newer file really has its companions beside it when the store opens,
    // so replacing it has to cope with them too.
    if (c.version > 1) {
      EXPECT_TRUE(std::filesystem::exists(folder.file("Library.sqlite-wal")));
      EXPECT_TRUE(std::filesystem::exists(folder.file("Library.sqlite-shm")));
    }
    LibraryStore store(folder.url());
    testing::RawDatabase check(folder.file());
    EXPECT_EQ(check.value("PRAGMA user_version"), "1");
    if (c.keepsData) {
      EXPECT_EQ(store.source(), music());
      ASSERT_EQ(store.files().size(), 1u);
    } else {
      // Holds for the negative version as well: the old file stays, but the tables just added to
      // it are empty.
      EXPECT_EQ(store.sourceID(), std::nullopt);
      EXPECT_TRUE(store.files().empty());
      // A newer file was deleted and made anew; a negative version gets the schema in place.
      EXPECT_EQ(check.value("SELECT count(*) FROM sqlite_schema WHERE name = 'marker'"), c.version < 0 ? "1" : "0");
    }
  }
}

// Version 0 is also what SQLite reports for a brand-new file, so the store goes on to create its
// schema and runs into the table that is already there.
TEST(LibraryStore, VersionZeroWithTablesAlreadyThereFailsAndRollsBack) {
  testing::LibraryFolder folder;
  {
    testing::RawDatabase raw(folder.file());
    raw.exec("CREATE TABLE sources (x)");
  }
  try {
    LibraryStore store(folder.url());
    FAIL() << "creating the schema over an existing table must fail";
  } catch (const Failure& failure) {
    // SQLite's general error code. This kind of failure reaches the caller, whereas a file that is
    // no database or is damaged gets replaced, as the next two tests show.
    EXPECT_EQ(failure.code(), 1);
    EXPECT_EQ(failure.message(), "table sources already exists");
  }
  testing::RawDatabase check(folder.file());
  // Still version 0 and still one object in the schema: nothing from the failed attempt stayed
  // behind, neither another table nor the new version number.
  EXPECT_EQ(check.value("PRAGMA user_version"), "0");
  EXPECT_EQ(check.value("SELECT count(*) FROM sqlite_schema"), "1");
}

TEST(LibraryStore, FileThatIsNoDatabaseIsReplaced) {
  testing::LibraryFolder folder;
  // The unnamed stream is destroyed at the end of the statement, so the text is on disk before the
  // store opens the file.
  std::ofstream(folder.file()) << "This is a text file named like the library, long enough to hold a header.\n";
  std::ofstream(folder.file("Library.sqlite-shm")) << "stray";
  LibraryStore store(folder.url());
  EXPECT_EQ(store.source(), std::nullopt);
  store.setSource(music());
  EXPECT_EQ(testing::RawDatabase(folder.file()).value("SELECT path FROM sources"), "/home/me/Music");
}

TEST(LibraryStore, DamagedPagesAreReplaced) {
  testing::LibraryFolder folder;
  {
    LibraryStore store(folder.url());
    store.setSource(music());
  }
  // Keep the header, scribble over the schema page.
  {
    // Opening with both in and out keeps the existing content; out alone would truncate the file
    // and leave nothing to damage.
    std::fstream f(folder.file(), std::ios::in | std::ios::out | std::ios::binary);
    // The SQLite file header fills the first 100 bytes. Writing 3000 bytes from there overwrites
    // offsets 100 to 3099, so the file still looks like a database until its schema is read.
    f.seekp(100);
    const std::string junk(3000, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  LibraryStore store(folder.url());
  EXPECT_EQ(store.source(), std::nullopt);
  EXPECT_EQ(testing::RawDatabase(folder.file()).value("PRAGMA integrity_check"), "ok");
}

TEST(LibraryStore, RemoveDeletesTheFileAndItsCompanionsAndNeverFails) {
  testing::LibraryFolder folder;
  for (const char* name : {"Library.sqlite", "Library.sqlite-wal", "Library.sqlite-shm", "Library.sqlite-journal"})
    std::ofstream(folder.file(name)) << "x";
  LibraryStore::remove(folder.url());
  EXPECT_FALSE(std::filesystem::exists(folder.file("Library.sqlite")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("Library.sqlite-wal")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("Library.sqlite-shm")));
  // The rollback journal is not among the files that remove deletes: of the four made above, this
  // one stays.
  EXPECT_TRUE(std::filesystem::exists(folder.file("Library.sqlite-journal")));
  LibraryStore::remove(folder.url());  // nothing left: no error
  // Here even the parent folder is missing, and that must not raise an error either.
  LibraryStore::remove(folder.url("missing/Library.sqlite"));
}

TEST(LibraryStore, SetSourceKeepsFilesForTheSamePathAndDropsThemForAnother) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  store.setSource(music());
  const auto first = store.sourceID();
  ASSERT_TRUE(first);
  const auto saved = store.commit({.saved = {file("a.mp3"), file("b.mp3")}});

  Source rescanned = music();
  // Binding a null data pointer in SQLite stores NULL, and an empty vector may well have one. The
  // comparison below fails if an empty bookmark comes back as a missing one.
  rescanned.bookmark = std::vector<std::uint8_t>{};  // present but empty
  rescanned.volumeUUID = "network";
  rescanned.scannedAt = std::nullopt;
  store.setSource(rescanned);
  // The path matches the stored source, so its row is rewritten under the same id and the saved
  // files still belong to it.
  EXPECT_EQ(store.sourceID(), first);
  EXPECT_EQ(store.source(), rescanned);
  EXPECT_EQ(store.files(), saved);

  store.setSource(music("/home/me/Other"));
  ASSERT_TRUE(store.sourceID());
  EXPECT_EQ(store.source(), music("/home/me/Other"));
  EXPECT_TRUE(store.files().empty());
  testing::RawDatabase raw(folder.file());
  // Counted through the raw connection, so rows left over from the old source would show up even
  // if files() passed over them.
  EXPECT_EQ(raw.value("SELECT count(*) FROM files"), "0");
  EXPECT_EQ(raw.value("SELECT count(*) FROM sources"), "1");
  EXPECT_EQ(raw.value("SELECT id FROM sources"), std::to_string(*store.sourceID()));

  // A reopened store finds the same source.
  LibraryStore reopened(folder.url());
  EXPECT_EQ(reopened.sourceID(), store.sourceID());
}

TEST(LibraryStore, UpdateSourceRewritesTheRecordAndDoesNothingWithoutOne) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  // No source has been set yet. The raw count below shows that the call did not insert one.
  store.updateSource(music());
  EXPECT_EQ(store.source(), std::nullopt);
  EXPECT_EQ(testing::RawDatabase(folder.file()).value("SELECT count(*) FROM sources"), "0");

  store.setSource(music());
  const auto id = store.sourceID();
  store.commit({.saved = {file("a.mp3")}});
  // The path changes here too, but unlike setSource, updateSource keeps the id and the files. The
  // two empty fields must also overwrite the values stored before.
  const Source moved{"/media/usb/Music", std::nullopt, std::nullopt, 1.5};
  store.updateSource(moved);
  EXPECT_EQ(store.sourceID(), id);
  EXPECT_EQ(store.source(), moved);
  EXPECT_EQ(store.files().size(), 1u);
}

TEST(LibraryStore, CommitWritesRemovalsMovesAndSavesKeepingIds) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());

  // No source: the files come back untouched and nothing is written.
  LibraryFile early = file("early.mp3");
  // An arbitrary id that must come back unchanged, which shows that commit assigned nothing.
  early.id = 77;
  EXPECT_EQ(store.commit({.saved = {early}}), std::vector<LibraryFile>{early});
  EXPECT_TRUE(store.commit({}).empty());
  store.setSource(music());
  EXPECT_TRUE(store.commit({}).empty());
  EXPECT_TRUE(store.files().empty());

  const auto first = store.commit({.saved = {file("keep.mp3"), file("old/moved.mp3"), file("gone.mp3")}});
  ASSERT_EQ(first.size(), 3u);
  // The result has the order of the saved list, so each id can be picked by position.
  const std::int64_t keepID = first[0].id, movedID = first[1].id, goneID = first[2].id;
  EXPECT_GT(keepID, 0);
  EXPECT_EQ(first[0].path, "keep.mp3");

  // This record carries no id from the first commit. It can only land on the old row if the move
  // is applied before the saves, so that its path is found there. Saving first would insert a
  // second row, and the move would then break the UNIQUE rule on source and path.
  LibraryFile reread = file("new/moved.mp3", fullTags());
  LibraryFile changed = file("keep.mp3", std::nullopt);
  changed.size = 99;
  const auto second = store.commit({.saved = {reread, file("added.mp3"), changed},
                                    .moved = {{movedID, "new/moved.mp3"}},
                                    .gone = {goneID}});
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].id, movedID);  // moved and re-read: one row, the old id
  EXPECT_EQ(second[0].path, "new/moved.mp3");
  EXPECT_NE(second[1].id, keepID);  // a new path gets a row of its own
  EXPECT_NE(second[1].id, movedID);
  EXPECT_EQ(second[2].id, keepID);  // saved again at its path: same id

  auto files = store.files();
  // Both lists are sorted by id, so the test does not depend on the order in which files() returns
  // rows.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<LibraryFile> expected = second;
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(files, expected);

  testing::RawDatabase raw(folder.file());
  // Three rows from the first commit, plus added.mp3, minus gone.mp3. The move and the repeated
  // save add none.
  EXPECT_EQ(raw.value("SELECT count(*) FROM files"), "3");
  EXPECT_EQ(raw.value("SELECT count(*) FROM files WHERE path = 'gone.mp3' OR path LIKE 'old/%'"), "0");
}

TEST(LibraryStore, TagsRoundTripAndUnreadableFilesStoreNoTags) {
  testing::LibraryFolder folder;
  LibraryStore store(folder.url());
  store.setSource(music());
  TrackTags withArtwork = fullTags();
  withArtwork.artwork = std::string("\x89PNG", 4);
  TrackTags sparse;
  // An empty title must stay distinct from a missing one, while the fields left unset must come
  // back unset.
  sparse.title = "";
  sparse.compilation = false;
  LibraryFile unreadable = file("unreadable.mp3", std::nullopt);
  unreadable.reader = 0;
  store.commit({.saved = {file("full.mp3", withArtwork), file("sparse.mp3", sparse), unreadable}});

  std::map<std::string, LibraryFile> byPath;
  for (LibraryFile& f : store.files()) byPath[f.path] = f;
  ASSERT_EQ(byPath.size(), 3u);
  EXPECT_EQ(byPath["full.mp3"].tags, fullTags());  // every field but the artwork
  EXPECT_EQ(byPath["sparse.mp3"].tags, sparse);
  EXPECT_EQ(byPath["unreadable.mp3"].tags, std::nullopt);
  EXPECT_EQ(byPath["unreadable.mp3"].reader, 0);
  EXPECT_EQ(byPath["full.mp3"].modified, 1700000000.25);
  EXPECT_EQ(byPath["full.mp3"].size, 1234);

  testing::RawDatabase raw(folder.file());
  // In SQL, || joins text: readable 0, compilation 0, then 1 for each of the three columns that
  // are NULL, giving "00111".
  EXPECT_EQ(raw.value("SELECT readable || compilation || (title IS NULL) || (track IS NULL) || "
                      "(duration IS NULL) FROM files WHERE path = 'unreadable.mp3'"),
            "00111");
  // Joining with NULL would make the whole result NULL, so quote() spells the values out: readable
  // 1, compilation 0, the empty title as '' and the missing track as NULL.
  EXPECT_EQ(raw.value("SELECT readable || compilation || quote(title) || quote(track) FROM files "
                      "WHERE path = 'sparse.mp3'"),
            "10''NULL");
  if (testing::haveSQLiteTool()) {
    EXPECT_EQ(testing::sqliteTool(folder.file(), "SELECT readable, compilation, title, album_artist, track, disc, "
                                                  "year, duration FROM files WHERE path = 'full.mp3'"),
              "1|1|Title|Album Artist|3|2|1999|215.5");
  }
}

}  // namespace library_store_tests
}  // namespace ondrel
