#include "OndrelApp/Player/NowPlaying.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtGui/QImage>

#include <cmath>
#include <system_error>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelCore/Pictures/PictureExtension.h"
#include "OndrelCore/Pictures/PictureReader.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Numbers.h"

namespace ondrel {

namespace {

// The file-name extension of picture bytes, none when they are not a whole, readable picture.
// Runs off the main thread.
std::optional<std::string> coverExtension(const std::string& bytes) {
  PictureReader reader(bytes, false);
  if (!reader.ok() || !reader.declaredSize().isValid()) return std::nullopt;
  QImage image;
  if (!reader.read(image) || image.isNull()) return std::nullopt;
  return pictureExtension(bytes);
}

// Writes the cover and returns its path; none when the bytes are not a picture or writing failed.
std::optional<std::filesystem::path> writeCover(const std::filesystem::path& folder, const std::string& bytes) {
  std::optional<std::string> extension = coverExtension(bytes);
  if (!extension) return std::nullopt;
  QByteArray hash = QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                             QCryptographicHash::Sha256)
                        .toHex()
                        .left(32);
  std::filesystem::path file = folder / (hash.toStdString() + "." + *extension);
  try {
    Folders::ensureDirectory(folder);
    writeFileAtomically(file, bytes);
  } catch (const std::exception& error) {
    logError("Now Playing cover {}: {}", file.string(), error.what());
    return std::nullopt;
  }
  return file;
}

MprisPlayer::Status statusOf(PlaybackState state) {
  switch (state) {
    case PlaybackState::playing: return MprisPlayer::Status::playing;
    case PlaybackState::paused: return MprisPlayer::Status::paused;
    case PlaybackState::stopped: break;
  }
  return MprisPlayer::Status::stopped;
}

}  // namespace

std::shared_ptr<NowPlaying> NowPlaying::make(std::shared_ptr<PlayerController> controller,
                                             std::shared_ptr<AlbumArtInterface> albumArt, QDBusConnection bus,
                                             std::filesystem::path coverFolder) {
  if (coverFolder.empty()) coverFolder = Folders::caches() / "NowPlaying";
  std::shared_ptr<NowPlaying> nowPlaying(
      new NowPlaying(std::move(controller), std::move(albumArt), std::move(coverFolder)));
  nowPlaying->wire(std::move(bus));
  return nowPlaying;
}

NowPlaying::NowPlaying(std::shared_ptr<PlayerController> controller, std::shared_ptr<AlbumArtInterface> albumArt,
                       std::filesystem::path coverFolder)
    : controller_(std::move(controller)), albumArt_(std::move(albumArt)), coverFolder_(std::move(coverFolder)) {}

void NowPlaying::wire(QDBusConnection bus) {
  std::weak_ptr<NowPlaying> weak = weak_from_this();
  // Each command looks at the source when it runs: the controller sends it to the active plugin
  // (only while its process runs, except play and play-pause, which start it) or to Playback.
  auto run = [weak](void (PlayerController::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) ((*self->controller_).*action)();
    };
  };
  MprisPlayer::Handlers handlers;
  handlers.play = run(&PlayerController::resume);
  handlers.pause = run(&PlayerController::pause);
  handlers.playPause = run(&PlayerController::togglePlayPause);
  handlers.stop = run(&PlayerController::stop);
  handlers.next = run(&PlayerController::next);
  handlers.previous = run(&PlayerController::previous);
  handlers.setPosition = [weak](double seconds) {
    if (auto self = weak.lock()) self->controller_->source().seek(seconds);
  };
  handlers.position = [weak] {
    auto self = weak.lock();
    return self ? self->position() : 0.0;
  };
  handlers.volume = [weak] {
    auto self = weak.lock();
    return self ? static_cast<double>(self->controller_->playback().player().volume()) : 0.0;
  };
  mpris_ = std::make_unique<MprisPlayer>(std::move(bus), std::move(handlers));

  controller_->source().addObserver([weak](const PlayerEvent& event) {
    auto self = weak.lock();
    if (!self || event.kind == PlayerEvent::Kind::volumeChanged) return;
    if (event.kind == PlayerEvent::Kind::trackChanged) ++self->serial_;
    self->update();
    if (event.kind == PlayerEvent::Kind::seeked) self->mpris_->seeked();
  });
  albumArt_->addObserver([weak] {
    if (auto self = weak.lock()) self->update();
  });
}

double NowPlaying::position() const { return controller_->source().currentTime(); }

std::optional<std::int64_t> NowPlaying::lengthMicroseconds(double seconds) noexcept {
  if (!(seconds > 0)) return std::nullopt;
  double micros = std::round(seconds * 1e6);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!(micros < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(micros);
}

void NowPlaying::update() {
  const ActiveSourceInterface& source = controller_->source();
  const std::optional<TrackInfo>& track = source.track();
  if (!track) {
    mpris_->publish(std::nullopt, MprisPlayer::Status::stopped);
    return;
  }
  updateCover(*track);
  MprisPlayer::Track published;
  published.serial = serial_;
  published.title = track->title();
  published.artist = track->artist();
  published.album = track->album();
  published.lengthMicroseconds = lengthMicroseconds(track->duration());
  if (coverFile_) published.artUrl = URL::fileURL(coverFile_->string()).absoluteString();
  mpris_->publish(published, statusOf(source.state()));
}

void NowPlaying::updateCover(const TrackInfo& track) {
  std::optional<URL> artTrack = albumArt_->trackURL();
  bool fromFolder = artTrack && *artTrack == track.url();
  std::pair<URL, bool> source{track.url(), fromFolder};
  if (coverSource_ == source) return;
  coverSource_ = source;
  std::optional<std::string> bytes = fromFolder ? albumArt_->data() : track.artwork();
  std::uint64_t request = ++coverRequest_;
  // Until the new cover is written, the old one (another track's picture) is not shown.
  coverFile_.reset();
  if (!bytes || bytes->empty()) {
    coverWritten(request, std::nullopt);
    return;
  }
  std::weak_ptr<NowPlaying> weak = weak_from_this();
  MainQueue& queue = MainQueue::shared();
  queue.background([weak, request, folder = coverFolder_, data = std::move(*bytes), &queue] {
    std::optional<std::filesystem::path> file = writeCover(folder, data);
    queue.post([weak, request, file = std::move(file)] {
      auto self = weak.lock();
      if (!self) return;
      if (request != self->coverRequest_) {
        // A later track asked meanwhile. The file this write made is nobody's cover: once the
        // current cover is settled, it goes with the other old ones (while the current write is
        // still under way, its own clean-up takes it).
        if (file && self->settledRequest_ == self->coverRequest_) self->removeOtherCovers();
        return;
      }
      self->coverWritten(request, file);
      self->update();
    });
  });
}

void NowPlaying::coverWritten(std::uint64_t request, std::optional<std::filesystem::path> file) {
  if (request != coverRequest_) return;
  coverFile_ = std::move(file);
  settledRequest_ = request;
  removeOtherCovers();
}

void NowPlaying::removeOtherCovers() {
  // Every other cover in the folder is an earlier track's (or one a superseded write left):
  // removed here, on the main thread, once the current cover is settled, so that two tracks
  // with the same picture (one file name) never lose the file to each other's clean-up.
  std::error_code error;
  std::filesystem::directory_iterator entries(coverFolder_, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (coverFile_ && entries->path() == *coverFile_) continue;
    std::error_code removeError;
    std::filesystem::remove(entries->path(), removeError);
    if (removeError) logNotice("Now Playing cover {}: {}", entries->path().string(), removeError.message());
  }
}

}  // namespace ondrel
