// The music library's index on disk: one SQLite database file ("Library.sqlite") holding the one
// library folder (the source) and one row per audio file found under it, with the tags read from
// that file. It lets a restarted application show the library at once and a scan compare the folder
// with what it saw last time.
//
// Threads: the store has no locks. It is created and used only by the library engine's serialised
// worker, one call at a time; every call blocks on file I/O and may wait up to the 2000 ms busy
// time-out for a lock held by another connection. Every operation throws SQLiteDatabase::Failure
// unless said otherwise. Write transactions are all or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OndrelCore/Library/LibraryFile.h"
#include "OndrelCore/Library/SQLiteDatabase.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class LibraryStore {
 public:
  // The stored record of the library folder.
  struct Source {
    std::string path;                                // the folder's path text
    std::optional<std::vector<std::uint8_t>> bookmark;
    std::optional<std::string> volumeUUID;          // a volume's UUID text, or "network"
    std::optional<double> scannedAt;                 // seconds since 1970-01-01 00:00 UTC
    friend bool operator==(const Source&, const Source&) = default;
  };

  // What one scan wants written.
  struct Changes {
    std::vector<LibraryFile> saved;                          // inserted or updated; ids not used
    std::vector<std::pair<std::int64_t, std::string>> moved;  // (row id, new relative path)
    std::vector<std::int64_t> gone;                          // row ids of files that disappeared
  };

  // The schema version kept in the database's user_version.
  static constexpr int schemaVersion = 1;
  static constexpr int defaultBusyTimeout = 2000;

  // Opens the store on the database file at the URL, creating its folder and the schema when
  // missing. A damaged file, or one of a newer schema, is deleted with its "-wal" and "-shm"
  // companions and made anew. Throws std::filesystem::filesystem_error when the folder cannot be
  // made, or SQLiteDatabase::Failure. `busyTimeout` (milliseconds) is how long a write waits for a
  // lock held by another connection.
  explicit LibraryStore(const URL& url, int busyTimeout = defaultBusyTimeout);
  LibraryStore(const LibraryStore&) = delete;
  LibraryStore& operator=(const LibraryStore&) = delete;

  // Deletes the database file and its "-wal" and "-shm" companions. Never fails; missing files
  // are no error.
  static void remove(const URL& url) noexcept;

  // Every file row of the current source, in the order SQLite returns them; empty with no source
  // (the database is then not touched).
  std::vector<LibraryFile> files() const;
  // The current source, or none when there is none or its row is missing.
  std::optional<Source> source() const;
  // Makes the given folder the library folder, in one transaction: the same path rewrites the
  // stored record and keeps the files; another path deletes every source and file row and stores
  // a new source. sourceID() changes only once the transaction has committed.
  void setSource(const Source& source);
  // Rewrites the current source row, keeping its files; does nothing without a current source.
  void updateSource(const Source& source);
  // Writes a scan's changes in one transaction (removals, then moves, then saves) and returns the
  // saved files with their row ids, in the order given. With no current source, or nothing to
  // write, returns `saved` unchanged and writes nothing.
  std::vector<LibraryFile> commit(Changes changes);

  std::optional<std::int64_t> sourceID() const noexcept { return sourceID_; }
  // The connection (for the engine's own checks and for tests).
  SQLiteDatabase& database() const noexcept { return *database_; }

 private:
  static std::shared_ptr<SQLiteDatabase> open(const URL& url, int busyTimeout);
  std::optional<std::int64_t> currentSourceID() const;
  // Runs body inside BEGIN IMMEDIATE ... COMMIT; on any failure rolls back (ignoring a failing
  // ROLLBACK) and rethrows the first failure.
  template <typename Body>
  static void transaction(SQLiteDatabase& database, Body&& body);

  std::shared_ptr<SQLiteDatabase> database_;
  std::optional<std::int64_t> sourceID_;
};

}  // namespace ondrel
