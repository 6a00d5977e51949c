/*
 * Finds the tree the program runs from and reads the file that describes it. The running
 * executable's path leads to the root, the root to the resources and those to info.json, which
 * AppInfo::read() turns into an AppInfo or nothing. compareVersions() stands apart and orders two
 * version or build texts.
 */
#include "OndrelApp/Dialogs/InstallTree.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace ondrel {

namespace fs = std::filesystem;

fs::path InstallTree::runningExecutable() {
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("/usr/bin/Ondrel") : executable;
}

fs::path InstallTree::root(const fs::path& executable) { return executable.parent_path().parent_path(); }

fs::path InstallTree::resources(const fs::path& root) { return root / "share" / "ondrel"; }

std::optional<AppInfo> AppInfo::read(const fs::path& root) {
  std::ifstream in(InstallTree::resources(root) / "info.json", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // ends in nullopt below.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto member = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::optional<std::string> identifier = member("identifier");
  if (!identifier || identifier->empty()) return std::nullopt;
  return AppInfo{*identifier, member("version").value_or(""), member("buildNumber").value_or(""),
                 member("copyright").value_or("")};
}

std::optional<AppInfo> AppInfo::running() { return read(InstallTree::root(InstallTree::runningExecutable())); }

// For "1.10" and "1.9" the "1" and "." match, then the run "10" is longer than "9", so the result
// is 1.
int compareVersions(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Digit runs compare as numbers: leading zeros aside, the longer run is the larger.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      while (i + 1 < ei && a[i] == '0') ++i;
      while (j + 1 < ej && b[j] == '0') ++j;
      if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
      // Runs of equal length order the same as text and as numbers, so no conversion can overflow.
      if (const int c = a.compare(i, ei - i, b, j, ej - j); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // Whatever has text left over is the larger: "1.2.0" comes after "1.2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace ondrel
