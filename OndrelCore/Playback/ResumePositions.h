// Where listening stopped in long tracks (twenty minutes and more), so that playing such a track
// again continues there. One entry per file, at most 200, oldest first; the list is written through
// to the preferences under "resumePositions" (the bytes of a JSON array of {"path", "time"}) after
// every change.
//
// Main thread only, like the playback controller that owns it; no locking. Nothing throws except
// std::bad_alloc; writes block on the preferences store's file I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

class PreferencesStore;

class ResumePositions {
 public:
  struct Entry {
    // The file URL's path (a path that is not valid UTF-8: the percent-encoded file URL instead).
    // Compared in NFC: precomposed and decomposed accents are equal.
    std::string path;
    double time = 0;  // seconds from the start of the track
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr const char* preferencesKey = "resumePositions";
  static constexpr std::size_t capacity = 200;

  // Tracks shorter than this (seconds) are never recorded.
  double minimumDuration = 1200;
  // A position closer than this (seconds) to either end removes the track's entry instead.
  double margin = 30;

  // Reads the stored list. A missing key, a value that is not data, or bytes that are not a JSON
  // array of objects each with a text "path" and a numeric "time" give an empty list (one bad
  // element spoils the whole list). Reading never writes. `defaults` must outlive this object.
  explicit ResumePositions(PreferencesStore& defaults);
  ResumePositions(const ResumePositions&) = delete;
  ResumePositions& operator=(const ResumePositions&) = delete;

  // Records the track's position, or removes its entry when the position is within `margin` of
  // either end (or not a finite number); does nothing at all for a duration below
  // `minimumDuration` or not a number. Recording the time the newest entry already holds for the
  // track writes nothing.
  void record(const URL& track, double position, double duration);
  // The time of the newest entry for the track; none when it has none.
  std::optional<double> position(const URL& track) const;
  // Removes every entry of the track; writes only when one went.
  void forget(const URL& track);

  // Oldest first.
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  void save();

  PreferencesStore& defaults_;
  std::vector<Entry> entries_;
};

}  // namespace ondrel
