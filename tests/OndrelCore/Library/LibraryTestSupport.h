// Helpers of the library store tests: a database file in a fresh temporary folder, direct queries
// through SQLite's C API (a second, independent connection), and the sqlite3 command-line tool.
#pragma once

#include <sqlite3.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Foundation/URL.h"

namespace ondrel::testing {

// A database location inside a fresh temporary folder (the folder itself may be nested deeper).
struct LibraryFolder {
  TemporaryFolder folder;
  std::filesystem::path file(const std::string& relative = "Library.sqlite") const { return folder.path() / relative; }
  URL url(const std::string& relative = "Library.sqlite") const { return URL::fileURL(file(relative).string()); }
};

// One plain connection of SQLite's own, for setting up and checking files behind the store's back.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path.string());
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  // The first column of the first row as text ("" for none or NULL).
  std::string value(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::string out;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      if (const unsigned char* text = sqlite3_column_text(statement, 0)) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    return out;
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline bool haveSQLiteTool() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// Runs the sqlite3 tool on the file with one fixed SQL text (no outside text in it) and returns
// what it printed, without the final line feed.
inline std::string sqliteTool(const std::filesystem::path& file, const std::string& sql) {
  const std::string command = "sqlite3 -batch '" + file.string() + "' \"" + sql + "\" 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace ondrel::testing
