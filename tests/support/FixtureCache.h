// Test files made by outside tools (ffmpeg, sox, oggenc), made once per build tree instead of once per
// test process. ctest runs every test case in a process of its own, so a suite's set-up that encodes
// sound would otherwise encode the same sound again for each case.
//
// A made file is kept in the build tree's "test-fixtures" folder under a name made from the command
// line that writes it. The command runs only when no file of that name is there; it writes to a name
// of its own process, which a rename then puts in place, so test processes running side by side see
// either no file or a whole one (two that race both run the tool, and the last rename wins with the
// same bytes). The tool stays the maker of the file: removing the folder makes everything again.
// Binaries built without a build tree's "OndrelTestPaths.h" (benchmarks, the stress programs) run
// the command every time.
#pragma once

#if __has_include("OndrelTestPaths.h")
#include "OndrelTestPaths.h"
#endif

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace ondrel::fixtures {

// The build tree's folder of made files; none in a binary that does not know its build tree.
inline std::optional<std::filesystem::path> cacheFolder() {
#ifdef ONDREL_BINARY_DIR
  return std::filesystem::path(ONDREL_BINARY_DIR) / "test-fixtures";
#else
  return std::nullopt;
#endif
}

// 64-bit FNV-1a of `text`, as 16 hexadecimal digits: the name of a made file.
inline std::string nameOf(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
  return digits;
}

// A name beside `path` that only this process uses, ending in `path`'s own extension (the tools
// choose the format by it).
inline std::filesystem::path partName(const std::filesystem::path& path) {
  return path.parent_path() /
         (path.stem().string() + ".part-" + std::to_string(::getpid()) + path.extension().string());
}

inline std::string replaceOut(std::string command, const std::string& out) {
  for (std::size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, out);
  return command;
}

inline bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

// The file that the shell line `command` writes to where "{out}" stands (a path ending in
// `extension`, e.g. ".mp3", with no quote in it, so the command may quote it), made once per build
// tree. Returns the made file, to be read and not changed, or an empty path when the command fails.
inline std::filesystem::path madeOnce(const std::string& command, const std::string& extension) {
  auto folder = cacheFolder();
  if (!folder) return {};
  auto made = *folder / (nameOf(command + '\n' + extension) + extension);
  if (std::filesystem::exists(made)) return made;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  const auto part = partName(made);
  if (std::system(replaceOut(command, part.string()).c_str()) != 0 || !std::filesystem::exists(part)) {
    std::filesystem::remove(part, error);
    return {};
  }
  std::filesystem::rename(part, made, error);
  if (error) {
    std::filesystem::remove(part, error);
    return {};
  }
  return made;
}

// Makes `to` by `command` (as madeOnce, the extension taken from `to`): a copy of the made file, which
// the test may change or put files beside. Without a build tree the command writes `to` itself.
// Returns success.
inline bool makeOnce(const std::string& command, const std::filesystem::path& to) {
  if (!cacheFolder()) return std::system(replaceOut(command, to.string()).c_str()) == 0;
  const auto made = madeOnce(command, to.extension().string());
  return !made.empty() && copyFile(made, to);
}

// A copy of the file `path` kept under a name made from its bytes, for a file that a test writes
// itself and hands to a tool: a command line naming the copy stays the same from one process to the
// next. `path` itself without a build tree.
inline std::filesystem::path keptByContent(const std::filesystem::path& path) {
  auto folder = cacheFolder();
  if (!folder) return path;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto kept = *folder / ("in-" + nameOf(bytes) + path.extension().string());
  if (std::filesystem::exists(kept)) return kept;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  const auto part = partName(kept);
  if (!copyFile(path, part)) return path;
  std::filesystem::rename(part, kept, error);
  if (error) {
    std::filesystem::remove(part, error);
    return path;
  }
  return kept;
}

}  // namespace ondrel::fixtures
