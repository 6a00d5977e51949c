// The catalogue over a synthetic library of 100,000 tracks (5,000 artists, 10,000 albums, a tenth
// of the names non-ASCII, some compilations, disc folders and left-out files):
//   - the build, beside a std::sort of the same records by artist, album, track number and path as
//     raw bytes (goal: build under 1 s);
//   - search per keystroke of a few queries typed one character at a time: tracksMatching and
//     LibraryBrowser::panes, beside an SQLite FTS5 prefix query over the same texts in memory
//     (goal: longest keystroke under 16 ms);
//   - panes of 1,000 artist and album selections, with the empty and a one-word query (goal:
//     longest under 16 ms).
// The figures are printed when the run ends.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "OndrelCore/Library/LibraryBrowser.h"
#include "OndrelCore/Library/LibraryCatalog.h"
#include "bench/OndrelCore/Library/SyntheticLibrary.h"

namespace {

using ondrel::LibraryCatalog;
using ondrel::LibraryFile;
using Clock = std::chrono::steady_clock;

// Seconds as a double; the figures are kept in seconds and multiplied by 1e3 for printing.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::vector<LibraryFile>& library() { return ondrel::bench::syntheticLibrary(); }

// Built on the first call and kept until the program ends. The benchmarks that use it call it
// before their loops, so the build does not count as search time.
const LibraryCatalog& catalog() {
  static const std::shared_ptr<const LibraryCatalog> built = LibraryCatalog::build(library());
  return *built;
}

// Collects results across the benchmarks, in seconds, with zero meaning "not measured". Build and
// sort keep their shortest run, as the cost with the least disturbance; the others keep their
// longest, since their goal is a limit on the worst case.
struct Figures {
  double build = 0, sort = 0, search = 0, panes = 0, fts = 0, selection = 0;
  // Runs when the global is destroyed, after the benchmarks have finished. Each line appears if
  // its leading figure was measured, so a filtered run prints less; the panes and FTS5 figures
  // appear with the search figure.
  ~Figures() {
    if (build > 0)
      fmt::print("Catalogue build of 100000 files: {:.1f} ms (goal under 1000 ms); std::sort of the records: "
                 "{:.1f} ms; ratio {:.1f}x\n", build * 1e3, sort * 1e3, sort > 0 ? build / sort : 0.0);
    if (search > 0)
      fmt::print("Longest keystroke: tracksMatching {:.2f} ms, LibraryBrowser::panes {:.2f} ms, SQLite FTS5 prefix "
                 "query {:.2f} ms (goal under 16 ms)\n", search * 1e3, panes * 1e3, fts * 1e3);
    if (selection > 0)
      fmt::print("Longest pane computation of 1000 selections: {:.2f} ms (goal under 16 ms)\n", selection * 1e3);
  }
} figures;

void BM_CatalogBuild(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    auto built = LibraryCatalog::build(library());
    const double seconds = since(start);
    // Zero stands for the first run, which is taken as it is; without that case the minimum would
    // stay zero. Runs of 0.9, 0.7 and 0.8 s leave 0.7.
    figures.build = figures.build == 0 ? seconds : std::min(figures.build, seconds);
    benchmark::DoNotOptimize(built);
  }
}

void BM_SortReference(benchmark::State& state) {
  using Key = std::tuple<std::string, std::string, int, std::string>;
  std::vector<Key> records;
  // Files without tags are left out. A missing artist or album becomes an empty text and a missing
  // number 0, so these sort first. Numbers compare as integers: track 2 comes before track 10.
  for (const auto& f : library())
    if (f.tags) records.emplace_back(f.tags->artist.value_or(""), f.tags->album.value_or(""),
                                     f.tags->trackNumber.value_or(0), f.path);
  for (auto _ : state) {
    // Each round sorts a fresh copy in the original order, as sorting a sorted list would be a
    // different job. The copy is made before the clock starts.
    std::vector<Key> copy = records;
    const auto start = Clock::now();
    std::sort(copy.begin(), copy.end());
    const double seconds = since(start);
    figures.sort = figures.sort == 0 ? seconds : std::min(figures.sort, seconds);
    benchmark::DoNotOptimize(copy);
  }
}

const std::vector<std::string> queries{"beatles help", "bjørk sig", "flac", "song title 4"};

// Each growing prefix stands for one keystroke: "flac" gives "f", "fl", "fla" and "flac". The
// search and the panes are timed separately on the same text, and the longest time of each is
// kept.
void BM_SearchPerKeystroke(benchmark::State& state) {
  const LibraryCatalog& c = catalog();
  for (auto _ : state) {
    for (const std::string& query : queries)
      for (std::size_t n = 1; n <= query.size(); ++n) {
        const std::string typed = query.substr(0, n);
        auto start = Clock::now();
        benchmark::DoNotOptimize(c.tracksMatching(typed));
        figures.search = std::max(figures.search, since(start));
        start = Clock::now();
        benchmark::DoNotOptimize(ondrel::LibraryBrowser::panes(c, typed, std::nullopt, std::nullopt));
        figures.panes = std::max(figures.panes, since(start));
      }
  }
}

// Accepts the success code of ordinary calls and the two that sqlite3_step() gives for a row and
// for the end. Other codes throw with the connection's own message.
void check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_FTS5Reference(benchmark::State& state) {
  const LibraryCatalog& c = catalog();
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db);
  // The BEGIN puts the inserts below into one transaction, ended by the COMMIT; otherwise each
  // insert would be a transaction of its own.
  check(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(title, artist, album, albumartist, path);"
                         "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), db);
  for (const auto& track : c.tracks()) {
    const std::string none;
    // A track without an album index gets an empty album artist, so each row still fills five
    // columns.
    const std::string& albumArtist = track.albumIndex ? c.artists()[c.albums()[*track.albumIndex].artistIndex].name : none;
    const std::string* texts[] = {&track.title, &track.artist, track.album ? &*track.album : &none, &albumArtist,
                                  &track.path};
    // SQLite numbers parameters from 1, hence k + 1. SQLITE_STATIC means it keeps the pointer
    // without copying, so the texts must live until the step is done; they do, as they last for
    // the whole loop body.
    for (int k = 0; k < 5; ++k) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_STATIC);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &select, nullptr), db);
  for (auto _ : state) {
    for (const std::string& query : queries)
      for (std::size_t n = 1; n <= query.size(); ++n) {
        // Each term quoted, the last one as a prefix.
        std::string match;
        std::size_t from = 0;
        const std::string typed = query.substr(0, n);
        // Splits at spaces and skips empty pieces. "beatles he" becomes "beatles" "he"*, which
        // asks for both terms, the second as a prefix.
        while (from < typed.size()) {
          std::size_t end = typed.find(' ', from);
          if (end == std::string::npos) end = typed.size();
          if (end > from) match += (match.empty() ? "\"" : " \"") + typed.substr(from, end - from) + "\"";
          from = end + 1;
        }
        // FTS5 does not accept an empty query, so a text of nothing but spaces would be skipped.
        if (match.empty()) continue;
        // A trailing space means the last word is finished, so it is matched whole.
        if (typed.back() != ' ') match += "*";
        const auto start = Clock::now();
        sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        // Fetching each matching row puts the full result into the time, not just the first hit.
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++rows;
        // Needed before the next keystroke can bind its text to the same statement.
        sqlite3_reset(select);
        figures.fts = std::max(figures.fts, since(start));
        benchmark::DoNotOptimize(rows);
      }
  }
  sqlite3_finalize(select);
  // Closed after both statements are finalized, since sqlite3_close() refuses while one is still
  // open.
  sqlite3_close(db);
}

void BM_PanesPerSelection(benchmark::State& state) {
  const LibraryCatalog& c = catalog();
  for (auto _ : state) {
    for (const char* query : {"", "song"})
      for (std::size_t k = 0; k < 500; ++k) {
        // The steps of 10 and 20 spread the 500 picks over the lists: with 5,000 artists and
        // 10,000 albums the last picks are 4,990 and 9,980. The remainder keeps the index in range
        // for shorter lists, which must not be empty.
        const auto& artist = c.artists()[k * 10 % c.artists().size()];
        const auto& album = c.albums()[k * 20 % c.albums().size()];
        auto start = Clock::now();
        benchmark::DoNotOptimize(
            ondrel::LibraryBrowser::panes(c, query, LibraryCatalog::id(artist), std::nullopt));
        figures.selection = std::max(figures.selection, since(start));
        // The second selection is an album together with its own artist, found through
        // artistIndex, so the pair belongs together.
        start = Clock::now();
        benchmark::DoNotOptimize(ondrel::LibraryBrowser::panes(
            c, query, LibraryCatalog::id(c.artists()[album.artistIndex]), LibraryCatalog::id(album)));
        figures.selection = std::max(figures.selection, since(start));
      }
  }
}

}  // namespace

// Three iterations serve the two benchmarks that keep their shortest run. The others go through
// their whole set of cases within one iteration.
BENCHMARK(BM_CatalogBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FTS5Reference)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PanesPerSelection)->Unit(benchmark::kMillisecond)->Iterations(1);
