#include "OndrelApp/Player/PlayerController.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

std::uint64_t randomSeed() {
  std::uint64_t seed = 0;
  randomBytes(&seed, sizeof seed);
  return seed;
}

// The local steps of the transport commands.
// (Each awaited task is a named local first: GCC 12 mishandles a temporary task awaited inside a
// condition.)
Task<bool> finished() { co_return true; }

Task<bool> finishing(Task<void> step) {
  co_await std::move(step);
  co_return true;
}

// A command started on its own: holds the controller until its step ends; a play that found
// nothing to play shows the open panel when `choose` is set.
Task<void> carryOut(std::shared_ptr<PlayerController> controller, Task<bool> step, bool choose) {
  const bool played = co_await std::move(step);
  if (!played && choose) controller->showOpenPanel();
}

Task<void> awaitIgnoringCount(Task<std::size_t> task) {
  const std::size_t count = co_await std::move(task);
  (void)count;
}

void start(Task<void> task) {
  startDetached(std::move(task), [](std::exception_ptr error) {
    logError("Player command failed: {}", errorText(error, "Unknown error"));
  });
}

}  // namespace

// One undo step: the playlist's contents from before an edit, under the edit's name. Undo and redo
// both swap the stored contents with the playlist's, so each run leaves the reverse step behind.
// QUndoStack::push runs redo() at once; the edit has already happened then, so that first run
// does nothing.
class PlayerController::UndoStep final : public QUndoCommand {
 public:
  UndoStep(std::weak_ptr<PlayerController> controller, const std::string& name, Playlist::Contents snapshot)
      : controller_(std::move(controller)), snapshot_(std::move(snapshot)) {
    setText(QString::fromStdString(name));
  }
  void undo() override { swap(); }
  void redo() override {
    if (std::exchange(pushed_, false)) return;
    swap();
  }

 private:
  void swap() {
    auto controller = controller_.lock();
    if (!controller) return;
    // The step keeps only what the other direction needs: what the revert changed in the rows
    // (the rows it took out, the places and orders that put them back) and the queue.
    snapshot_ = controller->playback().revert(std::move(snapshot_));
  }
  std::weak_ptr<PlayerController> controller_;
  Playlist::Contents snapshot_;
  bool pushed_ = true;
};

std::shared_ptr<PlayerController> PlayerController::make(std::shared_ptr<AudioPlayer> player,
                                                         std::shared_ptr<PanelChooser> panels,
                                                         std::shared_ptr<AlertPresenter> alerts,
                                                         std::shared_ptr<ActiveSourceInterface> source) {
  std::shared_ptr<PlayerController> controller(
      new PlayerController(std::move(player), std::move(panels), std::move(alerts), std::move(source)));
  controller->wire();
  return controller;
}

PlayerController::PlayerController(std::shared_ptr<AudioPlayer> player, std::shared_ptr<PanelChooser> panels,
                                   std::shared_ptr<AlertPresenter> alerts,
                                   std::shared_ptr<ActiveSourceInterface> source)
    : player_(player),
      playback_(Playback::make(player, randomSeed())),
      source_(std::move(source)),
      undo_(std::make_unique<QUndoStack>()),
      panels_(std::move(panels)),
      alerts_(std::move(alerts)) {
  // Qt takes a limit only while the stack is empty.
  undo_->setUndoLimit(undoLevels);
}

PlayerController::~PlayerController() = default;

void PlayerController::wire() {
  source_->setLocal(playback_);
  std::weak_ptr<PlayerController> weak = weak_from_this();
  source_->onPluginPlays = [weak](std::shared_ptr<PluginSourceInterface> plugin) {
    if (auto self = weak.lock()) {
      self->playback_->pause();
      self->source_->select(std::move(plugin));
    }
  };
  playback_->onError = [weak](std::exception_ptr error, const URL& url) {
    if (auto self = weak.lock()) self->present(error, url);
  };
  playback_->onEdit = [weak](const std::string& name, Playlist::Contents before) {
    if (auto self = weak.lock()) self->registerUndo(name, std::move(before));
  };
}

SleepTimer& PlayerController::sleepTimer() {
  if (!sleepTimer_) {
    std::weak_ptr<PlayerController> weak = weak_from_this();
    sleepTimer_ = SleepTimer::make(player_, sleepFadeLength, [weak] {
      if (auto self = weak.lock()) self->pause();
    });
  }
  return *sleepTimer_;
}

Task<bool> PlayerController::transport(Transport command) {
  if (std::shared_ptr<PluginSourceInterface> plugin = source_->active()) {
    using Command = PluginSourceInterface::Command;
    switch (command) {
      case Transport::play:
      case Transport::resume:
        plugin->play();
        break;
      case Transport::togglePlayPause:
        plugin->playPause();
        break;
      case Transport::pause:
        plugin->perform(Command::pause);
        break;
      case Transport::stop:
        plugin->perform(Command::stop);
        break;
      case Transport::next:
        plugin->perform(Command::next);
        break;
      case Transport::previous:
        plugin->perform(Command::previous);
        break;
      case Transport::restart:
        source_->seek(0);
        break;
    }
    return finished();
  }
  switch (command) {
    case Transport::play:
      return playback_->play();
    case Transport::resume:
      return playback_->resume();
    case Transport::togglePlayPause:
      return finishing(playback_->togglePlayPause());
    case Transport::pause:
      playback_->pause();
      break;
    case Transport::stop:
      playback_->stop();
      break;
    case Transport::next:
      return finishing(playback_->next());
    case Transport::previous:
      return finishing(playback_->previous());
    case Transport::restart:
      playback_->restart();
      break;
  }
  return finished();
}

void PlayerController::perform(Transport command) {
  start(carryOut(shared_from_this(), transport(command), command == Transport::play));
}

void PlayerController::play() { perform(Transport::play); }
void PlayerController::resume() { perform(Transport::resume); }
void PlayerController::pause() { perform(Transport::pause); }
void PlayerController::togglePlayPause() { perform(Transport::togglePlayPause); }
void PlayerController::stop() { perform(Transport::stop); }
void PlayerController::next() { perform(Transport::next); }
void PlayerController::previous() { perform(Transport::previous); }
void PlayerController::restart() { perform(Transport::restart); }

void PlayerController::skip(double seconds) {
  if (source_->state() == PlaybackState::stopped) return;
  const double target = std::max(0.0, source_->currentTime() + seconds);
  if (!source_->track()) return source_->seek(0);
  // A length of 0 means unknown (or a live stream): no upper limit then, else the skip would
  // jump back to the start.
  const double length = source_->duration();
  source_->seek(length > 0 ? std::min(length, target) : target);
}

std::vector<std::string> PlayerController::audioAndPlaylistExtensions() {
  std::vector<std::string> out(MediaScanner::audioExtensions.begin(), MediaScanner::audioExtensions.end());
  for (const std::string& e : playlistExtensions()) out.push_back(e);
  return out;
}

std::vector<std::string> PlayerController::playlistExtensions() { return {"m3u", "m3u8", "pls"}; }

void PlayerController::choose(const OpenPanelRequest& request,
                              std::function<void(PlayerController&, std::vector<URL>)> then) {
  std::weak_ptr<PlayerController> weak = weak_from_this();
  panels_->chooseToOpen(request, [weak, then = std::move(then)](std::vector<URL> urls) {
    if (auto self = weak.lock()) then(*self, std::move(urls));
  });
}

void PlayerController::open(std::vector<URL> urls) {
  start(awaitIgnoringCount(playback_->replace(std::move(urls), true)));
}

void PlayerController::showOpenPanel() {
  choose({.files = true, .folders = true, .extensions = audioAndPlaylistExtensions()},
         [](PlayerController& self, std::vector<URL> urls) { self.open(std::move(urls)); });
}

void PlayerController::addToPlaylist(bool folders, std::optional<std::ptrdiff_t> at) {
  choose({.files = !folders, .folders = folders, .extensions = audioAndPlaylistExtensions()},
         [at](PlayerController& self, std::vector<URL> urls) {
           start(awaitIgnoringCount(self.playback_->insert(std::move(urls), at, false)));
         });
}

void PlayerController::loadPlaylist() {
  choose({.files = true, .folders = false, .extensions = playlistExtensions()},
         [](PlayerController& self, std::vector<URL> urls) {
           start(awaitIgnoringCount(self.playback_->replace(std::move(urls), false)));
         });
}

void PlayerController::savePlaylist() {
  std::weak_ptr<PlayerController> weak = weak_from_this();
  panels_->chooseToSave({.proposedName = "Playlist.m3u8", .extensions = {"m3u8"}}, [weak](URL url) {
    if (auto self = weak.lock()) self->write(url);
  });
}

void PlayerController::write(const URL& url) {
  try {
    writeFileAtomically(url.path(), PlaylistFile::m3u(playback_->playlist().items()));
  } catch (const std::exception& e) {
    alerts_->alert("Can't save " + url.lastPathComponent(), e.what());
  }
}

void PlayerController::registerUndo(const std::string& name, Playlist::Contents snapshot) {
  undo_->push(new UndoStep(weak_from_this(), name, std::move(snapshot)));
}

void PlayerController::present(std::exception_ptr error, const URL& url) {
  // An output that cannot play is no fault of the file: the alert names the sound server.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const audio::AudioOutputError& output) {
    alerts_->alert("Can't play through the sound server", output.what());
    return;
  } catch (...) {
  }
  alerts_->alert("Can't play " + url.lastPathComponent(), errorText(error, "Unknown error"));
}

}  // namespace ondrel
