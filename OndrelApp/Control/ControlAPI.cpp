// Construction, the transport through the server, the dispatcher and the playback actions.
#include "OndrelApp/Control/ControlAPI.h"

#include <sys/stat.h>

#include <cmath>
#include <exception>
#include <utility>

#include "OndrelApp/Control/FirstValue.h"
#include "OndrelApp/Control/ReplyFitting.h"
#include "OndrelCore/Tracks/TitleText.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

constexpr double kWaitSeconds = 4.0;

const char* stateWord(PlaybackState state) {
  switch (state) {
    case PlaybackState::playing:
      return "playing";
    case PlaybackState::paused:
      return "paused";
    case PlaybackState::stopped:
      break;
  }
  return "stopped";
}

const char* repeatWord(Playlist::RepeatMode mode) {
  switch (mode) {
    case Playlist::RepeatMode::all:
      return "all";
    case Playlist::RepeatMode::one:
      return "one";
    case Playlist::RepeatMode::off:
      break;
  }
  return "off";
}

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

bool ServerPublisher::hasSubscribers() const noexcept { return server_->hasSubscribers(); }
void ServerPublisher::publish(const ControlEvent& event) noexcept { server_->publish(event); }

ControlAPI::ControlAPI(Parts parts) : parts_(std::move(parts)) {}

ControlAPI::~ControlAPI() {
  if (server_) server_->stop();
}

std::shared_ptr<ControlAPI> ControlAPI::make(Parts parts, std::optional<std::string> socketPath,
                                             ControlServer::Timing timing) {
  std::shared_ptr<ControlAPI> api(new ControlAPI(std::move(parts)));
  api->server_ = std::make_shared<ControlServer>(socketPath ? *socketPath : ControlServer::defaultSocketPath(), timing);
  api->publisher_ = std::make_shared<ServerPublisher>(api->server_);
  MainQueue* queue = &MainQueue::shared();
  std::weak_ptr<ControlAPI> weak = api;
  // Runs on the accept thread: only posts.
  api->server_->start([weak, queue](const ControlRequest& request, ControlServer::Reply reply) {
    queue->post([weak, request, reply] {
      auto self = weak.lock();
      if (!self) return reply(ControlResponse::failure("Player unavailable"));
      startDetached(answer(std::move(self), request, reply));
    });
  });
  api->observe();
  return api;
}

std::shared_ptr<ControlAPI> ControlAPI::make(Parts parts, std::shared_ptr<ControlPublisher> publisher) {
  std::shared_ptr<ControlAPI> api(new ControlAPI(std::move(parts)));
  api->publisher_ = std::move(publisher);
  api->observe();
  return api;
}

Task<void> ControlAPI::answer(std::shared_ptr<ControlAPI> self, ControlRequest request, ControlServer::Reply reply) {
  ControlResponse response = co_await self->handle(std::move(request));
  // An answer after the server stopped waiting goes nowhere.
  if (!reply.cancelled()) reply(std::move(response));
}

void ControlAPI::observe() {
  std::weak_ptr<ControlAPI> weak = weak_from_this();
  controller().source().addObserver([weak](const PlayerEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    if (event.kind == PlayerEvent::Kind::trackChanged) {
      self->changed("track");
    } else if (event.kind == PlayerEvent::Kind::seeked) {
      self->changed("seek");
    } else {
      self->changed(std::nullopt);
    }
  });
  controller().playback().addObserver([weak](PlaybackEvent event) {
    auto self = weak.lock();
    if (!self) return;
    if (event == PlaybackEvent::playlistChanged) {
      ++self->playlistRevision_;
      self->changed("playlist");
    } else {
      self->changed(std::nullopt);
    }
  });
  if (parts_.covers) {
    parts_.covers->onChange = [weak] {
      if (auto self = weak.lock()) self->changed(std::nullopt);
    };
  }
  if (auto library = parts_.library.lock()) {
    library->addChangeObserver([weak](Library::Change) {
      if (auto self = weak.lock()) self->libraryChanged();
    });
  }
}

ControlState ControlAPI::state() const {
  ControlState s;
  const Playback& playback = controller().playback();
  const AudioPlayer& player = playback.player();
  std::shared_ptr<PluginSourceInterface> plugin = controller().source().active();
  if (auto current = playback.playlist().current()) s.currentItemID = current->id().uuidString();
  s.state = stateWord(plugin ? plugin->state() : player.state());
  const std::optional<TrackInfo>& track = plugin ? plugin->track() : player.track();
  if (track) {
    s.title = clippedTitle(track->displayTitle());
    if (track->artist()) s.artist = clippedTitle(*track->artist());
    if (track->album()) s.album = clippedTitle(*track->album());
    s.duration = std::isfinite(track->duration()) ? track->duration() : 0;
  }
  double time = plugin ? plugin->currentTime() : player.currentTime();
  s.time = std::isfinite(time) ? time : 0;
  s.volume = static_cast<double>(player.volume());
  s.shuffle = playback.shuffle();
  s.repeatMode = repeatWord(playback.repeatMode());
  s.stopAfterCurrent = playback.stopAfterCurrent();
  if (auto remaining = controller().sleepTimer().remaining()) s.sleepRemaining = std::floor(*remaining);
  if (parts_.covers) {
    if (auto path = parts_.covers->path(track ? std::optional<URL>(track->url()) : std::nullopt))
      s.artwork = URL::fileURL(*path).textForm();
  }
  s.playlistRevision = playlistRevision_;
  return s;
}

ControlResponse ControlAPI::success() const {
  ControlResponse r;
  r.ok = true;
  r.state = state();
  return r;
}

Task<ControlResponse> ControlAPI::handle(ControlRequest request) {
  // Keeps the object for the length of the request, however it ends.
  std::shared_ptr<ControlAPI> keep = shared_from_this();
  std::optional<ControlAction> action = controlAction(request.action);
  if (!action) co_return ControlResponse::failure("Unknown action: " + request.action);
  try {
    switch (*action) {
      case ControlAction::status:
        co_return success();
      case ControlAction::subscribe:
        if (!published_) published_ = state();
        co_return success();
      case ControlAction::playlist:
        co_return co_await playlistPage(std::move(request));
      case ControlAction::queue:
      case ControlAction::queueRemove:
      case ControlAction::queueClear:
        co_return queueAction(*action, request);
      case ControlAction::playlistClear:
      case ControlAction::playlistRemove:
      case ControlAction::playlistMove:
      case ControlAction::playlistSort:
      case ControlAction::playlistDedupe:
      case ControlAction::playlistSave:
        co_return co_await editPlaylist(*action, request);
      case ControlAction::open:
      case ControlAction::add:
        co_return co_await openOrAdd(*action, request);
      case ControlAction::eq:
      case ControlAction::eqEnable:
      case ControlAction::eqPreset:
      case ControlAction::eqReset:
      case ControlAction::eqBand:
      case ControlAction::eqPreamp:
        co_return handleEqualizer(*action, request);
      case ControlAction::skins:
      case ControlAction::skin:
      case ControlAction::skinInstall:
        co_return co_await handleSkins(*action, request);
      case ControlAction::lumora:
      case ControlAction::lumoraWindow:
      case ControlAction::lumoraFullScreen:
      case ControlAction::lumoraNext:
      case ControlAction::lumoraPrevious:
      case ControlAction::lumoraPreset:
      case ControlAction::lumoraAuto:
        co_return handleLumora(*action, request);
      case ControlAction::library:
      case ControlAction::librarySearch:
      case ControlAction::libraryPlay:
      case ControlAction::libraryAdd:
      case ControlAction::libraryLeftOut:
      case ControlAction::libraryScan:
        co_return co_await handleLibrary(*action, request);
      default:
        co_return co_await transport(*action, request);
    }
  } catch (const std::exception& error) {
    // The actions fail only with their own texts; anything else is a fault worth a log line.
    logError("Control action {}: {}", request.action, error.what());
    co_return ControlResponse::failure(error.what());
  }
}

Task<ControlResponse> ControlAPI::transport(ControlAction action, const ControlRequest& request) {
  Playback& playback = controller().playback();
  AudioPlayer& player = playback.player();
  std::shared_ptr<PluginSourceInterface> plugin = controller().source().active();
  // A plugin command with no arguments, sent only while its process runs.
  auto send = [&](const char* command) {
    if (plugin->isRunning()) plugin->send(command, nlohmann::json::object());
  };
  switch (action) {
    case ControlAction::play:
      if (plugin) {
        plugin->play();
      } else if (!co_await playback.play()) {
        co_return ControlResponse::failure("Playlist is empty");
      }
      break;
    case ControlAction::pause:
      if (plugin) {
        send("pause");
      } else {
        playback.pause();
      }
      break;
    case ControlAction::toggle:
      if (plugin) {
        plugin->playPause();
      } else {
        co_await playback.togglePlayPause();
      }
      break;
    case ControlAction::stop:
      if (plugin) {
        send("stop");
      } else {
        playback.stop();
      }
      break;
    case ControlAction::next:
      if (plugin) {
        send("next");
      } else {
        co_await playback.next();
      }
      break;
    case ControlAction::previous:
      if (plugin) {
        send("previous");
      } else {
        co_await playback.previous();
      }
      break;
    case ControlAction::restart:
      if (plugin) {
        controller().source().seek(0);
      } else if (player.state() != PlaybackState::stopped) {
        player.seek(0);
      }
      break;
    case ControlAction::volume:
      if (!finite(request.value) || *request.value < 0 || *request.value > 1)
        co_return ControlResponse::failure("Volume must be between 0 and 1");
      player.setVolume(static_cast<float>(*request.value));
      break;
    case ControlAction::seek: {
      if (!finite(request.value)) co_return ControlResponse::failure("Seek requires a finite offset in seconds");
      PlaybackState state = plugin ? plugin->state() : player.state();
      if (state == PlaybackState::stopped) co_return ControlResponse::failure("No active track");
      controller().skip(*request.value);
      break;
    }
    case ControlAction::playItem: {
      std::optional<UUID> id = request.itemID ? UUID::parse(*request.itemID) : std::nullopt;
      if (!id) co_return ControlResponse::failure("play-item requires a UUID itemID");
      std::optional<std::size_t> index = playback.playlist().index(*id);
      if (!index) co_return ControlResponse::failure("Playlist item not found");
      co_await playback.play(static_cast<std::ptrdiff_t>(*index));
      break;
    }
    case ControlAction::shuffle:
      playback.setShuffle(request.enabled.value_or(!playback.shuffle()));
      break;
    case ControlAction::repeatMode: {
      std::optional<Playlist::RepeatMode> mode;
      for (Playlist::RepeatMode candidate : Playlist::allRepeatModes) {
        if (request.mode && *request.mode == repeatWord(candidate)) {
          mode = candidate;
          break;
        }
      }
      if (!mode) co_return ControlResponse::failure("Repeat mode must be off, all, or one");
      playback.setRepeatMode(*mode);
      break;
    }
    case ControlAction::stopAfterCurrent:
      playback.setStopAfterCurrent(request.enabled.value_or(!playback.stopAfterCurrent()));
      break;
    case ControlAction::sleep:
      if (!finite(request.value) || *request.value < 0 || *request.value > 1440)
        co_return ControlResponse::failure("Sleep requires minutes from 0 (off) to 1440");
      if (*request.value > 0) {
        controller().sleepTimer().start(*request.value * 60);
      } else {
        controller().sleepTimer().cancel();
      }
      break;
    default:
      co_return ControlResponse::failure("Unknown action: " + std::string(rawValue(action)));
  }
  co_return success();
}

std::variant<std::vector<URL>, std::string> ControlAPI::mediaURLs(const std::optional<std::vector<std::string>>& paths) {
  if (!paths || paths->empty()) return std::string("Requires at least one path");
  std::vector<URL> urls;
  for (const std::string& text : *paths) {
    // A path, or a file URL for a path that is not UTF-8; web addresses and relative texts fail.
    std::optional<URL> url = URL::fromTextForm(text);
    if (!url || !url->isFileURL() || url->path().empty() || url->path().front() != '/')
      return "Path must be absolute: " + text;
    struct stat info {};
    if (::stat(url->path().c_str(), &info) != 0) return "No such file or folder: " + text;
    if (!S_ISDIR(info.st_mode) && !MediaScanner::isAudio(*url) && !PlaylistFile::isPlaylist(*url))
      return "Not audio, a playlist or a folder: " + text;
    urls.push_back(*url);
  }
  return urls;
}

Task<ControlResponse> ControlAPI::openOrAdd(ControlAction action, ControlRequest request) {
  auto checked = mediaURLs(request.paths);
  if (auto* text = std::get_if<std::string>(&checked)) co_return ControlResponse::failure(*text);
  std::vector<URL> urls = std::get<std::vector<URL>>(std::move(checked));
  bool queue = false;
  if (action == ControlAction::add) {
    if (request.mode && *request.mode != "end" && *request.mode != "next")
      co_return ControlResponse::failure("add mode must be end or next");
    queue = request.mode == "next";
  }
  Playback& playback = controller().playback();
  std::optional<std::size_t> added;
  if (action == ControlAction::open) {
    added = co_await result(playback.replace(std::move(urls), true), kWaitSeconds);
  } else {
    added = co_await result(playback.insert(std::move(urls), std::nullopt, queue), kWaitSeconds);
  }
  if (added && *added == 0) co_return ControlResponse::failure("No playable files found");
  ControlResponse reply = success();
  if (added) reply.added = static_cast<std::int64_t>(*added);
  co_return reply;
}

}  // namespace ondrel
