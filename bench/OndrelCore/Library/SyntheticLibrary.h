// The synthetic library of the library benchmarks: 100,000 files (5,000 artists, 10,000 albums, a
// tenth of the names non-ASCII, some compilations, disc folders, every hundredth file untagged).
// Made once per process.
#pragma once

#include <fmt/core.h>

#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryFile.h"

namespace ondrel::bench {

inline const std::vector<LibraryFile>& syntheticLibrary() {
  static const std::vector<LibraryFile> files = [] {
    std::vector<LibraryFile> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      // For i = 635: album 63, artist 31, track 6, and the path "Artist 31/Album 63/CD2/06 - Song
      // 635.flac".
      const int album = i / 10, artist = album / 2, track = i % 10 + 1;
      const bool accented = artist % 10 == 0;
      std::string artistName = accented ? fmt::format("Bjørk Sigur Rós {}", artist) : fmt::format("Artist {}", artist);
      std::string albumName = accented ? fmt::format("Café Ｍｕｓｉｃ {}", album) : fmt::format("Album {}", album);
      // Artist 7 owns albums 14 and 15, which become "Abbey Road" and "Help!".
      if (artist == 7) artistName = "The Beatles", albumName = album % 2 ? "Help!" : "Abbey Road";
      std::string folder = fmt::format("{}/{}", artistName, albumName);
      // Albums 3, 23, 43 and so on are split over two disc folders, five tracks in each;
      // discNumber stays unset, so only the path tells the discs apart.
      if (album % 20 == 3) folder += track <= 5 ? "/CD1" : "/CD2";
      LibraryFile f;
      f.id = i + 1;
      f.path = fmt::format("{}/{:02} - Song {}.flac", folder, track, i);
      f.reader = 1;
      // Leaves out files 99, 199 and so on, each the tenth track of its album.
      if (i % 100 != 99) {
        TrackTags tags;
        tags.title = accented ? fmt::format("Chanson été {}", i) : fmt::format("Song title {}", i);
        // On compilations the track artist differs from the folder's: files 10 to 19, album 1, get
        // "Guest 10" to "Guest 19" under "Artist 0".
        tags.artist = album % 50 == 1 ? fmt::format("Guest {}", i % 300) : artistName;
        tags.album = albumName;
        tags.compilation = album % 50 == 1;
        tags.trackNumber = track;
        tags.year = 1960 + album % 60;
        tags.duration = 200;
        f.tags = std::move(tags);
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return files;
}

}  // namespace ondrel::bench
