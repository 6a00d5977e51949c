// The playlist-driven controller of local playback. It owns the playlist, decides which row plays,
// skips files that cannot be opened, follows the player's gapless hand-overs, applies
// stop-after-current and resume positions, carries every playlist edit (reporting undoable ones
// through onEdit) and fills in missing titles and durations in the background.
//
// Threads: every member runs on the main thread (MainQueue). Task-returning members suspend while
// they wait for the player or for background work; other operations, player events and the tasks
// this class starts may run in between. Off the main thread run only the expansion of added URLs
// (folder walks, playlist files), the missing-file check and the listing reads; they hand their
// results back to the main queue.
//
// Errors: no member throws except std::bad_alloc (and std::system_error when the system's random
// source fails while making row ids); files that cannot be played go to onError as the player
// produced the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Playback/ResumePositions.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "OndrelCore/Playlist/PlaylistEntry.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

enum class PlaybackEvent {
  playlistChanged,  // the items, their order or listing data, the play queue, shuffle or repeat changed
  currentChanged,   // the current item changed, or a track change made an item current again
};

class Playback : public std::enable_shared_from_this<Playback> {
 public:
  using Observer = std::function<void(PlaybackEvent)>;
  // A file that cannot be played: the player's error and the file.
  using ErrorHandler = std::function<void(std::exception_ptr, const URL&)>;
  // An undoable edit: its undo name ("Open", "Add", "Remove", ...) and the step that undoes it:
  // the queue and current row from before it, and what the edit changed in the rows (the rows it
  // took out and their places, the places of rows it moved or added, the order it put them in),
  // or for Open and Remove All the ids from before with the rows taken out.
  using EditHandler = std::function<void(const std::string&, Playlist::Contents)>;
  using ListingMap = std::unordered_map<URL, Playlist::Metadata>;
  using ListingReader = std::function<TrackInfo::Listing(const URL&)>;

  // The controller over the one player; the playlist's generator starts at `seed`. Registers one
  // observer on the player.
  static std::shared_ptr<Playback> make(std::shared_ptr<AudioPlayer> player, std::uint64_t seed);
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Observers are never removed; every event reaches all of them in registration order,
  // synchronously, from inside the operation that causes it.
  void addObserver(Observer observer);
  // Called after every change of stop-after-current, whoever makes it (a command, the control
  // API, the end of a track clearing it); no PlaybackEvent reports that setting.
  void addStopAfterCurrentObserver(std::function<void()> observer);

  AudioPlayer& player() const noexcept { return *player_; }
  const Playlist& playlist() const noexcept { return playlist_; }
  bool isChangingTrack() const noexcept { return trackChanges_ > 0; }
  // 1-based row of the current item; none without one.
  std::optional<std::size_t> currentNumber() const;
  // The row the automatic advance would play next; none with stop-after-current set, or when that
  // row is the current one.
  std::optional<PlaylistItem> upNext() const;

  ErrorHandler onError;
  EditHandler onEdit;
  // What the last start or resume reported to onError (the file and the error's text); none when
  // it played or is still under way. Main thread.
  struct StartFailure {
    URL url;
    std::string text;
  };
  const std::optional<StartFailure>& lastStartFailure() const noexcept { return lastStartFailure_; }
  // Set by the shell at start-up; while absent no position is recorded, forgotten or applied.
  std::shared_ptr<ResumePositions> resumePositions;
  // Reads one file's listing data; runs on a worker thread. Tests wrap it to watch the reads.
  ListingReader listingReader = &TrackInfo::readListing;

  // --- Settings (each setter re-prepares the gapless next file)
  bool shuffle() const noexcept { return playlist_.shuffle(); }
  void setShuffle(bool on);
  Playlist::RepeatMode repeatMode() const noexcept { return playlist_.repeatMode(); }
  void setRepeatMode(Playlist::RepeatMode mode);
  bool repeatAll() const noexcept { return playlist_.repeatAll(); }
  void setRepeatAll(bool on);
  bool stopAfterCurrent() const noexcept { return stopAfterCurrent_; }
  void setStopAfterCurrent(bool on);

  // --- Transport
  // Starts or resumes; false only when the playlist is empty.
  Task<bool> play();
  // Makes the row current and plays it; an index outside the rows does nothing.
  Task<void> play(std::ptrdiff_t itemAt);
  // Plays unless already playing; false only when the playlist is empty.
  Task<bool> resume();
  Task<void> togglePlayPause();
  void pause();
  void stop();
  void restart();
  Task<void> next();
  Task<void> previous();
  // Records where the current file stands (the shell calls it when it saves its settings).
  void rememberPosition();
  // Rebuilds the playlist at launch without playing: loads the current row and seeks to
  // `position`. A load failure is ignored.
  Task<void> restore(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> current, double position);

  // --- Editing (PlaybackEditing.cpp)
  // Expands the URLs (off the main thread) and replaces the list; returns the rows made (0: nothing
  // changed). With `play` the first row starts.
  Task<std::size_t> replace(std::vector<URL> urls, bool play);
  Task<std::size_t> replace(std::vector<PlaylistItem> items, bool play);
  // Inserts at `at` (none: at the end), optionally queueing the rows; returns the rows inserted.
  Task<std::size_t> insert(std::vector<URL> urls, std::optional<std::ptrdiff_t> at, bool queue);
  std::size_t insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> at, bool queue);
  void remove(const Playlist::IndexSet& indexes);
  void removeAll();
  void move(const Playlist::IndexSet& indexes, std::ptrdiff_t to);
  // Returns the offset applied (0: nothing moved, and nothing is sent).
  std::ptrdiff_t moveItems(const Playlist::IDSet& ids, std::ptrdiff_t by, bool undoable);
  // A long list's duplicates are found on a worker from a copy of the rows' locations (gathered
  // over a few main-queue steps) and removed in one step if no row was added, removed or moved
  // meanwhile (else they are searched again; at the third try on the main thread). A short list's
  // are removed at once. removeDuplicates() starts the task and returns; removingDuplicates() is
  // it, to await.
  void removeDuplicates();
  Task<void> removingDuplicates();
  // A long list's order is worked out on a worker from a copy of the compared texts (gathered over
  // a few main-queue steps) and applied in one step if no row was added, removed or moved
  // meanwhile (else it is worked out again; a list that keeps changing is sorted on the main thread
  // at the third try). A short one is sorted at once. sort() starts the task and returns;
  // sorting() is it, to await.
  void sort(Playlist::SortKey by);
  Task<void> sorting(Playlist::SortKey by);
  void reverse();
  void randomize();
  // Checks every row's file off the main thread and removes the rows whose file is gone.
  Task<void> removeMissingFiles();
  void enqueue(const std::vector<UUID>& ids);
  void dequeue(const Playlist::IDSet& ids);
  void toggleQueued(const Playlist::IDSet& ids);
  void clearQueue();
  // The undo and redo action: restores the snapshot without reporting a step. Returns the opposite
  // step: the contents from before the revert with the rows it took out of the list.
  Playlist::Contents revert(Playlist::Contents contents);

  // Reads the listing data of the URLs, all at once, off the main thread; failed reads give nothing.
  static Task<ListingMap> readListings(std::vector<URL> urls, ListingReader reader);
  // MediaScanner's expansion, off the main thread.
  static Task<std::vector<PlaylistEntry>> expand(std::vector<URL> urls);

 private:
  Playback(std::shared_ptr<AudioPlayer> player, std::uint64_t seed);
  void handlePlayerEvent(const PlayerEvent& event);
  void notify(PlaybackEvent event);
  // `automatic`: the start of the automatic advance, whose skips end at the end of the list with
  // repeat off instead of wrapping to the first row.
  Task<void> startCurrent(bool play, bool backward, bool automatic = false);
  Task<void> advance();
  Task<void> prepareNext();
  void followGaplessAdvance();
  // A row that the listing fill is to read, with a hint of where it stands.
  struct ListingRow {
    UUID id;
    std::size_t hint;  // SIZE_MAX: the row was removed
  };
  // The rows of `items`, to stand from index `lower` on, that have no duration. Any thread.
  static std::vector<ListingRow> rowsMissingListing(const std::vector<PlaylistItem>& items, std::size_t lower);
  // What a large insert works out on a worker beforehand: its shuffle order and the fill's rows.
  struct PreparedInsert {
    Playlist::ShufflePlan plan;
    std::vector<ListingRow> missing;
    std::unordered_map<URL, Playlist::Metadata> known;  // empty, with room for every missing row
  };
  // The insert with what was prepared for it (ignored when the shuffle plan no longer fits).
  std::size_t insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> at, bool queue,
                     PreparedInsert* prepared);
  void edited();
  // Starts prepareNext() (or advance()) as a new task on the main thread holding this controller.
  void startPrepareNext();
  void startAdvance();
  // One undoable edit of the playlist: snapshot, change, report when the contents differ, edited().
  bool unchangedSince(const Playlist::Contents& snapshot) const;
  template <typename Change>
  void undoableEdit(const char* name, Change&& change);
  // Reports the step unless it changes nothing, then edited().
  void report(const char* name, Playlist::Contents step);
  // A removal whose undo step holds the rows taken out and their places.
  void removeUndoably(const char* name, const Playlist::IndexSet& indexes);
  void removeDuplicatesNow();
  void sortNow(Playlist::SortKey by);
  struct ListingFill;
  // Starts a fill of every row without a duration, cancelling the running one.
  void loadMissingMetadata();
  // Adds the rows in `rows` without a duration to the running fill, or starts one for them alone;
  // `prepared`, when given, lists those rows already and has the fill's table of files reserved.
  void loadMissingMetadata(Playlist::IndexRange rows, PreparedInsert* prepared = nullptr);
  // Writes the results read so far into their rows, found by id.
  void writeListings(ListingFill& fill);
  static Task<void> listingLoop(std::weak_ptr<Playback> weak, std::shared_ptr<ListingFill> fill,
                                ListingReader reader);
  static Task<void> listingSteps(std::weak_ptr<Playback> weak, std::shared_ptr<ListingFill> fill,
                                 ListingReader reader);

  std::shared_ptr<AudioPlayer> player_;
  Playlist playlist_;
  int trackChanges_ = 0;
  std::optional<StartFailure> lastStartFailure_;
  // Records the failure of a start and tells onError.
  void failStart(std::exception_ptr error, const URL& url);
  std::vector<Observer> observers_;
  std::vector<std::function<void()>> stopAfterCurrentObservers_;
  // The running listing fill (the task itself holds the controller weakly); none once it ended.
  std::shared_ptr<ListingFill> metadataTask_;
  std::optional<UUID> preparedNextID_;
  // The order revision after the last step of a drag and the rows it moves (see moveItems).
  std::uint64_t dragRevision_ = 0;
  Playlist::IDSet dragIDs_;
  bool stopAfterCurrent_ = false;
};

}  // namespace ondrel
