// What a plugin reports, and how starting it failed: the item and track records read from its event
// lines, the decoded event, and the start error. Plain values; thread-safe to copy and share.
// PluginClient names them Item, Track, Event and PluginError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Lyrics/Lyrics.h"

namespace ondrel {

// One entry of a plugin's browse or search listing.
struct PluginItem {
  enum class Kind { folder, list, track };
  // "folder", "list", "track"; none for any other text (case matters).
  static std::optional<Kind> kindFromRaw(std::string_view raw) noexcept;
  static std::string_view rawValue(Kind kind) noexcept;

  std::string id;
  std::string title;
  Kind kind = Kind::track;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::int64_t> number;
  std::optional<double> durationMs;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> year;
  std::optional<bool> liked;  // none: the plugin does not say

  friend bool operator==(const PluginItem&, const PluginItem&) = default;
};

// The track a plugin is playing.
struct PluginTrack {
  std::string id;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<double> durationMs;  // none for a live stream
  std::optional<std::string> art;    // address of the cover picture
  std::optional<std::int64_t> bitrate;
  std::optional<bool> liked;

  friend bool operator==(const PluginTrack&, const PluginTrack&) = default;
};

// One event line, decoded and checked. `kind` says which members carry the payload:
//   status   text (none clears)          track    track (none clears)
//   state    text (the word), positionMs position positionMs (always set)
//   error    text (always set)           items    id, items, error
//   results  query (always set), id, items, error
//   account  text (the name, none clears)
//   lyrics   id (always set), lyrics     liked    ids, liked, error
//   changed  ids                         hello    nothing
// Positions and durations stay in milliseconds; lyrics times are seconds. Members a kind does not
// use stay empty, so equality compares the payload only.
struct PluginEvent {
  enum class Kind { status, track, state, position, error, items, results, account, lyrics, liked, changed, hello };

  Kind kind = Kind::hello;
  std::optional<std::string> text;
  std::optional<PluginTrack> track;
  std::optional<double> positionMs;
  std::optional<std::string> id;
  std::optional<std::string> query;
  std::vector<PluginItem> items;
  std::optional<std::string> error;
  std::optional<Lyrics> lyrics;
  std::vector<std::string> ids;
  std::optional<bool> liked;

  friend bool operator==(const PluginEvent&, const PluginEvent&) = default;
};

// Starting a plugin failed: `pipe` with the system error number when a pipe could not be made,
// `spawn` with the spawn call's result. what() is the printed form, for example "pipe(24)".
class PluginError : public std::runtime_error {
 public:
  enum class Code { pipe, spawn };
  PluginError(Code code, int value);
  Code code() const noexcept { return code_; }
  int value() const noexcept { return value_; }
  friend bool operator==(const PluginError& a, const PluginError& b) noexcept {
    return a.code_ == b.code_ && a.value_ == b.value_;
  }

 private:
  Code code_;
  int value_;
};

}  // namespace ondrel
