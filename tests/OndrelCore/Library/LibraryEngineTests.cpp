// The engine: planning a walk against a filled table, the table beside the store through damaged
// databases, new sources and refused commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "LibraryTestSupport.h"
#include "OndrelCore/Library/LibraryEngine.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

using Entry = LibraryWalk::Entry;

// Builds a file that has not been stored yet: its id is 0, and a commit hands out the real one.
// With `tagged` false the tags stay empty, which is what makes a forced plan read the file again.
LibraryFile record(const std::string& path, std::int64_t size, double modified, bool tagged = true) {
  LibraryFile file{0, path, size, modified, 1, std::nullopt};
  if (tagged) file.tags = TrackTags{.title = path};
  return file;
}

std::map<std::string, LibraryFile> tableOf(LibraryEngine& engine) {
  std::map<std::string, LibraryFile> table;
  for (LibraryFile& file : engine.snapshot()) table.emplace(file.path, file);
  return table;
}

// The store's rows read through the engine's own connection (on its thread).
std::map<std::string, LibraryFile> rowsOf(LibraryEngine& engine) {
  std::map<std::string, LibraryFile> rows;
  for (LibraryFile& file : engine.call([](LibraryEngine::State& state) { return state.store().files(); }))
    rows.emplace(file.path, file);
  return rows;
}

class LibraryEngineTest : public ::testing::Test {
 protected:
  // Sets the source first, since a commit without one fails, and then stores `indexed`.
  void fill(LibraryEngine& engine) {
    engine.setSource({"/music", std::nullopt, std::nullopt, std::nullopt});
    engine.commit(std::vector<LibraryFile>(indexed.begin(), indexed.end()));
  }
  // A walk with these entries matches the filled table exactly, so the cases start from it and
  // alter what they test.
  std::vector<Entry> unchanged() const {
    std::vector<Entry> entries;
    for (const LibraryFile& file : indexed) entries.push_back({file.path, file.size, file.modified});
    return entries;
  }

  testing::LibraryFolder folder;
  // The names mark the roles in the plans: the twins agree in name, size and time so that neither
  // can be picked for a move, and Failed/x.mp3 lies in a folder that one walk reports as failed.
  const std::vector<LibraryFile> indexed = {
      record("same.mp3", 10, 100.5),        record("untagged.mp3", 10, 100.5, false),
      record("changed.mp3", 10, 100.5),     record("old-name.mp3", 20, 200),
      record("A/moved.mp3", 30, 300),       record("dup1/twin.mp3", 40, 400),
      record("dup2/twin.mp3", 40, 400),     record("B/keep.mp3", 50, 500),
      record("Failed/x.mp3", 60, 600),
  };
};

TEST_F(LibraryEngineTest, Planning) {
  LibraryEngine engine(folder.url());
  fill(engine);
  // The helpers take the entries by value, so `all` stays as it was for the next case.
  const auto without = [](std::vector<Entry> entries, std::initializer_list<const char*> paths) {
    for (const char* path : paths)
      entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; }),
                    entries.end());
    return entries;
  };
  const auto with = [](std::vector<Entry> entries, std::initializer_list<Entry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  const auto changed = [](std::vector<Entry> entries, const char* path, std::int64_t size, double modified) {
    for (Entry& e : entries) {
      if (e.path == path) e = {path, size, modified};
    }
    return entries;
  };
  const std::vector<Entry> all = unchanged();

  struct Case {
    const char* name;
    // Holds the entries found, the folders that failed and, for a partial walk, the folders it
    // covered; without the last the walk covers the whole library.
    LibraryWalk walk;
    bool force;
    std::vector<std::string> read;
    std::set<std::pair<std::string, std::string>> moved;
    std::set<std::string> gone;
  };
  // A move needs the same file name, size and time in another folder and exactly one candidate.
  // new-name.mp3 has the size 20 and time 200 of old-name.mp3 but another name, so it is read
  // anew; dup3/twin.mp3 fits two lost files, so it is read and both twins are gone.
  const std::vector<Case> cases = {
      {"nothing changed", {all, {}, std::nullopt}, false, {}, {}, {}},
      {"nothing changed, forced: only the file without tags", {all, {}, std::nullopt}, true, {"untagged.mp3"}, {}, {}},
      {"a changed size", {changed(all, "changed.mp3", 11, 100.5), {}, std::nullopt}, false, {"changed.mp3"}, {}, {}},
      {"a changed time", {changed(all, "changed.mp3", 10, 100.75), {}, std::nullopt}, false, {"changed.mp3"}, {}, {}},
      {"renamed in its folder: gone and read",
       {with(without(all, {"old-name.mp3"}), {{"new-name.mp3", 20, 200}}), {}, std::nullopt}, false,
       {"new-name.mp3"}, {}, {"old-name.mp3"}},
      {"the same name, size and time in another folder: a move",
       {with(without(all, {"A/moved.mp3"}), {{"C/moved.mp3", 30, 300}}), {}, std::nullopt}, false,
       {}, {{"A/moved.mp3", "C/moved.mp3"}}, {}},
      {"two candidates for one arrival: no move",
       {with(without(all, {"dup1/twin.mp3", "dup2/twin.mp3"}), {{"dup3/twin.mp3", 40, 400}}), {}, std::nullopt}, false,
       {"dup3/twin.mp3"}, {}, {"dup1/twin.mp3", "dup2/twin.mp3"}},
      {"a partial walk of A loses nothing under B", {{}, {}, std::vector<std::string>{"A"}}, false,
       {}, {}, {"A/moved.mp3"}},
      {"nothing under a failed folder is gone",
       {without(all, {"Failed/x.mp3", "same.mp3"}), {"Failed"}, std::nullopt}, false, {}, {}, {"same.mp3"}},
      {"a failed root removes nothing", {{}, {""}, std::nullopt}, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryScanPlan plan = engine.plan(c.walk, c.force);
    std::vector<std::string> read;
    for (const Entry& e : plan.read) read.push_back(e.path);
    EXPECT_EQ(read, c.read);
    std::set<std::pair<std::string, std::string>> moved;
    for (const auto& [file, path] : plan.moved) moved.emplace(file.path, path);
    EXPECT_EQ(moved, c.moved);
    std::set<std::string> gone;
    for (const LibraryFile& file : plan.gone) gone.insert(file.path);
    EXPECT_EQ(gone, c.gone);
  }

  // Committing: a re-read file keeps its id, a move keeps its id, a new path gets a new one.
  const std::map<std::string, LibraryFile> before = tableOf(engine);
  // One walk with a changed file, a move and a rename, so a single commit has to save, move and
  // remove together.
  const LibraryScanPlan plan = engine.plan(
      {with(changed(without(all, {"A/moved.mp3", "old-name.mp3"}), "changed.mp3", 11, 101),
            {{"C/moved.mp3", 30, 300}, {"new-name.mp3", 20, 200}}),
       {}, std::nullopt},
      false);
  std::vector<LibraryFile> saved;
  // The records carry id 0 even for changed.mp3; the commit has to find the stored id by the path.
  for (const Entry& e : plan.read) saved.push_back({0, e.path, e.size, e.modified, 1, TrackTags{}});
  engine.commit(saved, plan.moved, plan.gone);
  const std::map<std::string, LibraryFile> after = tableOf(engine);
  EXPECT_EQ(after, rowsOf(engine));
  EXPECT_EQ(after.at("changed.mp3").id, before.at("changed.mp3").id);
  EXPECT_EQ(after.at("changed.mp3").size, 11);
  EXPECT_EQ(after.at("C/moved.mp3").id, before.at("A/moved.mp3").id);
  EXPECT_FALSE(after.count("A/moved.mp3") || after.count("old-name.mp3"));
  // The new id must differ from that of old-name.mp3 too, although that row goes in the same
  // commit.
  for (const auto& [path, file] : before) EXPECT_NE(after.at("new-name.mp3").id, file.id);
}

TEST_F(LibraryEngineTest, ADamagedDatabaseOpensEmptyAndTheSourceDecidesWhatStays) {
  {
    // The braces end the engine, and with it its connection, before the file is damaged below.
    LibraryEngine engine(folder.url());
    fill(engine);
    std::vector<LibraryFile> many;
    // The padding makes at least 24,000 bytes of paths, far more than one page of SQLite's default
    // 4096 bytes.
    for (int i = 0; i < 400; ++i) many.push_back(record("many/" + std::to_string(i) + std::string(60, 'x'), i, i));
    engine.commit(many);

    // The same path keeps the table and its ids; another path empties it.
    const auto ids = tableOf(engine);
    engine.setSource({"/music", std::vector<std::uint8_t>{1, 2}, "fsid:1", 5.0});
    EXPECT_EQ(tableOf(engine), ids);
    EXPECT_EQ(engine.source()->bookmark, (std::vector<std::uint8_t>{1, 2}));
  }
  // Overwrite the file rows' root page behind the store's back.
  std::int64_t rootPage = 0, pageSize = 0;
  {
    testing::RawDatabase raw(folder.file());
    rootPage = std::stoll(raw.value("SELECT rootpage FROM sqlite_master WHERE name = 'files'"));
    pageSize = std::stoll(raw.value("PRAGMA page_size"));
    // Moves the log's pages into the main file and empties the log; otherwise an intact copy of
    // the root page could still be read from there.
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  {
    std::fstream file(folder.file(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so page 3 of 4096 bytes starts at byte 8192.
    file.seekp((rootPage - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xA5');
    file.write(garbage.data(), pageSize);
  }
  {
    testing::RawDatabase raw(folder.file());
    char* message = nullptr;
    // Proves that the damage took effect: summing a column has to read the table's pages. The
    // message is allocated by SQLite and so freed by it.
    EXPECT_NE(sqlite3_exec(raw.handle(), "SELECT sum(size) FROM files", nullptr, nullptr, &message), SQLITE_OK);
    sqlite3_free(message);
  }
  LibraryEngine engine(folder.url());
  EXPECT_EQ(engine.fileCount(), 0u);
  EXPECT_EQ(engine.source(), std::nullopt);
  fill(engine);
  EXPECT_EQ(engine.fileCount(), indexed.size());

  // Another path empties the table and the rows, as the stored paths are relative to the old
  // folder.
  engine.setSource({"/elsewhere", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(engine.fileCount(), 0u);
  EXPECT_TRUE(rowsOf(engine).empty());
}

TEST_F(LibraryEngineTest, ARefusedCommitLeavesTheTableAsTheStoreHasIt) {
  LibraryEngine engine(folder.url(), 50);
  fill(engine);
  const auto before = tableOf(engine);
  const LibraryScanPlan plan = engine.plan({{}, {}, std::vector<std::string>{"A"}}, false);
  ASSERT_EQ(plan.gone.size(), 1u);
  {
    testing::RawDatabase other(folder.file());
    // Takes the write lock at once rather than at the first write, so the engine's commit finds
    // the database busy.
    other.exec("BEGIN IMMEDIATE");
    try {
      // Adds, moves and removes in one commit, so a table changed before the store refused would
      // show in any of the three.
      engine.commit({record("new.mp3", 1, 1)}, {{before.at("B/keep.mp3"), "C/keep.mp3"}}, plan.gone);
      ADD_FAILURE() << "the commit went through a held write lock";
    } catch (const SQLiteDatabase::Failure& failure) {
      // The low byte is the primary SQLite code, 5 for busy; the extended code 517 also gives 5.
      EXPECT_EQ(failure.code() & 0xFF, 5) << failure.description();
    }
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(tableOf(engine), before);
  EXPECT_EQ(rowsOf(engine), before);
}

// Without a source the store would write nothing and hand the files back with id 0.
TEST_F(LibraryEngineTest, ACommitWithoutASourceFailsAndAddsNothing) {
  LibraryEngine engine(folder.url());
  try {
    engine.commit({record("a.mp3", 1, 1)});
    ADD_FAILURE() << "a commit without a source went through";
  } catch (const SQLiteDatabase::Failure& failure) {
    // SQLite's own result codes are not negative, so -1 marks a failure raised outside SQLite.
    EXPECT_EQ(failure.code(), -1);
    EXPECT_EQ(failure.message(), "no source");
  }
  EXPECT_EQ(engine.fileCount(), 0u);
  EXPECT_NO_THROW(engine.commit({}));
}

// The main thread awaits requests through tasks; the engine's work counts as background work, so
// the test loop's runUntilIdle() returns only once it is done.
TEST_F(LibraryEngineTest, TasksAwaitRequestsWithoutBlocking) {
  TestMainQueue queue;
  std::shared_ptr<LibraryEngine> engine;
  std::optional<std::size_t> count;
  std::string failure;
  // The lambda has no captures and takes pointers instead: parameters are copied into the
  // coroutine's frame, while captures would go with the lambda object at the end of this
  // statement. The locals pointed to outlive the task because runUntilIdle() runs it to its end.
  startDetached([](std::shared_ptr<LibraryEngine>* out, std::optional<std::size_t>* counted, std::string* failed,
                   URL url) -> Task<void> {
    *out = co_await LibraryEngine::open(url);
    co_await (*out)->request([](LibraryEngine::State& state) {
      state.setSource({"/music", std::nullopt, std::nullopt, std::nullopt});
      state.commit({LibraryFile{0, "a.mp3", 1, 1, 1, std::nullopt}}, {}, {});
    });
    *counted = co_await (*out)->request([](LibraryEngine::State& state) { return state.files().size(); });
    try {
      // An exception thrown on the engine's thread comes out of the co_await, where the task can
      // catch it.
      co_await (*out)->request([](LibraryEngine::State& state) { state.store().database().execute("NOT SQL"); });
    } catch (const SQLiteDatabase::Failure& e) {
      *failed = e.message();
    }
  }(&engine, &count, &failure, folder.url()));
  queue.runUntilIdle();
  EXPECT_EQ(count, 1u);
  EXPECT_NE(failure, "");
  ASSERT_TRUE(engine);
}

}  // namespace
}  // namespace ondrel
