// Catalogues for the library window's tests, built the way the library builds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryCatalog.h"
#include "tests/OndrelCore/Library/CatalogTestSupport.h"

namespace ondrel::testing {

inline std::shared_ptr<const LibraryCatalog> catalogOf(const std::vector<FileSpec>& specs,
                                                       const std::vector<double>& durations = {}) {
  std::vector<LibraryFile> files = makeFiles(specs);
  for (std::size_t i = 0; i < durations.size() && i < files.size(); ++i)
    if (files[i].tags && durations[i] > 0) files[i].tags->duration = durations[i];
  return LibraryCatalog::build(files);
}

// `count` tracks of "Artist N" (N = i % artists), each on its own album of that artist.
inline std::shared_ptr<const LibraryCatalog> syntheticCatalog(int count, int artists, int leftOut = 0) {
  std::vector<FileSpec> specs;
  for (int i = 0; i < count; ++i) {
    FileSpec spec;
    spec.path = "a/" + std::to_string(i) + ".mp3";
    spec.title = "Song " + std::to_string(i);
    spec.artist = "Artist " + std::to_string(i % artists);
    spec.album = "Album " + std::to_string(i % artists);
    specs.push_back(spec);
  }
  for (int i = 0; i < leftOut; ++i) specs.push_back({"out/" + std::to_string(i) + ".mp3", std::string("Lost")});
  return catalogOf(specs);
}

// Track row ids as texts, for comparing what onPlay got.
inline std::vector<std::string> texts(const std::vector<LibraryItemID>& ids) {
  std::vector<std::string> out;
  for (const LibraryItemID& id : ids) out.push_back(id.description());
  return out;
}

}  // namespace ondrel::testing
