// The lyrics of the track that plays now, as one observable state for the lyrics window and the
// visualizer's lyrics overlay. It follows the active source: a local file's lyrics are loaded in
// the background (the side-car LRC file, else the lyrics in its tags); a plugin track's are the
// ones its plugin reported. Timing shifts are published at once; a local file's new total is
// written into its LRC file 0.6 s after the last step, a plugin track's is kept in memory (one
// track at a time).
//
// Every load takes a token; a result whose token is no longer the newest is dropped. Publishing an
// equal state calls no observer.
//
// Main thread only. Loading and saving run in the main queue's background work and come back by
// posting; a load keeps the object alive until its result is back. Never throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OndrelCore/Lyrics/Lyrics.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class ActiveSource;

class TrackLyrics final : public std::enable_shared_from_this<TrackLyrics> {
 public:
  struct State {
    enum class Kind { idle, loading, missing, loaded };
    Kind kind = Kind::idle;

    static State idle() { return {}; }
    static State loading() { return State(Kind::loading, nullptr); }
    static State missing() { return State(Kind::missing, nullptr); }
    static State loaded(Lyrics lyrics) {
      return State(Kind::loaded, std::make_shared<const Lyrics>(std::move(lyrics)));
    }
    bool isLoaded() const noexcept { return kind == Kind::loaded; }
    // Loaded lyrics with times.
    bool isSynced() const noexcept { return isLoaded() && lyrics().isSynced(); }
    // The loaded lyrics; no lines for the other kinds. Every copy of a state shares one value, so
    // handing a state on to the views copies no line, however long the lyrics are.
    const Lyrics& lyrics() const noexcept { return lyrics_ ? *lyrics_ : none(); }
    const std::shared_ptr<const Lyrics>& sharedLyrics() const noexcept { return lyrics_; }
    friend bool operator==(const State& a, const State& b) {
      return a.kind == b.kind && (a.kind != Kind::loaded || a.lyrics_ == b.lyrics_ || a.lyrics() == b.lyrics());
    }

    State() = default;

   private:
    State(Kind k, std::shared_ptr<const Lyrics> lyrics) : kind(k), lyrics_(std::move(lyrics)) {}
    static const Lyrics& none() noexcept;
    std::shared_ptr<const Lyrics> lyrics_;  // only for loaded
  };

  struct Seams {
    // Finds a local track's lyrics and calls `done` with them on the main thread, later. None:
    // Lyrics::load in the main queue's background work.
    using Loaded = std::function<void(std::optional<Lyrics>)>;
    std::function<void(const URL&, Loaded done)> load;
    // Writing a total shift into a track's side-car file (background work; throws on failure).
    // None: Lyrics::saveShift.
    std::function<void(double, const URL&)> saveShift;
  };

  // Registers with the source's events (reload on trackChanged) and sets the onLyrics of every
  // plugin source it has now; loads nothing. The source must outlive this object.
  static std::shared_ptr<TrackLyrics> make(ActiveSource& source, Seams seams = {});
  TrackLyrics(const TrackLyrics&) = delete;
  TrackLyrics& operator=(const TrackLyrics&) = delete;

  const State& state() const noexcept { return state_; }
  // Called in registration order after every change of state; never removed.
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  // Works out the state for the current track.
  void reload();
  // Moves the shown synced lyrics by `seconds` (positive: later) and keeps the new timing.
  // `failed` runs once on the main thread when writing it into the LRC file fails. Lyrics of
  // up to movedAtOnceLines lines are published moved at once; longer ones once the background
  // work has moved them (copying every line would hold the main thread for longer than a frame).
  void shift(double seconds, std::function<void()> failed);
  static constexpr std::size_t movedAtOnceLines = 4096;

 private:
  TrackLyrics(ActiveSource& source, Seams seams);
  void wire();
  void publish(State state);
  // Drops a state that is no longer shown; the last hold on long lyrics goes to the background work.
  void release(State state);
  void reloadPlugin(const URL& track);

  ActiveSource& source_;
  Seams seams_;
  State state_;
  std::vector<std::function<void()>> observers_;
  std::int64_t token_ = 0;
  std::optional<URL> trackURL_;
  ScopedTimer saveTask_;
  std::optional<std::pair<URL, double>> pluginShift_;
  std::optional<double> pendingShift_;  // the total of the newest step still being moved
  std::int64_t shiftStep_ = 0;          // counts the steps moved in the background
};

}  // namespace ondrel
