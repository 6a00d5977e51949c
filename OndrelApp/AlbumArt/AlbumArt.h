// The picture of the track that plays now, for every surface that shows it (the album-art window,
// the cover file of the control API, Now Playing). It follows whichever source plays and, on each
// track change, takes the picture from the first of: the track's artwork address (fetched over
// http or https), the picture embedded in its tags, an image file in a local track's folder (the
// last folder's answer is remembered). A track with none of these has no picture.
//
// Every publication sets trackURL, data and image, then calls every observer in registration
// order, also when nothing changed. Each load takes a token; a result whose token is no longer
// the newest is dropped, and a download overtaken by a newer track change is aborted at once.
// Failures are silent: the track simply has no picture.
//
// Threads: main thread only. File reading and decoding run in the main queue's background work
// and touch no field; results come back by posting. Never throws but std::bad_alloc.
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/ArtworkDownloads/ArtworkDownloads.h"
#include "OndrelApp/Sources/AlbumArtInterface.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class ActiveSourceInterface;

// Downloads of artwork addresses: one GET per address, an answer or a failure, cancellable.
// Main thread only.
class ArtworkFetcher {
 public:
  // The answers, their callback and the cancel of the network's downloads module.
  using Answer = ArtworkDownloads::Answer;
  using Done = ArtworkDownloads::Done;
  using Cancel = ArtworkDownloads::Cancel;

  virtual ~ArtworkFetcher() = default;
  // Starts a GET of an http or https address. Never calls `done` before returning.
  virtual Cancel fetch(const URL& address, Done done) = 0;
};

class AlbumArt final : public AlbumArtInterface, public std::enable_shared_from_this<AlbumArt> {
 public:
  // The longest side of a published picture, in pixels.
  static constexpr int maxPixels = 1024;

  struct Seams {
    // None: the network's (ArtworkNetworkFetcher).
    std::shared_ptr<ArtworkFetcher> fetcher;
    // The cover bytes of a local track (CoverArt::data when none). Runs in background work.
    std::function<std::optional<std::string>(const TrackInfo&)> coverData;
  };

  // Registers with the source's events (trackChanged only) holding the album art weakly; the
  // source must outlive it. Nothing is loaded until the first track change.
  static std::shared_ptr<AlbumArt> make(ActiveSourceInterface& source, Seams seams = {});
  AlbumArt(const AlbumArt&) = delete;
  AlbumArt& operator=(const AlbumArt&) = delete;

  // --- AlbumArtInterface
  // The track the picture belongs to; none after the player reported no track.
  std::optional<URL> trackURL() const override { return trackURL_; }
  // The encoded bytes the picture came from (present, with a null image, for a local track's
  // bytes that do not decode).
  std::optional<std::string> data() const override { return data_; }
  // The decoded picture, at most maxPixels on its longer side, orientation applied; null: none.
  const QImage& image() const noexcept override { return image_; }
  void addObserver(std::function<void()> observer) override { observers_.push_back(std::move(observer)); }

 private:
  struct FolderCover {
    std::filesystem::path folder;
    std::optional<std::string> data;  // none: the folder has no cover
  };

  AlbumArt(ActiveSourceInterface& source, Seams seams);
  void wire();
  void load(const std::optional<TrackInfo>& track);
  void fetch(const URL& address, const URL& track, std::int64_t token);
  void publish(std::optional<std::string> data, QImage image, std::optional<URL> track);

  ActiveSourceInterface& source_;
  Seams seams_;
  std::optional<URL> trackURL_;
  std::optional<std::string> data_;
  QImage image_;
  std::optional<URL> requestedURL_;
  std::vector<std::function<void()>> observers_;
  std::optional<FolderCover> folderCache_;
  std::int64_t token_ = 0;
  ArtworkFetcher::Cancel cancelFetch_;  // the download under way, when there is one
};

}  // namespace ondrel
