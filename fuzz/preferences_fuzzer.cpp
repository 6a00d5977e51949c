// Fuzz target for the preferences file: the bytes read as "preferences.json" at start. A store
// is made from any bytes without failing (a damaged file is moved aside and the store is empty);
// what it kept is written back and read again under the same keys.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    const fs::path path = fs::temp_directory_path() / ("ondrel-fuzz-preferences-" + std::to_string(::getpid()));
    fs::create_directories(path);
    ondrel::setLogThreshold(ondrel::LogLevel::fault);  // the damaged-file lines are expected
    return path;
  }();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove(entry.path(), ec);
  const fs::path file = folder / "preferences.json";
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  ondrel::PreferencesStore::Value kept;
  {
    ondrel::PreferencesStore store(file);
    kept = store.storedValues();
    store.set("written", true);  // rewrites the file from what was kept
  }
  kept["written"] = true;
  const ondrel::PreferencesStore::Value back = ondrel::PreferencesStore(file).storedValues();
  if (back.size() != kept.size() || back["written"] != true) __builtin_trap();
  for (const auto& [key, value] : kept.items())
    if (!back.contains(key)) __builtin_trap();
  return 0;
}
