// Finding and decoding a track's cover: the image in its tags, else an image file beside it.
// Stateless; every operation may run on any thread, blocks on file and decoding work, never throws.
#pragma once

#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

class QImage;

namespace ondrel {

struct CoverArt {
  // Lower-case extensions of image files beside a track.
  static const std::set<std::string>& imageExtensions();

  // Pictures larger than these are refused before decoding.
  static constexpr int maxDeclaredSide = 16384;                  // pixels, either side
  static constexpr std::size_t maxEncodedBytes = 32u << 20;      // 32 MiB

  // The encoded cover: the track's artwork bytes, else the bytes of folderImageURL(near: url) when
  // that is a regular file of at most maxEncodedBytes (a larger one is not read; logged once).
  static std::optional<std::string> data(const TrackInfo& track);
  // The best image file in the track's folder by name ("cover", "folder", "front", ...); none when
  // the folder holds no candidate or cannot be listed.
  static std::optional<URL> folderImageURL(const URL& track);
  // The priority of an image file's stem (lower is better), none when it is no candidate.
  static std::optional<int> priority(std::string_view stem);

  // Decodes the first image in the bytes with its EXIF orientation applied, scaled down so that
  // neither side exceeds maxPixels (the aspect ratio kept; smaller images keep their size).
  // A null image when the bytes are no decodable picture, exceed maxEncodedBytes, declare a side
  // above maxDeclaredSide, or need more memory than the allocation limit. Include <QImage> to use it.
  static QImage image(std::string_view bytes, int maxPixels);
};

}  // namespace ondrel
