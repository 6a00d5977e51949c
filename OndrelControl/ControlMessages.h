// Control replies, player state, events and their payload records. Plain values; copy them
// freely between threads.
//
// Members are written in declaration order, except ControlResponse (see there); optional members
// only when present, never as null. Reading takes members in any order; required members must be
// present, not null and of their JSON type; null optional members read as absent; unknown keys
// are ignored; a failure anywhere fails the whole message. ControlResponse and ControlEvent check
// "version" first ("Unsupported control version"). Writing fails (ControlCodingError) when any
// floating-point field holds a non-finite number; nothing of the message is produced then.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OndrelControl/ControlCoding.h"
#include "OndrelControl/ControlLibrary.h"

namespace ondrel {

struct ControlState {
  // The current entry's UUID, upper-case 8-4-4-4-12 text; absent without a current entry.
  std::optional<std::string> currentItemID;
  std::string state;  // "playing", "paused" or "stopped"
  std::string title;  // empty when no track is loaded
  std::optional<std::string> artist;
  std::optional<std::string> album;
  double time = 0;
  double duration = 0;
  double volume = 0;
  bool shuffle = false;
  std::string repeatMode;  // "off", "all" or "one"
  std::optional<bool> stopAfterCurrent;
  std::optional<double> sleepRemaining;
  std::optional<std::string> artwork;
  std::optional<std::int64_t> playlistRevision;
};

struct ControlPlaylistItem {
  std::string id;  // the entry's UUID, upper-case text
  std::string title;
  std::optional<double> duration;
  bool isCurrent = false;
  std::optional<std::int64_t> queuePosition;  // counted from 1
};

struct ControlPlaylist {
  std::vector<ControlPlaylistItem> items;
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::optional<std::int64_t> current;
};

struct ControlEqualizer {
  bool enabled = false;
  double preamp = 0;
  std::vector<double> bands;
  std::vector<std::string> presets;
  std::optional<std::string> preset;

  // Centre frequencies of the ten bands in Hz, lowest first.
  static constexpr std::array<double, 10> frequencies = {60,   170,  310,   600,   1000,
                                                         3000, 6000, 12000, 14000, 16000};
  // The closed range of gains in dB.
  struct GainRange {
    double lowerBound;
    double upperBound;
    constexpr bool contains(double gain) const { return gain >= lowerBound && gain <= upperBound; }
  };
  static constexpr GainRange gainRange{-12, 12};
};

struct ControlSkins {
  std::string current;
  std::vector<std::string> available;
};

struct ControlLumora {
  bool visible = false;
  bool fullScreen = false;
  std::optional<std::string> preset;
  bool autoChange = false;
  bool keepsDisplayAwake = false;
  std::vector<std::string> presets;
};

// The one reply to every request. Declared in this order; written in the member order
// "version", "ok", "error", "state", "playlist", "lumora", "added", "equalizer", "skins", "library".
struct ControlResponse {
  std::int64_t version = 1;
  std::optional<ControlPlaylist> playlist;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<ControlState> state;
  std::optional<ControlLumora> lumora;
  std::optional<std::int64_t> added;
  std::optional<ControlEqualizer> equalizer;
  std::optional<ControlSkins> skins;
  std::optional<ControlLibrary> library;

  // A failure reply: version 1, ok false, the text, nothing else.
  static ControlResponse failure(std::string text) {
    ControlResponse r;
    r.error = std::move(text);
    return r;
  }
};

// One line to every subscriber when the player changes.
struct ControlEvent {
  std::int64_t version = 1;
  std::vector<std::string> changes;
  ControlState state;
  std::optional<ControlLibraryStatus> library;
};

}  // namespace ondrel
