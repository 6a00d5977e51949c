// Construction, the transport through the server, the dispatcher and the playback actions.
#include "OndrelApp/Control/ControlAPI.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include "OndrelApp/Control/FirstValue.h"
#include "OndrelApp/Control/ReplyFitting.h"
#include "OndrelCore/Tracks/TitleText.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

// The failure the player shows when a row cannot start: the file, then the error's text (which
// names the sound server when the output failed).
std::string startFailureText(const Playback::StartFailure& failed) {
  return "Can't play " + failed.url.lastPathComponent() + ": " + failed.text;
}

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

// What "status" is answered from off the main thread: the state as the main thread published it,
// and what its two moving fields are computed from when read, as state() computes them.
struct StatusSnapshot {
  ControlState resting;
  std::shared_ptr<const AudioPlayer::PositionCell> position;
  std::optional<double> sleepDeadline;

  ControlState state() const {
    ControlState s = resting;
    const double time = position->current()->seconds();
    s.time = std::isfinite(time) ? time : 0;
    if (sleepDeadline) s.sleepRemaining = std::floor(SleepTimer::remainingUntil(*sleepDeadline));
    return s;
  }
};

}  // namespace

// The last published snapshot; any thread.
class ControlAPI::StatusBoard {
 public:
  void store(std::shared_ptr<const StatusSnapshot> snapshot) {
    std::lock_guard guard(lock_);
    snapshot_.swap(snapshot);
  }
  std::optional<ControlState> state() const {
    std::shared_ptr<const StatusSnapshot> snapshot;
    {
      std::lock_guard guard(lock_);
      snapshot = snapshot_;
    }
    if (!snapshot) return std::nullopt;
    return snapshot->state();
  }
  void storeLibrary(std::optional<ControlLibraryStatus> status) {
    std::lock_guard guard(lock_);
    library_.swap(status);
  }
  std::optional<ControlLibraryStatus> library() const {
    std::lock_guard guard(lock_);
    return library_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const StatusSnapshot> snapshot_;
  std::optional<ControlLibraryStatus> library_;  // set only while a scan runs
};

bool ServerPublisher::hasSubscribers() const noexcept { return server_->hasSubscribers(); }
void ServerPublisher::publish(const ControlEvent& event) noexcept { server_->publish(event); }

ControlAPI::ControlAPI(Parts parts) : parts_(std::move(parts)), board_(std::make_shared<StatusBoard>()) {}

ControlAPI::~ControlAPI() {
  board_->store(nullptr);  // a "status" from now on finds the object gone, as every other action
  board_->storeLibrary(std::nullopt);
  if (server_) server_->stop();
}

std::shared_ptr<ControlAPI> ControlAPI::make(Parts parts, std::optional<std::string> socketPath,
                                             ControlServer::Timing timing) {
  std::shared_ptr<ControlAPI> api(new ControlAPI(std::move(parts)));
  api->server_ = std::make_shared<ControlServer>(socketPath ? *socketPath : ControlServer::defaultSocketPath(), timing);
  api->publisher_ = std::make_shared<ServerPublisher>(api->server_);
  MainQueue* queue = &MainQueue::shared();
  std::weak_ptr<ControlAPI> weak = api;
  std::shared_ptr<StatusBoard> board = api->board_;
  // Runs on the accept thread: answers "status" from the published state, and "library" while a
  // scan runs (when the main thread may be busy with the growing catalogue), posts everything else.
  api->server_->start([weak, queue, board](const ControlRequest& request, ControlServer::Reply reply) {
    if (request.action == rawValue(ControlAction::status)) {
      if (std::optional<ControlState> state = board->state()) {
        ControlResponse response;
        response.ok = true;
        response.state = std::move(*state);
        return reply(std::move(response));
      }
    }
    if (request.action == rawValue(ControlAction::library)) {
      if (std::optional<ControlLibraryStatus> status = board->library()) {
        ControlResponse response;
        response.ok = true;
        response.library.emplace().status = std::move(*status);
        return reply(std::move(response));
      }
    }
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

std::optional<ControlState> ControlAPI::publishedStatus() const { return board_->state(); }

void ControlAPI::statusMayHaveChanged() {
  // A source whose changes do not all reach the observers (a plugin's position moves with its
  // reports): "status" is answered on the main thread then.
  if (!controller().source().announcesChanges()) return board_->store(nullptr);
  auto snapshot = std::make_shared<StatusSnapshot>();
  snapshot->resting = restingState();
  snapshot->position = controller().source().player().positionCell();
  snapshot->sleepDeadline = controller().sleepTimer().deadline();
  board_->store(std::move(snapshot));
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
    self->statusMayHaveChanged();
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
      self->statusMayHaveChanged();
      self->changed("playlist");
    } else {
      self->statusMayHaveChanged();
      self->changed(std::nullopt);
    }
  });
  if (parts_.covers) {
    parts_.covers->onChange = [weak] {
      if (auto self = weak.lock()) {
        self->statusMayHaveChanged();
        self->changed(std::nullopt);
      }
    };
  }
  controller().sleepTimer().addObserver([weak] {
    if (auto self = weak.lock()) self->statusMayHaveChanged();
  });
  controller().playback().addStopAfterCurrentObserver([weak] {
    if (auto self = weak.lock()) self->statusMayHaveChanged();
  });
  statusMayHaveChanged();
  if (auto library = parts_.library.lock()) {
    library->addChangeObserver([weak](Library::Change) {
      if (auto self = weak.lock()) {
        self->libraryStatusMayHaveChanged();
        self->libraryChanged();
      }
    });
  }
  libraryStatusMayHaveChanged();
}

void ControlAPI::libraryStatusMayHaveChanged() {
  std::shared_ptr<LibraryHost> host = parts_.library.lock();
  std::shared_ptr<Library> library = host ? host->library() : nullptr;
  // Only a scan changes the status without the main thread at hand; every other state is answered
  // there, with what it changed last (the scan time is read back after a scan ends).
  if (!library || library->state().kind != Library::State::Kind::scanning) return board_->storeLibrary(std::nullopt);
  board_->storeLibrary(libraryStatus(*library));
}

ControlState ControlAPI::state() const {
  ControlState s = restingState();
  const double time = controller().source().currentTime();
  s.time = std::isfinite(time) ? time : 0;
  if (auto remaining = controller().sleepTimer().remaining()) s.sleepRemaining = std::floor(*remaining);
  return s;
}

ControlState ControlAPI::restingState() const {
  ControlState s;
  const Playback& playback = controller().playback();
  const AudioPlayer& player = playback.player();
  const ActiveSourceInterface& source = controller().source();
  if (auto current = playback.playlist().current()) s.currentItemID = current->id().uuidString();
  s.state = stateWord(source.state());
  const std::optional<TrackInfo>& track = source.track();
  if (track) {
    s.title = clippedTitle(track->displayTitle());
    if (track->artist()) s.artist = clippedTitle(*track->artist());
    if (track->album()) s.album = clippedTitle(*track->album());
    s.duration = std::isfinite(track->duration()) ? track->duration() : 0;
  }
  s.volume = static_cast<double>(player.volume());
  s.shuffle = playback.shuffle();
  s.repeatMode = repeatWord(playback.repeatMode());
  s.stopAfterCurrent = playback.stopAfterCurrent();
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
  ControlResponse response = co_await dispatch(std::move(request));
  // Before the reply leaves: a "status" asked after it sees what the action did, also a change
  // no observer reports.
  statusMayHaveChanged();
  co_return response;
}

// Runs only inside handle(), which keeps the object for the length of the request.
Task<ControlResponse> ControlAPI::dispatch(ControlRequest request) {
  std::optional<ControlAction> action = controlAction(request.action);
  if (!action) co_return ControlResponse::failure("Unknown action: " + request.action);
  try {
    co_return co_await (this->*actionRow(*action).handler)(*action, std::move(request));
  } catch (const std::exception& error) {
    // The actions fail only with their own texts; anything else is a fault worth a log line.
    logError("Control action {}: {}", rawValue(*action), error.what());
    co_return ControlResponse::failure(error.what());
  }
}

Task<ControlResponse> ControlAPI::reportStatus(ControlAction, ControlRequest) { co_return success(); }

Task<ControlResponse> ControlAPI::subscribe(ControlAction, ControlRequest) {
  if (!published_) published_ = state();
  co_return success();
}

Task<ControlResponse> ControlAPI::transport(ControlAction action, ControlRequest) {
  // The controller decides where the row's step goes.
  Task<bool> step = controller().transport(*actionRow(action).door);
  const bool played = co_await std::move(step);
  if (!played) co_return ControlResponse::failure("Playlist is empty");
  // A local start or resume that failed (a file, or no sound server) answers with its error.
  if (action == ControlAction::play) {
    if (const auto failed = controller().source().startFailure())
      co_return ControlResponse::failure(startFailureText(*failed));
  }
  co_return success();
}

Task<ControlResponse> ControlAPI::playbackSetting(ControlAction action, ControlRequest request) {
  Playback& playback = controller().playback();
  AudioPlayer& player = playback.player();
  switch (action) {
    case ControlAction::volume:
      if (!finite(request.value) || *request.value < 0 || *request.value > 1)
        co_return ControlResponse::failure("Volume must be between 0 and 1");
      player.setVolume(static_cast<float>(*request.value));
      break;
    case ControlAction::seek: {
      if (!finite(request.value)) co_return ControlResponse::failure("Seek requires a finite offset in seconds");
      if (controller().source().state() == PlaybackState::stopped)
        co_return ControlResponse::failure("No active track");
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
    const MediaScanner::Openable openable = MediaScanner::openable(*url);
    if (!openable.exists) return "No such file or folder: " + text;
    if (!openable.opens) return "Not audio, a playlist or a folder: " + text;
    urls.push_back(*url);
  }
  return urls;
}

namespace {

// The paths checked on a worker thread (a stat on a dead network mount must not freeze the
// windows), then opened or added on the main thread: the count added, or the failure text.
Task<std::variant<std::size_t, std::string>> openChecked(std::shared_ptr<PlayerController> controller,
                                                          ControlAction action, ControlRequest request,
                                                          std::function<void()> whileChecking) {
  std::optional<std::vector<std::string>> paths = std::move(request.paths);
  auto check = [paths = std::move(paths), whileChecking = std::move(whileChecking)] {
    if (whileChecking) whileChecking();
    return ControlAPI::mediaURLs(paths);
  };
  std::variant<std::vector<URL>, std::string> checked = co_await inBackground(std::move(check));
  if (auto* text = std::get_if<std::string>(&checked)) co_return *text;
  std::vector<URL> urls = std::get<std::vector<URL>>(std::move(checked));
  Playback& playback = controller->playback();
  if (action == ControlAction::open) {
    Task<std::size_t> replace = playback.replace(std::move(urls), true);
    co_return co_await std::move(replace);
  }
  if (request.mode && *request.mode != "end" && *request.mode != "next")
    co_return std::string("add mode must be end or next");
  Task<std::size_t> insert = playback.insert(std::move(urls), std::nullopt, request.mode == "next");
  co_return co_await std::move(insert);
}

}  // namespace

Task<ControlResponse> ControlAPI::openOrAdd(ControlAction action, ControlRequest request) {
  // The check and the open share the request's wait; past it the work goes on and the reply
  // carries no count.
  Task<std::variant<std::size_t, std::string>> work =
      openChecked(parts_.player, action, std::move(request), probes.whileCheckingPaths);
  std::optional<std::variant<std::size_t, std::string>> outcome = co_await result(std::move(work), kControlWaitSeconds);
  if (outcome) {
    if (auto* text = std::get_if<std::string>(&*outcome)) co_return ControlResponse::failure(*text);
    if (std::get<std::size_t>(*outcome) == 0) co_return ControlResponse::failure("No playable files found");
    // An open whose first file cannot be played says so, as the player's alert does.
    if (action == ControlAction::open) {
      if (const auto& failed = controller().playback().lastStartFailure())
        co_return ControlResponse::failure(startFailureText(*failed));
    }
  }
  ControlResponse reply = success();
  if (outcome) reply.added = static_cast<std::int64_t>(std::get<std::size_t>(*outcome));
  co_return reply;
}

}  // namespace ondrel
