// Fuzz target for the playlist readers: the bytes read as an M3U and as a PLS file (through
// read(), so with the decoding), and every M3U result written back and read again: the same
// paths in the same order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/PlaylistFile.h"

namespace {

std::vector<ondrel::PlaylistEntry> readAs(const char* extension, const std::uint8_t* data, std::size_t size) {
  const std::string path = "/tmp/ondrel-fuzz-playlist-" + std::to_string(::getpid()) + extension;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  return ondrel::PlaylistFile::read(ondrel::URL::fileURL(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)readAs(".pls", data, size);
  const std::vector<ondrel::PlaylistEntry> entries = readAs(".m3u", data, size);
  std::vector<ondrel::PlaylistItem> items;
  for (const ondrel::PlaylistEntry& entry : entries) {
    if (!entry.url.isFileURL() || (entry.duration && !(*entry.duration >= 0))) __builtin_trap();
    items.push_back(entry.item());
  }
  const std::string written = ondrel::PlaylistFile::m3u(items);
  const std::vector<ondrel::PlaylistEntry> again =
      ondrel::PlaylistFile::parseM3U(written, ondrel::URL::fileURL("/tmp/"));
  if (again.size() != entries.size()) __builtin_trap();
  // The written path names the same location; a folder's closing "/" is not written.
  auto path = [](const ondrel::URL& url) {
    std::string p = url.path();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  for (std::size_t i = 0; i < again.size(); ++i)
    if (path(again[i].url) != path(entries[i].url)) __builtin_trap();
  return 0;
}
