/*
 * Finds the plugins installed in a list of folders. find() takes the folders in the given order,
 * reads each entry's plugin.json, decodes it and checks its protocol, id and program path. An
 * entry that fails a step is skipped without a report, so one broken plugin does not hide the
 * others. When an id occurs twice, the first accepted plugin keeps it, which makes folder order a
 * priority order.
 */
#include "OndrelCore/Plugins/Plugin.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// Appends plain text, so an absolute second part stays under the folder, where the path operator
// "/" would replace it: "/p" and "/bin/x" give "/p//bin/x".
std::string joined(const std::string& folder, std::string_view relative) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

// Lexical normalisation ("." dropped, ".." applied to the text), without a trailing "/".
std::string normalised(const std::string& path) {
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> readWhole(const fs::path& file) {
  std::error_code ec;
  // Tested before opening, because opening a FIFO for reading can block until a writer appears.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace

std::optional<Plugin::Manifest> Plugin::Manifest::decode(std::string_view text) noexcept {
  try {
    // With exceptions off, malformed text comes back as a discarded value.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto requiredText = [&](const char* key) -> std::optional<std::string> {
      auto it = json.find(key);
      if (it == json.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    Manifest m;
    auto id = requiredText("id"), name = requiredText("name"), version = requiredText("version"),
         executable = requiredText("executable");
    if (!id || !name || !version || !executable) return std::nullopt;
    m.id = *id;
    m.name = *name;
    m.version = *version;
    m.executable = *executable;
    auto protocol = json.find("protocol");
    if (protocol == json.end()) return std::nullopt;
    if (protocol->is_number_integer()) {
      // is_number_integer() also holds for unsigned values, and one above INT64_MAX would turn
      // negative in the conversion below.
      if (protocol->is_number_unsigned() && protocol->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
      m.protocol = protocol->get<std::int64_t>();
    } else if (protocol->is_number_float()) {
      // An integral number written with a fraction (1.0) counts; 1.5 does not.
      double v = protocol->get<double>();
      // The bound lies under 2^63, about 9.22e18, beyond which the cast to a 64-bit integer is
      // undefined.
      if (!(v == std::trunc(v)) || !(std::fabs(v) < 9.0e18)) return std::nullopt;
      m.protocol = static_cast<std::int64_t>(v);
    } else {
      return std::nullopt;
    }
    auto description = json.find("description");
    if (description != json.end() && !description->is_null()) {
      // A missing or null description is accepted, but one of another type rejects the whole
      // manifest.
      if (!description->is_string()) return std::nullopt;
      m.description = description->get<std::string>();
    }
    return m;
  } catch (...) {  // a JSON or allocation error: the manifest is unreadable
    return std::nullopt;
  }
}

std::string Plugin::executable() const { return joined(folder, manifest.executable); }

bool Plugin::isValid(std::string_view id) noexcept {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::vector<Plugin> Plugin::find(const std::vector<std::string>& folders) {
  std::vector<Plugin> result;
  std::set<std::string> accepted;
  for (const auto& folder : folders) {
    struct Entry {
      std::string key;   // NFC of the name: code point order is UTF-8 byte order
      std::string name;  // the raw bytes break ties
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      entries.push_back({precomposedNFC(name), name});
    }
    // Directory order is unspecified; sorting makes the winner of a repeated id within one folder
    // predictable.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.key, a.name) < std::tie(b.key, b.name); });
    for (const auto& entry : entries) {
      std::string path = joined(folder, entry.name);
      auto contents = readWhole(fs::path(path) / "plugin.json");
      if (!contents) continue;
      auto manifest = Manifest::decode(*contents);
      if (!manifest || manifest->protocol != protocolVersion || !isValid(manifest->id) ||
          accepted.count(manifest->id))
        continue;
      std::string program = normalised(joined(path, manifest->executable));
      std::string base = normalised(path);
      // The program must lie below the plugin's folder. With base "/p/foo", the executable
      // "../foobar/x" becomes "/p/foobar/x": the prefix matches, but the next character is "b",
      // not "/". An empty executable gives the base itself and fails the length test, which also
      // keeps the index in range.
      if (program.size() <= base.size() + 1 || program.compare(0, base.size(), base) != 0 ||
          program[base.size()] != '/')
        continue;
      if (::access(program.c_str(), X_OK) != 0) continue;
      // Claimed after the last check, so a rejected plugin leaves its id free for a later one, and
      // before the move below empties the manifest.
      accepted.insert(manifest->id);
      result.push_back({std::move(*manifest), path});
    }
  }
  // Stable, so plugins whose names compare equal stay in the order they were found.
  std::stable_sort(result.begin(), result.end(), [](const Plugin& a, const Plugin& b) {
    return localizedStandardCompare(a.name(), b.name()) < 0;
  });
  return result;
}

}  // namespace ondrel
