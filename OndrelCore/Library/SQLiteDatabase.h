// A thin layer over SQLite 3 through which the library index store talks to its database file:
// one open connection (SQLiteDatabase), one prepared statement (Statement), the values a statement
// binds (Statement::Value) and the one error type (SQLiteDatabase::Failure). Nothing else in the
// system touches SQLite. No caching, pooling or locking: a connection and its statements are used
// from one serialised worker at a time and never shared between threads concurrently. Waiting for
// a lock held by another connection is governed by the busy time-out the store sets.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ondrel {

class Statement;

class SQLiteDatabase : public std::enable_shared_from_this<SQLiteDatabase> {
 public:
  // The one error of the layer: an SQLite result code (primary or extended, as SQLite returned
  // it), or a negative code of the store's own, with its message.
  class Failure : public std::exception {
   public:
    Failure(std::int32_t code, std::string message);
    std::int32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // "SQLite error " + code in decimal + ": " + message.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // True when the primary code (low 8 bits) is SQLITE_CORRUPT (11) or SQLITE_NOTADB (26): the
    // file must be deleted and built anew.
    bool isDamaged() const noexcept;

   private:
    std::int32_t code_;
    std::string message_;
    std::string description_;
  };

  // Opens (creating when missing) the file at the URL's path, read-write; the folder must exist.
  // Blocking file I/O; any thread. Throws Failure with SQLite's code and message, or code 0 and
  // "can't open" when SQLite gave no handle.
  static std::shared_ptr<SQLiteDatabase> open(const URL& url);

  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;
  // Closes the connection (sqlite3_close_v2: it goes once the last statement is finalised).
  ~SQLiteDatabase();

  // Never null.
  sqlite3* handle() const noexcept { return handle_; }

  // Returns the code unchanged when it is SQLITE_OK, SQLITE_ROW or SQLITE_DONE; otherwise throws
  // Failure with that code and the connection's current error message.
  int check(int code) const;

  // Runs SQL text that may hold several statements separated by ";"; rows are discarded.
  // Blocking (waits for locks up to the busy time-out). Throws Failure.
  void execute(const std::string& sql);

  // Prepares one statement. Throws Failure. The statement keeps this connection alive.
  Statement prepare(const std::string& sql);

 private:
  struct Key {};

 public:
  SQLiteDatabase(Key, sqlite3* handle) noexcept : handle_(handle) {}

 private:
  sqlite3* handle_;
};

// One prepared statement. Move-only; used on the same worker as its connection.
class Statement {
 public:
  // A value to bind: an integer, a double, a text or a blob, each of which may be absent (binds
  // NULL). Text and blob values borrow the caller's bytes, which must stay alive until bind()
  // returns; SQLite copies them while binding. A text is bound up to its first NUL character.
  class Value {
   public:
    enum class Kind { integer, real, text, blob };

    static Value integer(std::optional<std::int64_t> value) noexcept;
    static Value real(std::optional<double> value) noexcept;
    static Value text(std::string_view value) noexcept;
    static Value text(const char* value) noexcept { return text(std::string_view(value)); }
    static Value text(const std::string& value) noexcept { return text(std::string_view(value)); }
    static Value text(const std::optional<std::string>& value) noexcept;
    static Value text(std::nullopt_t) noexcept;
    // A present but empty buffer binds a zero-length blob, not NULL.
    static Value blob(std::span<const std::uint8_t> value) noexcept;
    static Value blob(const std::vector<std::uint8_t>& value) noexcept {
      return blob(std::span<const std::uint8_t>(value));
    }
    static Value blob(const std::optional<std::vector<std::uint8_t>>& value) noexcept;
    static Value blob(std::nullopt_t) noexcept;

    Kind kind() const noexcept { return kind_; }
    bool isPresent() const noexcept { return present_; }

   private:
    friend class Statement;
    Kind kind_ = Kind::integer;
    bool present_ = false;
    std::int64_t integer_ = 0;
    double real_ = 0;
    const void* bytes_ = nullptr;
    std::size_t size_ = 0;
  };

  Statement(sqlite3_stmt* handle, std::shared_ptr<SQLiteDatabase> database) noexcept;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Finalises the statement, then lets go of the connection.
  ~Statement();

  sqlite3_stmt* handle() const noexcept { return handle_; }
  const SQLiteDatabase& database() const noexcept { return *database_; }

  // Resets the statement, clears its bindings, then binds value i to parameter i + 1. The first
  // failing bind throws Failure (the remaining values are not bound). An empty list only resets
  // and clears, so one statement serves many rows.
  void bind(std::span<const Value> values);
  void bind(std::initializer_list<Value> values) { bind(std::span<const Value>(values.begin(), values.size())); }

  // One step: true when a row is ready, false when done. Blocking (locks, busy time-out).
  // Throws Failure (for example a constraint violation, code 19 or an extended code of it).
  bool step();
  // Steps until done, then resets (a writing statement releases its locks). Throws Failure.
  void run();
  // sqlite3_reset; its result is ignored.
  void reset() noexcept;

  // Column readers, columns numbered from 0. Reading a missing column gives NULL's reading.
  std::int64_t integer(int column) const noexcept;
  double real(int column) const noexcept;
  // Absent for NULL; otherwise the stored bytes (not repaired: a stored path reads back as it was).
  std::optional<std::string> text(int column) const;
  // Absent for NULL; otherwise a copy of the bytes (a zero-length blob reads as an empty buffer).
  std::optional<std::vector<std::uint8_t>> blob(int column) const;
  bool isNull(int column) const noexcept;
  std::optional<std::int64_t> optionalInteger(int column) const noexcept;
  std::optional<double> optionalReal(int column) const noexcept;
  bool flag(int column) const noexcept { return integer(column) != 0; }

 private:
  sqlite3_stmt* handle_;
  std::shared_ptr<SQLiteDatabase> database_;
};

}  // namespace ondrel
