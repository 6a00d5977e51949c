// The reading of one plugin event line: keys converted from snake_case, the raw record with its
// strict types, the lenient item list, tracks and lyrics lines, and the mapping of a raw record to
// the event its owner sees. Pure functions over the line's bytes; thread-safe; never throw (an
// unreadable line gives none). Only the JSON reader and the shared lyrics type are used, so a
// plugin program or a fuzz target can build this file on its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Plugins/PluginRecords.h"

namespace ondrel::plugin {

// Protocol constants.
inline constexpr std::int64_t kProtocolVersion = 1;
inline constexpr double kDefaultSampleRate = 44100;
inline constexpr std::int64_t kDefaultChannels = 2;
inline constexpr double kMinSampleRate = 8000;
inline constexpr double kMaxSampleRate = 192000;

// "sample_rate", "SAMPLE_RATE" and "sampleRate" all give "sampleRate"; a key without an underscore
// is unchanged; leading and trailing underscores stay.
std::string convertKey(std::string_view key);

// The first decoding of an event line. Every member but `event` is optional (missing and null
// both give none); a present key of the wrong JSON type makes the whole line unreadable.
struct RawEvent {
  struct LyricLine {
    std::optional<double> timeMs;
    std::string text;
  };

  std::string event;
  std::optional<std::int64_t> protocol;
  std::optional<double> sampleRate;
  std::optional<std::int64_t> channels;
  std::optional<std::vector<std::string>> features;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<std::string> text;
  std::optional<PluginTrack> track;
  std::optional<std::string> state;
  std::optional<double> positionMs;
  std::optional<std::string> message;
  std::optional<std::string> id;
  std::optional<std::string> query;
  // Each element read leniently: an element that does not decode as an item is none.
  std::optional<std::vector<std::optional<PluginItem>>> items;
  std::optional<std::string> error;
  std::optional<std::string> name;
  std::optional<std::vector<LyricLine>> lines;
  std::optional<bool> liked;
  std::optional<std::vector<std::string>> ids;
};

// The line (without its line feed) as a raw event; none when it is not a JSON object with an
// "event" text or a known key has the wrong type.
std::optional<RawEvent> decodeRawEvent(std::string_view line) noexcept;

// The event a raw record stands for, except the hello, whose handshake is the client's (a "hello"
// record gives Kind::hello with no payload). None for an unknown event word or a missing required
// key.
std::optional<PluginEvent> eventFromRaw(const RawEvent& raw);

// The lyrics of a "lyrics" event: times in seconds, stably sorted when every line has one, else
// no times in the event's order; none when there are no lines.
std::optional<Lyrics> lyricsFromLines(const std::vector<RawEvent::LyricLine>& lines);

// The hello's checks. `failure` is the text of the error event ("<name> needs another version of
// Ondrel", "<name> sends sound Ondrel can't play"), none when the hello is accepted with
// `sampleRate` and `channels` (defaults filled in).
struct HelloCheck {
  std::optional<std::string> failure;
  double sampleRate = kDefaultSampleRate;
  int channels = static_cast<int>(kDefaultChannels);
};
HelloCheck checkHello(const RawEvent& raw, std::string_view pluginName);

}  // namespace ondrel::plugin
