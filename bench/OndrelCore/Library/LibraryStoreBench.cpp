// Committing 100,000 file records through LibraryStore::commit, against the reference: the same
// rows inserted with one prepared statement in one transaction through SQLite's C API, on the
// same schema and pragmas. Prints the ratio of the two and the store's records per second when the
// run ends (goal: at most 2x the bare inserts, at least 100,000 records per second).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryStore.h"

namespace library_store_bench {

using ondrel::LibraryFile;
using ondrel::LibraryStore;
using Seconds = std::chrono::duration<double>;

// Doubles as the id expected of the last saved record, which holds because each iteration commits
// into a new database file.
constexpr int recordCount = 100000;

// Built on the first call, which both benchmarks make while timing is paused, then shared, so both
// sides write identical rows.
const std::vector<LibraryFile>& records() {
  static const std::vector<LibraryFile> list = [] {
    std::vector<LibraryFile> out;
    out.reserve(recordCount);
    for (int i = 0; i < recordCount; ++i) {
      // For i = 251 this gives artist 2, album 20 and track 12, hence the path "Artist 2/Album 20
      // (1980)/12 - Track title number 251.flac". The running i keeps each path distinct.
      const int artist = i / 120, album = i / 12, track = i % 12 + 1;
      LibraryFile f;
      f.path = fmt::format("Artist {}/Album {} ({})/{:02} - Track title number {}.flac", artist, album,
                           1960 + album % 60, track, i);
      f.size = 20'000'000 + i;
      f.modified = 1'600'000'000.0 + i * 0.5;
      f.reader = 1;
      if (i % 50 != 0) {  // one file in fifty could not be read
        ondrel::TrackTags tags;
        tags.title = fmt::format("Track title number {}", i);
        tags.artist = fmt::format("Artist {}", artist);
        tags.album = fmt::format("Album {}", album);
        // Two files in three go without an album artist, so the rows mix text and NULL in that
        // column.
        if (i % 3 == 0) tags.albumArtist = fmt::format("Artist {}", artist);
        tags.compilation = i % 97 == 0;
        tags.trackNumber = track;
        tags.discNumber = 1;
        tags.year = 1960 + album % 60;
        tags.duration = 180.0 + i % 240;
        f.tags = std::move(tags);
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return list;
}

// A fresh folder for one database, removed afterwards.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and
    // holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~Scratch() {
    // The overload taking an error code reports a failed removal instead of throwing, and an
    // exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path file() const { return folder / "Library.sqlite"; }
};

// Best time per iteration of each side, printed side by side when the program ends.
struct Results {
  // Infinity means "not run yet": the first std::min replaces it, and if a filter leaves out one
  // benchmark the destructor sees it and prints no ratio.
  double store = std::numeric_limits<double>::infinity();
  double bare = std::numeric_limits<double>::infinity();
  ~Results() {
    if (!std::isfinite(store) || !std::isfinite(bare)) return;
    fmt::print("LibraryStore commit of {} records: {:.1f} ms, {:.0f} records/s\n", recordCount, store * 1e3,
               recordCount / store);
    fmt::print("Bare prepared inserts in one transaction: {:.1f} ms, {:.0f} records/s\n", bare * 1e3,
               recordCount / bare);
    fmt::print("Ratio store / bare inserts: {:.2f}x (goal: at most 2x, at least 100000 records/s)\n", store / bare);
  }
} results;

void check(int code, sqlite3* db) {
  // Three codes count as success: SQLITE_OK from open, exec, prepare and bind, SQLITE_DONE from
  // stepping an insert, and SQLITE_ROW from a step that yields a row.
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
    throw std::runtime_error(fmt::format("SQLite error {}: {}", code, sqlite3_errmsg(db)));
}

void BM_LibraryStoreCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Held in optionals so that both can be destroyed by hand further down, while timing is paused
    // and in a fixed order.
    std::optional<Scratch> scratch(std::in_place);
    std::optional<LibraryStore> store(std::in_place, ondrel::URL::fileURL(scratch->file().string()));
    store->setSource({"/home/me/Music", std::nullopt, std::nullopt, std::nullopt});
    LibraryStore::Changes changes;
    // The copy is made before the clock starts; commit then gets it by move, and the shared list
    // stays intact for the next iteration.
    changes.saved = records();
    state.ResumeTiming();

    // A second clock beside the framework's own, because the closing report wants the best single
    // iteration.
    const auto start = std::chrono::steady_clock::now();
    std::vector<LibraryFile> saved = store->commit(std::move(changes));
    results.store = std::min(results.store, Seconds(std::chrono::steady_clock::now() - start).count());

    state.PauseTiming();
    if (saved.size() != recordCount || saved.back().id != recordCount) state.SkipWithError("wrong ids");
    // Freeing 100,000 records takes time too, so it happens under the pause.
    saved.clear();
    // The store goes before its folder, so the database is not deleted while the store still
    // exists.
    store.reset();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * recordCount);
}

void BM_BareInserts(benchmark::State& state) {
  static const char* insert =
      "INSERT INTO files (source_id, path, size, modified, reader, readable, title, artist, album,"
      " album_artist, compilation, track, disc, year, duration)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Scratch> scratch(std::in_place);
    // The store makes the file: the same schema and pragmas; then a connection of SQLite's own.
    { LibraryStore(ondrel::URL::fileURL(scratch->file().string())).setSource({"/home/me/Music", {}, {}, {}}); }
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(scratch->file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    // Apart from the WAL mode, which the file remembers, these settings belong to a connection, so
    // this one must set them again to match the store's.
    check(sqlite3_exec(db,
                       "PRAGMA busy_timeout = 2000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;\n"
                       "PRAGMA foreign_keys = ON",
                       nullptr, nullptr, nullptr),
          db);
    const std::vector<LibraryFile>& rows = records();
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    // One transaction spans all the rows; without it SQLite would commit after each insert.
    // IMMEDIATE takes the write lock here, not at the first insert.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, insert, -1, &statement, nullptr), db);
    // An empty value must be bound as NULL explicitly: sqlite3_reset keeps old bindings, so a
    // skipped parameter would repeat the previous row's value.
    auto text = [&](int index, const std::optional<std::string>& value) {
      if (value) check(sqlite3_bind_text(statement, index, value->c_str(), -1, SQLITE_TRANSIENT), db);
      else check(sqlite3_bind_null(statement, index), db);
    };
    auto integer = [&](int index, const std::optional<int>& value) {
      if (value) check(sqlite3_bind_int64(statement, index, *value), db);
      else check(sqlite3_bind_null(statement, index), db);
    };
    // Stands in for the tags of an unreadable file, so such rows pass through the same binds;
    // parameter 6, readable, is what marks them with 0.
    static const ondrel::TrackTags none;
    for (const LibraryFile& f : rows) {
      const ondrel::TrackTags& t = f.tags ? *f.tags : none;
      check(sqlite3_bind_int64(statement, 1, 1), db);
      check(sqlite3_bind_text(statement, 2, f.path.c_str(), -1, SQLITE_TRANSIENT), db);
      check(sqlite3_bind_int64(statement, 3, f.size), db);
      check(sqlite3_bind_double(statement, 4, f.modified), db);
      check(sqlite3_bind_int64(statement, 5, f.reader), db);
      check(sqlite3_bind_int64(statement, 6, f.tags ? 1 : 0), db);
      text(7, t.title);
      text(8, t.artist);
      text(9, t.album);
      text(10, t.albumArtist);
      check(sqlite3_bind_int64(statement, 11, t.compilation ? 1 : 0), db);
      integer(12, t.trackNumber);
      integer(13, t.discNumber);
      integer(14, t.year);
      if (t.duration) check(sqlite3_bind_double(statement, 15, *t.duration), db);
      else check(sqlite3_bind_null(statement, 15), db);
      check(sqlite3_step(statement), db);
      // Needed before the next row, since SQLite refuses new bindings on a statement that has been
      // stepped and not reset.
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    // Inside the measured span, as the cost of committing is part of what the store is compared
    // with.
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    results.bare = std::min(results.bare, Seconds(std::chrono::steady_clock::now() - start).count());

    state.PauseTiming();
    sqlite3_close_v2(db);
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * recordCount);
}

// The count is fixed because the framework would otherwise choose it from the timed part alone,
// however long the paused set-up takes.
BENCHMARK(BM_BareInserts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibraryStoreCommit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace library_store_bench
