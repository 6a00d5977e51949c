#include "OndrelCore/Tracks/CoverArt.h"

#include "Platform/Foundation/SavedFiles.h"
#include "Platform/Foundation/Text.h"

#include <dirent.h>
#include <memory>
#include <system_error>

namespace ondrel {

const std::set<std::string>& CoverArt::imageExtensions() {
  static const std::set<std::string> extensions{"jpg", "jpeg", "png"};
  return extensions;
}

std::optional<int> CoverArt::priority(std::string_view stem) {
  const std::string name = lowercased(stem);
  if (name == "cover") return 0;
  if (name == "folder") return 1;
  if (name == "front") return 2;
  if (name == "album") return 3;
  if (name == "albumart") return 4;
  if (name.find("cover") != std::string::npos || name.find("front") != std::string::npos) return 10;
  if (name.starts_with("albumart_") && name.ends_with("_large")) return 11;
  if (name == "albumartsmall") return 12;
  return std::nullopt;
}

std::optional<std::string> CoverArt::data(const TrackInfo& track) {
  if (track.artwork()) return track.artwork();
  const std::optional<URL> image = folderImageURL(track.url());
  if (!image) return std::nullopt;
  // The chosen entry may be a folder, a FIFO or another non-file named like a picture: only a
  // regular file is read, never past the limit of a picture (a larger one could not be decoded),
  // and a read error gives none rather than the bytes read so far.
  try {
    return readRegularFile(image->path(), maxEncodedBytes);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<URL> CoverArt::folderImageURL(const URL& track) {
  const URL folder = track.deletingLastPathComponent();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.path().c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  int bestPriority = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    if (!imageExtensions().contains(lowercased(std::string_view(name).substr(dot + 1)))) continue;
    const std::optional<int> rank = priority(std::string_view(name).substr(0, dot));
    if (!rank) continue;
    // Ties go to the name that sorts first by code points after canonical composition, so an
    // upper-case letter wins over its lower-case form.
    if (!best || *rank < bestPriority ||
        (*rank == bestPriority && decodeScalars(precomposedNFC(name)) < decodeScalars(precomposedNFC(*best)))) {
      best = name;
      bestPriority = *rank;
    }
  }
  if (!best) return std::nullopt;
  return folder.appendingPathComponent(*best);
}

}  // namespace ondrel
