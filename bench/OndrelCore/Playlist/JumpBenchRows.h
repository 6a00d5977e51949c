// The 100,000 playlist rows the jump benchmarks type into: artists and words with accents and one
// non-Latin name, one row in ten without a title (it shows its file name). The same every run.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/PlaylistItem.h"

namespace ondrel::bench {

// `withDurations`: titled rows also carry a duration (3 to 8 minutes), as the panel shows them.
inline std::vector<PlaylistItem> jumpBenchRows(bool withDurations) {
  const char* artists[] = {"Miles Davis", "Björk", "Sigur Rós", "The Beatles", "Beyoncé",
                           "Daft Punk", "Mötley Crüe", "Radiohead", "Love", "日本 Band"};
  const char* words[] = {"Love", "Night", "Blue", "Moon", "Café", "River", "Glove", "Song", "Été", "Lovely"};
  std::vector<PlaylistItem> out;
  out.reserve(100000);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 100000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::string artist = artists[(state >> 33) % std::size(artists)];
    const std::string title = artist + " - " + words[(state >> 40) % std::size(words)] + " " +
                              words[(state >> 48) % std::size(words)];
    const std::string path = "/home/user/Music/" + artist + "/" + std::to_string(i % 20 + 1) + " " +
                             words[(state >> 52) % std::size(words)] + ".flac";
    if (i % 10 == 0)
      out.emplace_back(URL::fileURL(path));
    else if (withDurations)
      out.emplace_back(URL::fileURL(path), title, 180.0 + i % 300);
    else
      out.emplace_back(URL::fileURL(path), title);
  }
  return out;
}

}  // namespace ondrel::bench
