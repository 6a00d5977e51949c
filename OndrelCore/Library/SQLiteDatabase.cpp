/*
 * Wraps SQLite's C calls so that result codes become exceptions and handles are released by
 * destructors. A connection from open() compiles SQL in prepare(), and the resulting Statement
 * shares ownership of it. A statement is then used in the order bind(), step() until false, with
 * the column readers valid only while a row is ready. Failures after opening pass through check(),
 * which reads the connection's latest error message and so must run before another call on that
 * connection replaces it.
 */
#include "OndrelCore/Library/SQLiteDatabase.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <utility>

namespace ondrel {

namespace {

// Stepping reports a row or the end of the rows through codes other than SQLITE_OK, so these count
// as success too.
bool isSuccess(int code) noexcept { return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE; }

}  // namespace

// MARK: Failure

SQLiteDatabase::Failure::Failure(std::int32_t code, std::string message)
    : code_(code), message_(std::move(message)) {
  description_ = "SQLite error " + std::to_string(code_) + ": " + message_;
}

bool SQLiteDatabase::Failure::isDamaged() const noexcept {
  // An extended code keeps its primary code in the low byte: 267 is 256 + 11, so it masks to 11,
  // SQLITE_CORRUPT.
  const int primary = code_ & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// MARK: SQLiteDatabase

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::open(const URL& url) {
  const std::string path = url.path();
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close, and the handle must still be closed or it leaks.
    std::string message = handle ? sqlite3_errmsg(handle) : "can't open";
    if (handle) sqlite3_close_v2(handle);
    throw Failure(code, std::move(message));
  }
  if (!handle) throw Failure(0, "can't open");
  // Key is private, which leaves open() to create connections, always under a shared_ptr;
  // prepare() relies on that for shared_from_this().
  return std::make_shared<SQLiteDatabase>(Key{}, handle);
}

SQLiteDatabase::~SQLiteDatabase() { sqlite3_close_v2(handle_); }

int SQLiteDatabase::check(int code) const {
  if (isSuccess(code)) return code;
  throw Failure(code, sqlite3_errmsg(handle_));
}

void SQLiteDatabase::execute(const std::string& sql) {
  check(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr));
}

Statement SQLiteDatabase::prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // The null tail argument means that only the first statement in the text is compiled and the
  // rest goes unreported; execute() is the one for several statements.
  const int code = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr);
  if (!isSuccess(code)) {
    // After a failed prepare the pointer is null and finalising it does nothing, so the error
    // message is still there for check().
    sqlite3_finalize(statement);
    check(code);
  }
  return Statement(statement, shared_from_this());
}

// MARK: Statement::Value

Statement::Value Statement::Value::integer(std::optional<std::int64_t> value) noexcept {
  Value v;
  v.kind_ = Kind::integer;
  v.present_ = value.has_value();
  // The 0 is only a filler for an absent value: bind() tests present_ first and binds NULL.
  v.integer_ = value.value_or(0);
  return v;
}

Statement::Value Statement::Value::real(std::optional<double> value) noexcept {
  Value v;
  v.kind_ = Kind::real;
  v.present_ = value.has_value();
  v.real_ = value.value_or(0);
  return v;
}

Statement::Value Statement::Value::text(std::string_view value) noexcept {
  Value v;
  v.kind_ = Kind::text;
  v.present_ = true;
  // The text is handed over as a C string: it ends at its first NUL character.
  const void* nul = value.empty() ? nullptr : std::memchr(value.data(), '\0', value.size());
  // For the five bytes "ab", NUL, "cd" the size becomes 2; without a NUL the whole view counts.
  v.size_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - value.data()) : value.size();
  // A null pointer would bind NULL; a present empty text must stay a text.
  v.bytes_ = value.data() ? value.data() : "";
  return v;
}

Statement::Value Statement::Value::text(const std::optional<std::string>& value) noexcept {
  // The view points into the caller's string, not a copy, so the optional must outlive the bind()
  // call.
  return value ? text(std::string_view(*value)) : text(std::nullopt);
}

Statement::Value Statement::Value::text(std::nullopt_t) noexcept {
  Value v;
  v.kind_ = Kind::text;
  return v;
}

Statement::Value Statement::Value::blob(std::span<const std::uint8_t> value) noexcept {
  static const std::uint8_t empty = 0;
  Value v;
  v.kind_ = Kind::blob;
  v.present_ = true;
  // A null pointer would bind NULL; a present empty buffer must stay a zero-length blob.
  v.bytes_ = value.data() ? static_cast<const void*>(value.data()) : &empty;
  v.size_ = value.size();
  return v;
}

Statement::Value Statement::Value::blob(const std::optional<std::vector<std::uint8_t>>& value) noexcept {
  return value ? blob(std::span<const std::uint8_t>(*value)) : blob(std::nullopt);
}

Statement::Value Statement::Value::blob(std::nullopt_t) noexcept {
  Value v;
  v.kind_ = Kind::blob;
  return v;
}

// MARK: Statement

Statement::Statement(sqlite3_stmt* handle, std::shared_ptr<SQLiteDatabase> database) noexcept
    : handle_(handle), database_(std::move(database)) {}

// The source is left with a null handle, which its destructor can finalise without effect, so the
// statement is never finalised twice.
Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), database_(std::move(other.database_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement goes first, because replacing database_ may drop the last reference to its
    // connection.
    sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    database_ = std::move(other.database_);
  }
  return *this;
}

Statement::~Statement() {
  // Finalised before the connection reference goes, so the connection outlives it.
  sqlite3_finalize(handle_);
}

void Statement::bind(std::span<const Value> values) {
  // SQLite refuses to bind to a statement that is still being stepped. The result is ignored
  // because it only repeats the failure of the previous step.
  sqlite3_reset(handle_);
  // A reset keeps the old bindings; without this, a list shorter than the last one would leave
  // earlier values in the remaining parameters.
  sqlite3_clear_bindings(handle_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Keeps i + 1 within int, since SQLite numbers parameters from 1 with an int.
    if (i >= static_cast<std::size_t>(INT_MAX)) database_->check(SQLITE_RANGE);
    const int index = static_cast<int>(i) + 1;
    const Value& value = values[i];
    int code;
    if (!value.present_) {
      code = sqlite3_bind_null(handle_, index);
    } else {
      switch (value.kind_) {
        case Value::Kind::integer:
          code = sqlite3_bind_int64(handle_, index, value.integer_);
          break;
        case Value::Kind::real:
          code = sqlite3_bind_double(handle_, index, value.real_);
          break;
        case Value::Kind::text:
          // The 64-bit length form refuses an oversized text with SQLITE_TOOBIG instead of
          // overflowing a 32-bit length.
          code = sqlite3_bind_text64(handle_, index, static_cast<const char*>(value.bytes_), value.size_,
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        case Value::Kind::blob:
        default:
          code = sqlite3_bind_blob64(handle_, index, value.bytes_, value.size_, SQLITE_TRANSIENT);
          break;
      }
    }
    database_->check(code);
  }
}

// check() lets only success codes through, so false means the rows are finished; a busy or failed
// step throws instead.
bool Statement::step() { return database_->check(sqlite3_step(handle_)) == SQLITE_ROW; }

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() noexcept { sqlite3_reset(handle_); }

std::int64_t Statement::integer(int column) const noexcept { return sqlite3_column_int64(handle_, column); }

double Statement::real(int column) const noexcept { return sqlite3_column_double(handle_, column); }

std::optional<std::string> Statement::text(int column) const {
  // SQLite converts other types to text, so a stored integer 7 reads as "7". The pointer lasts
  // only until the next step, reset or conversion, hence the copy, which ends at the first NUL.
  const unsigned char* bytes = sqlite3_column_text(handle_, column);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes));
}

std::optional<std::vector<std::uint8_t>> Statement::blob(int column) const {
  // SQLite answers a zero-length blob with a null pointer too; only NULL reads as absent.
  if (isNull(column)) return std::nullopt;
  const void* bytes = sqlite3_column_blob(handle_, column);
  // The size is asked for after the blob, since fetching the blob may convert the value and change
  // its length.
  const int count = sqlite3_column_bytes(handle_, column);
  if (!bytes || count <= 0) return std::vector<std::uint8_t>();
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  return std::vector<std::uint8_t>(first, first + count);
}

bool Statement::isNull(int column) const noexcept { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

std::optional<std::int64_t> Statement::optionalInteger(int column) const noexcept {
  // integer() gives 0 for NULL, so this test is what tells NULL from a stored 0. It comes first
  // because the column type is not dependable after a conversion.
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::optionalReal(int column) const noexcept {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

}  // namespace ondrel
