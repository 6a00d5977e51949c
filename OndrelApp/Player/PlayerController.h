// The one object through which the user interface drives playback: every transport command goes
// either to the plugin source that plays (the active source's plugin) or to the playlist-driven
// Playback, and nowhere else. It also owns the file and playlist panels, the undo stack of playlist edits (50
// levels), the sleep timer and the alert through which playback failures reach the user.
//
// Threads: main thread only. Commands return at once; the asynchronous ones start a task on the
// main queue that holds the controller until it ends. Panel, alert, undo and source callbacks
// hold it weakly.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Player/Presenters.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Playback/SleepTimer.h"
#include "OndrelCore/Playlist/Playlist.h"

class QUndoStack;

namespace ondrel {

class PlayerController : public std::enable_shared_from_this<PlayerController> {
 public:
  static constexpr int undoLevels = 50;
  static constexpr double sleepFadeLength = 10;

  // Creates the undo stack, Playback seeded from 8 bytes of the system's random source, hands that
  // Playback to the source as its local side, and wires the source's onPluginPlays and Playback's
  // onError and onEdit. The source (not null) comes with its plugins from the caller: the
  // application's root makes it over the plugins it found. Starts no plugin.
  static std::shared_ptr<PlayerController> make(std::shared_ptr<AudioPlayer> player,
                                                 std::shared_ptr<PanelChooser> panels,
                                                 std::shared_ptr<AlertPresenter> alerts,
                                                 std::shared_ptr<ActiveSourceInterface> source);
  ~PlayerController();
  PlayerController(const PlayerController&) = delete;
  PlayerController& operator=(const PlayerController&) = delete;

  Playback& playback() const noexcept { return *playback_; }
  ActiveSourceInterface& source() const noexcept { return *source_; }
  QUndoStack& undoStack() const noexcept { return *undo_; }
  // Made on first use: fades over 10 s and pauses through pause() below.
  SleepTimer& sleepTimer();

  // --- Transport: the one router of these commands, to the active plugin source, else to the
  // playlist-driven Playback. A plugin gets play and play-pause as they are and the other
  // commands only while its process runs; restart seeks the active source to 0 (locally only
  // while a track is loaded).
  enum class Transport { play, resume, pause, togglePlayPause, stop, next, previous, restart };
  // What can happen at once happens before this returns; the task carries the rest of the local
  // step and gives false when play found nothing to play. The caller awaits or starts it.
  Task<bool> transport(Transport command);
  // The same, started on their own.
  void play();             // local: when nothing can play, the open panel
  void resume();           // local: plays unless already playing; never a panel
  void pause();
  void togglePlayPause();
  void stop();
  void next();
  void previous();
  void restart();
  // Seeks by `seconds` from the current time, not below 0, and not past the track's end when its
  // length is known (above 0). Nothing while stopped; a source without a track seeks to 0.
  void skip(double seconds);

  // --- Files and playlists
  void open(std::vector<URL> urls);  // replaces the playlist and plays
  void showOpenPanel();
  // Inserts at `at` (none: the end) without queueing; a panel of folders or of files.
  void addToPlaylist(bool folders, std::optional<std::ptrdiff_t> at);
  void loadPlaylist();  // replaces the playlist without playing
  void savePlaylist();  // the playlist as extended M3U, written atomically

  // The jump-to-file command of the transport keys; set by the application.
  std::function<void()> onJumpToFile;

  // The panels' filters: audio files and playlists; playlists.
  static std::vector<std::string> audioAndPlaylistExtensions();
  static std::vector<std::string> playlistExtensions();

 private:
  class UndoStep;
  PlayerController(std::shared_ptr<AudioPlayer> player, std::shared_ptr<PanelChooser> panels,
                   std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<ActiveSourceInterface> source);
  void wire();
  void perform(Transport command);
  void choose(const OpenPanelRequest& request, std::function<void(PlayerController&, std::vector<URL>)> then);
  void registerUndo(const std::string& name, Playlist::Contents snapshot);
  void present(std::exception_ptr error, const URL& url);
  void write(const URL& url);

  std::shared_ptr<AudioPlayer> player_;
  std::shared_ptr<Playback> playback_;
  std::shared_ptr<ActiveSourceInterface> source_;
  std::shared_ptr<SleepTimer> sleepTimer_;
  std::unique_ptr<QUndoStack> undo_;
  std::shared_ptr<PanelChooser> panels_;
  std::shared_ptr<AlertPresenter> alerts_;
};

}  // namespace ondrel
