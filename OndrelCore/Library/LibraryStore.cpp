/*
 * Keeps the library index in an SQLite file and turns its rows into LibraryFile and Source values
 * and back. Construction opens the connection, creates the tables when needed and caches the id of
 * the source row, which the later queries and writes rely on. setSource() and commit() do their
 * work inside transaction(), so a failure part way leaves the database as it was. The SQL texts,
 * the bind helpers and the row reader agree on column positions alone, so a change to one column
 * list has to be carried through all of them.
 */
#include "OndrelCore/Library/LibraryStore.h"

#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

namespace ondrel {

namespace {

// Every connection runs these right after opening: wait up to 2 s for another connection's lock,
// keep a write-ahead log, sync at checkpoints rather than every commit, enforce foreign keys (and
// so the cascading delete of a source's files).
std::string pragmas(int busyTimeout) {
  // The time-out comes first so that it is in force for the statements after it. SQLite keeps
  // foreign_keys per connection and ignores changes to it inside a transaction, so it is set here,
  // before open() begins one.
  return "PRAGMA busy_timeout = " + std::to_string(busyTimeout) +
         "; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;\n"
         "PRAGMA foreign_keys = ON";
}

// UNIQUE (source_id, path) is more than a check: the upsert names it as its conflict target, and
// SQLite would refuse to prepare that statement without it.
constexpr const char* schema =
    "CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL, bookmark BLOB,\n"
    "  volume_uuid TEXT, scanned_at REAL);\n"
    "CREATE TABLE files (id INTEGER PRIMARY KEY,\n"
    "  source_id INTEGER NOT NULL REFERENCES sources ON DELETE CASCADE,\n"
    "  path TEXT NOT NULL, size INTEGER NOT NULL, modified REAL NOT NULL, reader INTEGER NOT NULL,\n"
    "  readable INTEGER NOT NULL, title TEXT, artist TEXT, album TEXT, album_artist TEXT,\n"
    "  compilation INTEGER NOT NULL DEFAULT 0, track INTEGER, disc INTEGER, year INTEGER,\n"
    "  duration REAL, UNIQUE (source_id, path));";

// fileFromRow() reads these columns by position, from id at 0 to duration at 14.
constexpr const char* selectFiles =
    "SELECT id, path, size, modified, reader, readable, title, artist, album, album_artist, compilation,\n"
    "  track, disc, year, duration FROM files WHERE source_id = ?";

constexpr const char* selectSource = "SELECT path, bookmark, volume_uuid, scanned_at FROM sources WHERE id = ?";
// The first four parameters are in the same order as those of insertSource, with the id last, so
// bindSource() can serve both statements.
constexpr const char* updateSourceRow =
    "UPDATE sources SET path = ?, bookmark = ?, volume_uuid = ?, scanned_at = ? WHERE id = ?";
constexpr const char* insertSource =
    "INSERT INTO sources (path, bookmark, volume_uuid, scanned_at) VALUES (?, ?, ?, ?) RETURNING id";

constexpr const char* deleteFile = "DELETE FROM files WHERE id = ?";
constexpr const char* moveFile = "UPDATE files SET path = ? WHERE id = ?";
// A conflict updates the existing row rather than replacing it, so a file read again keeps its id.
// RETURNING yields the id in both cases.
constexpr const char* upsertFile =
    "INSERT INTO files (source_id, path, size, modified, reader, readable, title, artist, album,\n"
    "  album_artist, compilation, track, disc, year, duration)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT (source_id, path) DO UPDATE SET size = excluded.size, modified = excluded.modified,\n"
    "  reader = excluded.reader, readable = excluded.readable, title = excluded.title,\n"
    "  artist = excluded.artist, album = excluded.album, album_artist = excluded.album_artist,\n"
    "  compilation = excluded.compilation, track = excluded.track, disc = excluded.disc,\n"
    "  year = excluded.year, duration = excluded.duration\n"
    "RETURNING id";

using Value = Statement::Value;

std::optional<std::int64_t> optionalInt64(const std::optional<int>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// A stored tag number that does not fit an int saturates (the store writes only ints).
std::optional<int> optionalInt(const Statement& row, int column) {
  const auto value = row.optionalInteger(column);
  if (!value) return std::nullopt;
  // The comparison is made in 64 bits, before narrowing: a stored 3000000000 becomes 2147483647
  // instead of wrapping to a negative number.
  if (*value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (*value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(*value);
}

LibraryFile fileFromRow(const Statement& row) {
  LibraryFile file;
  file.id = row.integer(0);
  file.path = row.text(1).value_or(std::string());
  file.size = row.integer(2);
  file.modified = row.real(3);
  file.reader = row.integer(4);
  // The readable flag separates two cases that look alike in the tag columns: 1 with all of them
  // NULL gives a TrackTags with empty fields, while 0 leaves file.tags unset.
  if (row.flag(5)) {
    TrackTags tags;
    tags.title = row.text(6);
    tags.artist = row.text(7);
    tags.album = row.text(8);
    tags.albumArtist = row.text(9);
    tags.compilation = row.flag(10);
    tags.trackNumber = optionalInt(row, 11);
    tags.discNumber = optionalInt(row, 12);
    tags.year = optionalInt(row, 13);
    tags.duration = row.optionalReal(14);
    file.tags = std::move(tags);
  }
  return file;
}

void bindSource(Statement& statement, const LibraryStore::Source& source, std::optional<std::int64_t> id) {
  const std::array<Value, 5> values{Value::text(source.path), Value::blob(source.bookmark),
                                    Value::text(source.volumeUUID), Value::real(source.scannedAt),
                                    Value::integer(id)};
  // With an id all five values are bound, for the update; without one the span stops after
  // scannedAt, matching the four parameters of the insert.
  statement.bind(std::span<const Value>(values.data(), id ? 5 : 4));
}

// The values follow the parameter order of upsertFile. A file without tags is stored with readable
// 0, compilation 0 and NULL in the other tag columns, which also clears tags an earlier save left
// in that row.
void bindFile(Statement& statement, std::int64_t sourceID, const LibraryFile& file) {
  static const std::optional<std::string> none;
  const TrackTags* tags = file.tags ? &*file.tags : nullptr;
  const std::array<Value, 15> values{
      Value::integer(sourceID),
      Value::text(file.path),
      Value::integer(file.size),
      Value::real(file.modified),
      Value::integer(file.reader),
      Value::integer(tags ? 1 : 0),
      Value::text(tags ? tags->title : none),
      Value::text(tags ? tags->artist : none),
      Value::text(tags ? tags->album : none),
      Value::text(tags ? tags->albumArtist : none),
      Value::integer(tags && tags->compilation ? 1 : 0),
      Value::integer(tags ? optionalInt64(tags->trackNumber) : std::nullopt),
      Value::integer(tags ? optionalInt64(tags->discNumber) : std::nullopt),
      Value::integer(tags ? optionalInt64(tags->year) : std::nullopt),
      Value::real(tags ? tags->duration : std::nullopt),
  };
  statement.bind(values);
}

}  // namespace

template <typename Body>
void LibraryStore::transaction(SQLiteDatabase& database, Body&& body) {
  // IMMEDIATE takes the write lock at once, so waiting for another connection happens here and not
  // halfway through the body, where a read would have to be upgraded to a write. It stands outside
  // the try because a failed BEGIN leaves nothing to roll back.
  database.execute("BEGIN IMMEDIATE");
  try {
    body();
    database.execute("COMMIT");
  } catch (...) {
    try {
      database.execute("ROLLBACK");
    } catch (const SQLiteDatabase::Failure&) {
      // The first failure is the one that matters.
    }
    // The inner handler has finished by now, so this rethrows the exception from the body or the
    // COMMIT, not one from the ROLLBACK.
    throw;
  }
}

LibraryStore::LibraryStore(const URL& url, int busyTimeout) {
  const std::filesystem::path folder = std::filesystem::path(url.path()).parent_path();
  // A bare file name has an empty parent path, and there is then no folder to make.
  if (!folder.empty()) std::filesystem::create_directories(folder);
  try {
    database_ = open(url, busyTimeout);
  } catch (const SQLiteDatabase::Failure& failure) {
    // Code -1 is what open() throws for a newer schema. Other failures, such as a lock held too
    // long, leave the file in place and go to the caller, so a passing problem does not cost the
    // index.
    if (!failure.isDamaged() && failure.code() != -1) throw;
    // A damaged file, or one of a schema this version does not know: start again empty; the next
    // scan rebuilds the index.
    remove(url);
    database_ = open(url, busyTimeout);
  }
  sourceID_ = currentSourceID();
}

std::shared_ptr<SQLiteDatabase> LibraryStore::open(const URL& url, int busyTimeout) {
  std::shared_ptr<SQLiteDatabase> database = SQLiteDatabase::open(url);
  database->execute(pragmas(busyTimeout));
  // SQLite reports user_version 0 for a new database, which is below schemaVersion and so leads to
  // the tables being created.
  std::int64_t version = 0;
  {
    Statement statement = database->prepare("PRAGMA user_version");
    if (statement.step()) version = statement.integer(0);
  }
  if (version > schemaVersion) throw SQLiteDatabase::Failure(-1, "newer schema");
  if (version == schemaVersion) return database;
  transaction(*database, [&] {
    database->execute(schema);
    // The version is written in the same transaction as the tables, so a failure cannot leave
    // tables without their version, which would make the next open try to create them again.
    database->execute("PRAGMA user_version = " + std::to_string(schemaVersion));
  });
  return database;
}

void LibraryStore::remove(const URL& url) noexcept {
  try {
    const std::string path = url.path();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      // An error on one file is dropped and the loop goes on to the next.
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(path + suffix), ignored);
    }
  } catch (...) {
    // Out of memory while making a path: nothing more to remove.
  }
}

std::optional<std::int64_t> LibraryStore::currentSourceID() const {
  Statement statement = database_->prepare("SELECT id FROM sources ORDER BY id LIMIT 1");
  if (!statement.step()) return std::nullopt;
  return statement.integer(0);
}

std::vector<LibraryFile> LibraryStore::files() const {
  std::vector<LibraryFile> result;
  if (!sourceID_) return result;
  Statement statement = database_->prepare(selectFiles);
  statement.bind({Value::integer(*sourceID_)});
  while (statement.step()) result.push_back(fileFromRow(statement));
  return result;
}

std::optional<LibraryStore::Source> LibraryStore::source() const {
  if (!sourceID_) return std::nullopt;
  Statement statement = database_->prepare(selectSource);
  statement.bind({Value::integer(*sourceID_)});
  if (!statement.step()) return std::nullopt;
  Source source;
  source.path = statement.text(0).value_or(std::string());
  source.bookmark = statement.blob(1);
  source.volumeUUID = statement.text(2);
  source.scannedAt = statement.optionalReal(3);
  return source;
}

void LibraryStore::setSource(const Source& source) {
  // The id of a newly inserted row is kept aside and becomes the store's source only once the
  // transaction has committed: after a rollback the store still names the row the database holds.
  std::optional<std::int64_t> insertedID;
  transaction(*database_, [&] {
    const std::optional<Source> current = this->source();
    // The row is rewritten in place because deleting it would cascade to its files. With no
    // current source this test fails and the insert below runs.
    if (current && current->path == source.path) {
      Statement update = database_->prepare(updateSourceRow);
      bindSource(update, source, sourceID_);
      update.run();
      // Leaves only the lambda: transaction() still commits, and insertedID stays empty, so
      // sourceID_ keeps its value.
      return;
    }
    database_->execute("DELETE FROM sources");
    Statement insert = database_->prepare(insertSource);
    bindSource(insert, source, std::nullopt);
    if (insert.step()) insertedID = insert.integer(0);
    insert.reset();
  });
  if (insertedID) sourceID_ = insertedID;
}

void LibraryStore::updateSource(const Source& source) {
  if (!sourceID_) return;
  Statement update = database_->prepare(updateSourceRow);
  // The path is not compared here, so even a changed path keeps the files, unlike in setSource().
  bindSource(update, source, sourceID_);
  update.run();
}

std::vector<LibraryFile> LibraryStore::commit(Changes changes) {
  if (!sourceID_) return std::move(changes.saved);
  if (changes.saved.empty() && changes.moved.empty() && changes.gone.empty()) return std::move(changes.saved);
  const std::int64_t sourceID = *sourceID_;
  // Each step clears the way for the next under UNIQUE (source_id, path). If row 4 at "b.mp3" is
  // gone and row 7 moves there, row 4 must be deleted first or the move fails. A save for "b.mp3"
  // then conflicts with row 7, updates it and returns id 7; run before the move, it would insert a
  // new row and the move would fail.
  transaction(*database_, [&] {
    // Removals first, then moves (a moved row sits at its new path before any save runs, so a
    // re-read file saved at that path keeps its id), then the saves.
    if (!changes.gone.empty()) {
      Statement remove = database_->prepare(deleteFile);
      for (std::int64_t id : changes.gone) {
        remove.bind({Value::integer(id)});
        remove.run();
      }
    }
    if (!changes.moved.empty()) {
      Statement move = database_->prepare(moveFile);
      for (const auto& [id, path] : changes.moved) {
        move.bind({Value::text(path), Value::integer(id)});
        move.run();
      }
    }
    if (!changes.saved.empty()) {
      Statement upsert = database_->prepare(upsertFile);
      for (LibraryFile& file : changes.saved) {
        bindFile(upsert, sourceID, file);
        // SQLite applies the whole write before it hands out the first RETURNING row, so one step
        // is enough. The reset after it is needed because a statement still standing on a row
        // cannot be bound again for the next file.
        if (upsert.step()) file.id = upsert.integer(0);
        upsert.reset();
      }
    }
  });
  return std::move(changes.saved);
}

}  // namespace ondrel
