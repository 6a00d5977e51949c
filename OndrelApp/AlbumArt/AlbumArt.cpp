/*
 * Turns track changes into published pictures. A trackChanged event leads to load(), which picks
 * one route: a download through fetch(), a background read of a local cover, or no picture. Both
 * working routes decode in the background, post back and meet in publish(). The token taken in
 * load() travels along and is compared with token_ before a result changes a field.
 */
#include "OndrelApp/AlbumArt/AlbumArt.h"

#include "OndrelApp/AlbumArt/ArtworkNetworkFetcher.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

std::shared_ptr<AlbumArt> AlbumArt::make(ActiveSourceInterface& source, Seams seams) {
  if (!seams.fetcher) seams.fetcher = std::make_shared<ArtworkNetworkFetcher>();
  if (!seams.coverData) seams.coverData = [](const TrackInfo& track) { return CoverArt::data(track); };
  std::shared_ptr<AlbumArt> art(new AlbumArt(source, std::move(seams)));
  // weak_from_this() is empty until a shared_ptr owns the object, so the constructor cannot
  // register the observer.
  art->wire();
  return art;
}

AlbumArt::AlbumArt(ActiveSourceInterface& source, Seams seams) : source_(source), seams_(std::move(seams)) {}

void AlbumArt::wire() {
  std::weak_ptr<AlbumArt> weak = weak_from_this();
  source_.addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::trackChanged) return;
    if (auto self = weak.lock()) self->load(self->source_.track());
  });
}

void AlbumArt::load(const std::optional<TrackInfo>& track) {
  const std::optional<URL> url = track ? std::optional<URL>(track->url()) : std::nullopt;
  // A repeated report of the same track keeps its picture or running download. Both sides start as
  // none, so a first report of no track publishes nothing.
  if (url == requestedURL_) return;
  const std::int64_t token = ++token_;
  requestedURL_ = url;
  // A download for an earlier track is of no use any more: it stops here rather than running on.
  if (auto cancel = std::exchange(cancelFetch_, nullptr)) cancel();

  if (!track) return publish(std::nullopt, {}, std::nullopt);
  // An address settles the route: when its download fails, embedded and folder covers are not
  // tried.
  if (const auto& address = track->artworkURL()) return fetch(*address, *url, token);
  if (!url->isFileURL()) return publish(std::nullopt, {}, url);

  const std::filesystem::path folder = std::filesystem::path(url->path()).parent_path();
  const bool embedded = track->artwork().has_value();
  std::optional<FolderCover> cached;
  // A remembered "no cover" counts too: cached is then set while its data is none, and coverData
  // is skipped.
  if (!embedded && folderCache_ && folderCache_->folder == folder) cached = folderCache_;

  std::weak_ptr<AlbumArt> weak = weak_from_this();
  MainQueue& queue = MainQueue::shared();
  queue.background([weak, &queue, track = *track, cached, coverData = seams_.coverData, folder, embedded, token] {
    std::optional<std::string> bytes = cached ? cached->data : coverData(track);
    QImage image = bytes ? CoverArt::image(*bytes, maxPixels) : QImage();
    queue.post([weak, url = track.url(), bytes = std::move(bytes), image = std::move(image), folder, embedded,
                token]() mutable {
      auto self = weak.lock();
      if (!self || self->token_ != token) return;
      // An embedded cover belongs to its track alone; stored here, it would be shown for plain
      // tracks in the same folder.
      if (!embedded) self->folderCache_ = FolderCover{folder, bytes};
      // Bytes that do not decode are still published: the track has them, only no picture.
      self->publish(std::move(bytes), std::move(image), url);
    });
  });
}

void AlbumArt::fetch(const URL& address, const URL& track, std::int64_t token) {
  const std::string scheme = address.scheme();
  if (scheme != "http" && scheme != "https") return publish(std::nullopt, {}, track);
  std::weak_ptr<AlbumArt> weak = weak_from_this();
  cancelFetch_ = seams_.fetcher->fetch(address, [weak, track, token](std::optional<ArtworkFetcher::Answer> answer) {
    auto self = weak.lock();
    if (!self || self->token_ != token) return;
    // Cleared only after the token check: an overtaken answer would otherwise drop the newer
    // download's cancel.
    self->cancelFetch_ = nullptr;
    if (!answer || answer->status != 200) return self->publish(std::nullopt, {}, track);
    MainQueue& queue = MainQueue::shared();
    queue.background([weak, &queue, track, token, body = std::move(answer->body)]() mutable {
      QImage image = CoverArt::image(body, maxPixels);
      queue.post([weak, track, token, body = std::move(body), image = std::move(image)]() mutable {
        auto held = weak.lock();
        // The track may change while the body is decoded; cancelFetch_ is empty by then, so only
        // the token stops the old result.
        if (!held || held->token_ != token) return;
        // A body that is no picture counts as no cover at all.
        std::optional<std::string> data;
        if (!image.isNull()) data = std::move(body);
        held->publish(std::move(data), std::move(image), track);
      });
    });
  });
}

void AlbumArt::publish(std::optional<std::string> data, QImage image, std::optional<URL> track) {
  // All three fields change before the first observer runs, so observers read a matching set.
  trackURL_ = std::move(track);
  data_ = std::move(data);
  image_ = std::move(image);
  // A copy: an observer may register another.
  const std::vector<std::function<void()>> observers = observers_;
  for (const auto& observer : observers) observer();
}

}  // namespace ondrel
