// The playlist value: ordered rows, the play queue, the current row, repeat and shuffle settings,
// the shuffle order and the seeded generator that draws it; and the rules that pick the next and
// previous row.
//
// Contract for every member: a plain value, read and changed on the main thread only (copies are
// independent snapshots, the generator's state included, so two copies draw the same numbers).
// Nothing here blocks, performs input or output, or throws (except std::bad_alloc).
//
// Invariants kept by every operation while callers add rows with unique ids:
//  1. row ids are unique; 2. the queue holds ids of rows, each at most once; 3. the shuffle order
//  holds every row id exactly once, whether shuffle is on or off; 4. the current id, when present,
//  is a row's; 5. the detached index is present only while there is no current id, and lies in
//  0 ... count; 6. the resume id, when present, is a row's; 7. the kept current index is the index
//  of the current row (none without one), kept by every operation that moves rows or changes the
//  current row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OndrelCore/Playlist/PlaylistItem.h"
#include "OndrelCore/Playlist/SeededGenerator.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

class Playlist {
 public:
  enum class RepeatMode : int { off = 0, all = 1, one = 2 };
  // The menus list the modes in this order.
  static constexpr RepeatMode allRepeatModes[] = {RepeatMode::off, RepeatMode::all, RepeatMode::one};
  // Stored as its raw integer; any value but 0, 1 and 2 gives no mode.
  static std::optional<RepeatMode> repeatModeFromRawValue(int rawValue) noexcept;
  static int rawValue(RepeatMode mode) noexcept { return static_cast<int>(mode); }

  enum class SortKey { title, fileName, path };

  // The undo snapshot: what a revert needs to bring the rows, the queue and the current row back.
  // In its full form (`contents()`, `outline()`) it holds every row's id in order and the rows a
  // revert may have to bring back: `contents()` carries every row; an edit's undo step carries only
  // the rows the edit took out of the list (`outline()` plus what remove, replace and revert
  // return). An edit's step may instead hold only what that edit changed (the other forms), which
  // describe the list as it stands when the step is undone: undo and redo run in the order of the
  // history, so every other row is then still in the list, in its place.
  struct Contents {
    enum class Form : std::uint8_t {
      ids,          // `ids`: every row's id, in order
      splice,       // the rows at `drops` leave and `rows` come back at `places`
      permutation,  // the rows go to the places `order` gives
      reversal,     // the rows in the opposite order
    };
    Form form = Form::ids;
    std::vector<UUID> ids;
    std::vector<PlaylistItem> rows;
    std::vector<UUID> queue;
    std::optional<UUID> current;
    // The other forms: the rows of the list they apply to, and where `current` then stands.
    std::size_t count = 0;
    std::optional<std::size_t> currentAt;
    // splice: the list's rows that leave (ascending) with their ids, and the ascending places in
    // the restored list of the rows that come back: `rows` in order, or with `relocate` the rows
    // that left, in their order (a move of rows within the list).
    std::vector<std::uint32_t> drops;
    std::vector<UUID> dropIDs;
    std::vector<std::uint32_t> places;
    bool relocate = false;
    // permutation: order[k] is the row that goes to place k.
    std::vector<std::uint32_t> order;

    // Equal queues and equal row ids in order (full forms); titles, durations and `current` are
    // not compared.
    bool matches(const Contents& other) const;
  };

  struct TotalDuration {
    double seconds = 0;
    bool complete = true;  // every row has a duration
  };

  struct Metadata {
    std::string title;
    double duration = 0;
  };

  // Half-open range of indexes.
  struct IndexRange {
    std::size_t lower = 0;
    std::size_t upper = 0;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
  };

  using IndexSet = std::set<std::size_t>;
  using IDSet = std::unordered_set<UUID>;

  // An empty playlist whose generator starts at `seed` itself (unmixed).
  explicit Playlist(std::uint64_t seed);

  // --- Reading
  const std::vector<PlaylistItem>& items() const noexcept { return items_; }
  const std::vector<UUID>& queue() const noexcept { return queue_; }
  RepeatMode repeatMode() const noexcept { return repeatMode_; }
  bool shuffle() const noexcept { return shuffle_; }
  bool repeatAll() const noexcept { return repeatMode_ == RepeatMode::all; }
  bool isEmpty() const noexcept { return items_.empty(); }
  // The row whose id is the current id (a copy); none without one.
  std::optional<PlaylistItem> current() const;
  // The current row's index, kept by the edits: O(1).
  std::optional<std::size_t> currentIndex() const noexcept { return currentIndex_; }
  // Changes whenever rows are added, removed or put in another order (not when only their listing
  // data changes), so that a result worked out for the rows as they stood is still good while it
  // is unchanged. Copies carry it along.
  std::uint64_t orderRevision() const noexcept { return orderRevision_; }
  // Changes whenever a row's title or duration is written.
  std::uint64_t listingRevision() const noexcept { return listingRevision_; }
  // The snapshot with a copy of every row.
  Contents contents() const;
  // The snapshot without rows: ids, queue and current id.
  Contents outline() const;
  TotalDuration totalDuration() const;
  // First row with the id.
  std::optional<std::size_t> index(const UUID& id) const;
  // 1-based position in the queue; none when not queued.
  std::optional<std::size_t> queuePosition(const UUID& id) const;
  // Sum of the durations of the rows with these ids (absent durations count 0).
  double duration(const IDSet& ids) const;

  // --- Settings
  // A change of value (either way) rebuilds the shuffle order with the current row first; an
  // unchanged value draws nothing.
  void setShuffle(bool on);
  void setRepeatMode(RepeatMode mode) noexcept { repeatMode_ = mode; }
  // true sets `all`; false sets `off`, also from `one`.
  void setRepeatAll(bool on) noexcept { repeatMode_ = on ? RepeatMode::all : RepeatMode::off; }

  // --- Edits
  // All rows replaced; the first becomes current and heads the new shuffle order; queue emptied.
  // Returns the rows replaced.
  std::vector<PlaylistItem> replace(std::vector<PlaylistItem> items);
  void removeAll() { replace({}); }
  // The shuffle order after a batch of new rows, drawn ahead of the insert (a large batch costs
  // passes over the whole order, which need not hold up the main thread). It is a pure function of
  // the generator's state, the order as it stood, the lowest place open to new rows and the new
  // ids; an insert that finds the playlist as the plan assumed takes the plan's order and
  // generator instead of drawing, with the same result.
  struct ShufflePlan {
    SeededGenerator generator;  // as before the draws; after draw(), as after them
    std::uint64_t stateBefore = 0;
    std::size_t lowest = 0;
    std::vector<UUID> before;  // the order as it stood
    std::vector<UUID> ids;     // the new rows' ids in row order (filled in by the caller)
    std::vector<UUID> order;   // after draw(): the new order
    bool drawn = false;
  };
  // The plan's inputs as the playlist stands now, but for `ids` (main thread; copies the order).
  ShufflePlan shufflePlan() const;
  // Draws the plan's order. Touches the plan alone: any thread; never blocks.
  static void draw(ShufflePlan& plan);
  // Whether inserting the plan's ids now would give its order (main thread).
  bool fits(const ShufflePlan& plan) const;

  // Inserts at the index clamped into 0 ... count (none: at the end). New ids are placed in the
  // shuffle order after the current row's place. Returns where the rows now stand. A drawn `plan`
  // for these rows' ids that fits gives up its order to the playlist; one that does not is ignored.
  IndexRange insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> index = std::nullopt,
                    ShufflePlan* plan = nullptr);
  // Removes the rows at these indexes (indexes outside the list are ignored); returns them in
  // their order.
  std::vector<PlaylistItem> remove(const IndexSet& indexes);
  // Moves the rows at these indexes, in their order, to `destination` counted before the move
  // (indexes outside the list are ignored).
  void move(const IndexSet& indexes, std::ptrdiff_t destination);
  // Moves the rows with these ids as one block by `offset`, stopping at either end; returns the
  // offset applied.
  // `from`, when given, receives the block's indexes before the move (ascending).
  std::ptrdiff_t moveItems(const IDSet& ids, std::ptrdiff_t offset, std::vector<std::size_t>* from = nullptr);
  // Removes every row whose standardized file location appeared on an earlier row; returns them.
  std::vector<PlaylistItem> removeDuplicates();
  // The same search in two steps, so that it can run on a worker: the rows' locations (main
  // thread; a long list's can be gathered over several steps, rows [lower, upper) at a time) and
  // the indexes of the rows removeDuplicates() removes (a pure function of them; any thread).
  void appendLocations(std::size_t lower, std::size_t upper, std::vector<URL>& urls) const;
  static IndexSet duplicateIndexes(const std::vector<URL>& urls);
  // The same over the whole list at once.
  IndexSet duplicateIndexes() const;
  // Stable sort by the people-facing ordering of the key.
  void sort(SortKey key);
  // The sort in three steps, so that the collation can run on a worker: the texts compared (each
  // row's key text, in row order, in one block; main thread), the order they give (a pure
  // function; any thread) and the order applied (main thread).
  struct SortTexts {
    std::string arena;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // each row's text: offset, length
    friend bool operator==(const SortTexts&, const SortTexts&) = default;
  };
  SortTexts sortTexts(SortKey key) const;
  // The same for the rows [lower, upper) only, appended to `texts` (main thread): a long list's
  // texts can be gathered over several main-queue steps.
  void appendSortTexts(SortKey key, std::size_t lower, std::size_t upper, SortTexts& texts) const;
  // order[k] is the row that goes to place k.
  static std::vector<std::size_t> sortOrder(const SortTexts& texts);
  // An order (a permutation of fewer than 2^31 rows) becomes the order that undoes it, in place.
  static void invert(std::vector<std::uint32_t>& order);
  // Places the rows by such an order (a permutation of 0 ... count - 1; anything else does nothing).
  void reorder(const std::vector<std::size_t>& order);
  void reverse();
  // Shuffles the rows themselves with the generator; returns the order applied (as reorder's).
  std::vector<std::uint32_t> randomize();

  // --- Play queue
  void enqueue(const std::vector<UUID>& ids);
  void dequeue(const IDSet& ids);
  void toggleQueued(const IDSet& ids);
  void clearQueue() noexcept { queue_.clear(); }

  // --- Current row
  // The row at the index becomes current (none for an absent or invalid index).
  void setCurrent(std::optional<std::ptrdiff_t> index);

  // --- Listing data
  // Applies title and duration to every row of the file when any of them differs; true if so.
  bool updateMetadata(const URL& url, const std::string& title, double duration);
  void updateMetadata(const std::unordered_map<URL, Metadata>& metadata);
  // Sets the title and duration of the row at the index (an index outside the rows does nothing).
  void setMetadata(std::size_t index, const Metadata& metadata);

  // --- Undo
  // Restores a snapshot, keeping titles read since, entries queued since and, where it can, the
  // row now playing (`playing`: the file now playing). Each of the snapshot's ids takes the row
  // with that id from the list, else from the snapshot's rows; an id found in neither is left
  // out. Returns the rows of the list that the snapshot does not hold, in their order.
  std::vector<PlaylistItem> revert(Contents snapshot, const std::optional<URL>& playing);
  // The same for a step of any form; returns the opposite step, in the same form (the redo of an
  // undo, the undo of a redo).
  Contents revertStep(Contents step, const std::optional<URL>& playing);

  // --- Advance
  // The next row becomes current and is returned: the queue first, then repeat one (automatic
  // advance only), then the shuffle or list order. None when nothing plays next.
  std::optional<PlaylistItem> moveToNext(bool autoAdvance);
  // What moveToNext would return, changing nothing and drawing nothing. At the end of a shuffle
  // pass it gives none even where moveToNext would start a new pass.
  std::optional<PlaylistItem> peekNext(bool autoAdvance) const;
  // The previous row becomes current and is returned; wraps from the first row to the last.
  std::optional<PlaylistItem> moveToPrevious();

 private:
  friend struct PlaylistTestAccess;  // the tests read the private fields to check the invariants

  void reshuffle(const std::optional<UUID>& avoidingFirst);
  void placeInShuffleOrder(const std::vector<UUID>& ids);
  bool takeShufflePlan(ShufflePlan* plan, std::size_t n);
  static std::vector<UUID> placed(SeededGenerator& generator, std::size_t lowest, const std::vector<UUID>& before,
                                  const std::vector<UUID>& ids);
  std::size_t lowestNewShufflePlace() const;
  template <typename Index>
  void applyPermutation(const std::vector<Index>& order);
  // Takes the rows at `drops` (ascending) out and puts `incoming` at `places` (ascending places of
  // the resulting list), in place; only rows from the first place that changes on move (up to the
  // last such place when as many rows come as go). With `relocate` the rows taken out are the
  // ones put back. Returns the rows taken out (none with `relocate`).
  std::vector<PlaylistItem> splice(const std::vector<std::uint32_t>& drops, const std::vector<std::uint32_t>& places,
                                   std::vector<PlaylistItem> incoming, bool relocate);
  // What every revert does once the rows stand: the queue, the current row, the resume row and
  // the shuffle order.
  struct RevertState;
  template <typename NewIndex, typename IsNew>
  void finishRevert(const RevertState& state, NewIndex&& newIndex, IsNew&& isNew);
  // The current row's index found by a search (for operations that look at every row anyway).
  void locateCurrent();
  void rowsReordered() noexcept { ++orderRevision_; }
  std::optional<PlaylistItem> select(const UUID& id);
  std::optional<std::size_t> shufflePosition(const UUID& id) const;
  std::optional<UUID> anchor() const { return resumeID_ ? resumeID_ : currentID_; }
  std::optional<std::size_t> indexOfAnchor(const UUID& id) const;
  bool stopsAtEnd(bool autoAdvance) const noexcept { return autoAdvance && repeatMode_ != RepeatMode::all; }

  std::vector<PlaylistItem> items_;
  RepeatMode repeatMode_ = RepeatMode::off;
  bool shuffle_ = false;
  std::vector<UUID> queue_;
  std::optional<UUID> currentID_;
  // The row after which the regular order resumes once the queue is used up.
  std::optional<UUID> resumeID_;
  // A queue episode is under way (it ends wherever resumeID_ is cleared); one that began without a
  // current row records no resume row, not even with its later entries.
  bool inQueueEpisode_ = false;
  // While the current row is removed: where the regular order resumes (may equal the count).
  std::optional<std::size_t> detachedIndex_;
  std::vector<UUID> shuffleOrder_;
  SeededGenerator generator_;
  // The current row's index (invariant 7).
  std::optional<std::size_t> currentIndex_;
  std::uint64_t orderRevision_ = 0;
  std::uint64_t listingRevision_ = 0;
};

}  // namespace ondrel
