/*
 * Turns one line of plugin output into a typed event in two stages. decodeRawEvent parses the
 * JSON, wraps each object in a Members view and fills a RawEvent through small typed readers;
 * these signal a bad value by throwing Unreadable, which stops at decodeRawEvent, or at
 * lenientItems for a single list element. eventFromRaw then looks at the event word and copies
 * over just the fields that word uses, refusing the event if a key it depends on is missing.
 * checkHello judges the handshake fields of the same raw record separately, because the mapped
 * hello event carries none of them.
 */
#include "OndrelCore/Plugins/PluginEventLine.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace ondrel::plugin {

namespace {

using Json = nlohmann::ordered_json;

// A present key with a value of the wrong type.
struct Unreadable {};

// An object's members by converted key. When two keys convert to the same field, the later one in
// the line wins.
class Members {
 public:
  // Stores pointers into `object`, so the JSON value must outlive this view. The "later one wins"
  // rule needs ordered_json: plain json iterates by sorted key, so "sample_rate" would beat
  // "sampleRate" wherever each stood in the line.
  explicit Members(const Json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) byKey_[convertKey(it.key())] = &it.value();
  }
  // The value, or nullptr when the key is missing or null.
  const Json* find(const std::string& key) const {
    // Null is tested after duplicates are merged, so a later null hides an earlier value:
    // "sample_rate": 48000 followed by "sampleRate": null reads as missing.
    auto it = byKey_.find(key);
    if (it == byKey_.end() || it->second->is_null()) return nullptr;
    return it->second;
  }

 private:
  std::map<std::string, const Json*> byKey_;
};

std::string text(const Json& value) {
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

// Accepts integers as well as fractions, so 44100 and 44100.0 read the same.
double number(const Json& value) {
  if (!value.is_number()) throw Unreadable{};
  return value.get<double>();
}

// Integral numbers only: 2 and 2.0 read as 2; 2.5 and numbers beyond 64 bits are refused.
std::int64_t integer(const Json& value) {
  // is_number_integer() is also true for unsigned values, and the parser stores non-negative
  // integers as unsigned. This branch therefore takes the negative ones and leaves the rest to the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) throw Unreadable{};
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    // The upper bound is strict because 2^63 is exact as a double but one more than INT64_MAX,
    // while -2^63 itself fits. The range must be tested before the cast, since converting an
    // out-of-range double is undefined behaviour.
    if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
      return static_cast<std::int64_t>(v);
  }
  throw Unreadable{};
}

bool boolean(const Json& value) {
  if (!value.is_boolean()) throw Unreadable{};
  return value.get<bool>();
}

// Strict, unlike lenientItems: one element that is not a string refuses the whole list.
std::vector<std::string> texts(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(text(element));
  return out;
}

// Only a missing or null key gives none. A value of the wrong type still throws out of `read`, so
// a key being optional does not make its type optional.
template <typename T, typename Read>
std::optional<T> optional(const Members& members, const std::string& key, Read read) {
  if (const Json* value = members.find(key)) return read(*value);
  return std::nullopt;
}

// Missing and null both throw; an empty string is accepted.
std::string required(const Members& members, const std::string& key) {
  const Json* value = members.find(key);
  if (!value) throw Unreadable{};
  return text(*value);
}

PluginItem item(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  Members m(value);
  PluginItem out;
  out.id = required(m, "id");
  out.title = required(m, "title");
  auto kind = PluginItem::kindFromRaw(required(m, "kind"));
  // An unknown kind refuses the item just as a missing title does; lenientItems then drops this
  // element alone.
  if (!kind) throw Unreadable{};
  out.kind = *kind;
  out.artist = optional<std::string>(m, "artist", text);
  out.album = optional<std::string>(m, "album", text);
  out.number = optional<std::int64_t>(m, "number", integer);
  out.durationMs = optional<double>(m, "durationMs", number);
  out.count = optional<std::int64_t>(m, "count", integer);
  out.year = optional<std::int64_t>(m, "year", integer);
  out.liked = optional<bool>(m, "liked", boolean);
  return out;
}

// Nothing catches Unreadable around a track, so a track without a title costs the whole line, not
// just the track.
PluginTrack track(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  Members m(value);
  PluginTrack out;
  out.id = required(m, "id");
  out.title = required(m, "title");
  out.artist = optional<std::string>(m, "artist", text);
  out.album = optional<std::string>(m, "album", text);
  out.durationMs = optional<double>(m, "durationMs", number);
  out.art = optional<std::string>(m, "art", text);
  out.bitrate = optional<std::int64_t>(m, "bitrate", integer);
  out.liked = optional<bool>(m, "liked", boolean);
  return out;
}

// Only the elements are forgiven: a value that is not an array still throws. Allocation failures
// are not caught here either and reach decodeRawEvent.
std::vector<std::optional<PluginItem>> lenientItems(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<std::optional<PluginItem>> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    try {
      out.push_back(item(element));
    } catch (const Unreadable&) {
      out.push_back(std::nullopt);  // a bad element is left out on its own
    } catch (const nlohmann::json::exception&) {
      out.push_back(std::nullopt);
    }
  }
  return out;
}

// The keys here are data, so they bypass Members and convertKey: "my_key" stays "my_key". A null
// value is not a string and throws.
std::map<std::string, std::string> names(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = text(it.value());
  return out;
}

// A line may lack its time but not its text; one bad line refuses the whole event.
std::vector<RawEvent::LyricLine> lyricLines(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<RawEvent::LyricLine> out;
  for (const auto& element : value) {
    if (!element.is_object()) throw Unreadable{};
    Members m(element);
    out.push_back({optional<double>(m, "timeMs", number), required(m, "text")});
  }
  return out;
}

// Drops the empty places left by lenientItems, keeping the order. A missing list and a list with
// no readable element both come out empty.
std::vector<PluginItem> goodItems(const std::optional<std::vector<std::optional<PluginItem>>>& items) {
  std::vector<PluginItem> out;
  if (!items) return out;
  for (const auto& element : *items)
    if (element) out.push_back(*element);
  return out;
}

// Plain ASCII on purpose: the result does not depend on the locale, and the bytes of multi-byte
// UTF-8 characters pass through unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Splits off the outer underscores, joins the parts between them in camel case and puts the outer
// ones back. "_SAMPLE_RATE_" has the middle "SAMPLE_RATE", whose parts become "sample" and "Rate",
// giving "_sampleRate_".
std::string convertKey(std::string_view key) {
  if (key.find('_') == std::string_view::npos) return std::string(key);
  auto first = key.find_first_not_of('_');
  // A key made of underscores alone has no middle to convert.
  if (first == std::string_view::npos) return std::string(key);
  auto last = key.find_last_not_of('_');
  std::string out(key.substr(0, first));
  std::string_view middle = key.substr(first, last - first + 1);
  bool firstPart = true;
  std::size_t start = 0;
  while (start <= middle.size()) {
    auto end = middle.find('_', start);
    if (end == std::string_view::npos) end = middle.size();
    std::string_view part = middle.substr(start, end - start);
    // Doubled underscores produce empty parts, which are skipped: "a__b" gives "aB".
    if (!part.empty()) {
      for (std::size_t i = 0; i < part.size(); ++i)
        out += (!firstPart && i == 0) ? asciiUpper(part[i]) : asciiLower(part[i]);
      firstPart = false;
    }
    start = end + 1;
  }
  out += key.substr(last + 1);
  return out;
}

std::optional<RawEvent> decodeRawEvent(std::string_view line) noexcept {
  try {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    // `json` must stay alive while `m` is in use, as `m` points into it.
    Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Members m(json);
    RawEvent raw;
    raw.event = required(m, "event");
    // Every known key is read whatever the event word is, so a "position" line with a "liked" of
    // the wrong type is refused too.
    raw.protocol = optional<std::int64_t>(m, "protocol", integer);
    raw.sampleRate = optional<double>(m, "sampleRate", number);
    raw.channels = optional<std::int64_t>(m, "channels", integer);
    raw.features = optional<std::vector<std::string>>(m, "features", texts);
    raw.names = optional<std::map<std::string, std::string>>(m, "names", names);
    raw.text = optional<std::string>(m, "text", text);
    raw.track = optional<PluginTrack>(m, "track", track);
    raw.state = optional<std::string>(m, "state", text);
    raw.positionMs = optional<double>(m, "positionMs", number);
    raw.message = optional<std::string>(m, "message", text);
    raw.id = optional<std::string>(m, "id", text);
    raw.query = optional<std::string>(m, "query", text);
    raw.items = optional<std::vector<std::optional<PluginItem>>>(m, "items", lenientItems);
    raw.error = optional<std::string>(m, "error", text);
    raw.name = optional<std::string>(m, "name", text);
    raw.lines = optional<std::vector<RawEvent::LyricLine>>(m, "lines", lyricLines);
    raw.liked = optional<bool>(m, "liked", boolean);
    raw.ids = optional<std::vector<std::string>>(m, "ids", texts);
    return raw;
  } catch (...) {  // Unreadable, or a JSON or allocation error: the line is discarded as unreadable
    return std::nullopt;
  }
}

std::optional<Lyrics> lyricsFromLines(const std::vector<RawEvent::LyricLine>& lines) {
  if (lines.empty()) return std::nullopt;
  // All or nothing: a single line without a time removes the times of all the others. Both the
  // division and the sort below dereference times, which is valid only when this holds. 1500 ms
  // becomes 1.5 s.
  bool timed = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.timeMs.has_value(); });
  Lyrics lyrics;
  for (const auto& line : lines)
    lyrics.lines.push_back({timed ? std::optional<double>(*line.timeMs / 1000) : std::nullopt, line.text});
  // Stable, so lines sharing a time keep the order in which they were sent.
  if (timed)
    std::stable_sort(lyrics.lines.begin(), lyrics.lines.end(),
                     [](const Lyrics::Line& a, const Lyrics::Line& b) { return *a.time < *b.time; });
  return lyrics;
}

std::optional<PluginEvent> eventFromRaw(const RawEvent& raw) {
  using Kind = PluginEvent::Kind;
  PluginEvent e;
  const std::string& word = raw.event;
  if (word == "hello") {
    e.kind = Kind::hello;
  } else if (word == "status") {
    e.kind = Kind::status;
    e.text = raw.text;
  } else if (word == "track") {
    e.kind = Kind::track;
    // A missing or null track still makes an event, one with no track in it.
    e.track = raw.track;
  } else if (word == "state") {
    if (!raw.state) return std::nullopt;
    e.kind = Kind::state;
    e.text = raw.state;
    e.positionMs = raw.positionMs;
  } else if (word == "position") {
    if (!raw.positionMs) return std::nullopt;
    e.kind = Kind::position;
    e.positionMs = raw.positionMs;
  } else if (word == "error") {
    e.kind = Kind::error;
    e.text = raw.message ? *raw.message : std::string("Error");
  } else if (word == "items") {
    e.kind = Kind::items;
    e.id = raw.id;
    e.items = goodItems(raw.items);
    e.error = raw.error;
  } else if (word == "results") {
    // Results without their query are refused, whereas "items" passes even without an id.
    if (!raw.query) return std::nullopt;
    e.kind = Kind::results;
    e.query = raw.query;
    e.id = raw.id;
    e.items = goodItems(raw.items);
    e.error = raw.error;
  } else if (word == "account") {
    e.kind = Kind::account;
    e.text = raw.name;
  } else if (word == "lyrics") {
    if (!raw.id) return std::nullopt;
    e.kind = Kind::lyrics;
    e.id = raw.id;
    // Missing or empty lines still produce the event, with no lyrics for that id.
    e.lyrics = raw.lines ? lyricsFromLines(*raw.lines) : std::nullopt;
  } else if (word == "liked") {
    e.kind = Kind::liked;
    if (raw.ids) e.ids = *raw.ids;
    e.liked = raw.liked;
    e.error = raw.error;
  } else if (word == "changed") {
    e.kind = Kind::changed;
    if (raw.ids) e.ids = *raw.ids;
  } else {
    return std::nullopt;
  }
  return e;
}

HelloCheck checkHello(const RawEvent& raw, std::string_view pluginName) {
  HelloCheck check;
  check.sampleRate = raw.sampleRate.value_or(kDefaultSampleRate);
  std::int64_t channels = raw.channels.value_or(kDefaultChannels);
  // Comparing an empty optional with a number counts as unequal, so a hello without a protocol
  // fails here. The version is judged first, so its message wins when the sound format is wrong as
  // well.
  if (raw.protocol != kProtocolVersion) {
    check.failure = std::string(pluginName) + " needs another version of Ondrel";
  } else if ((channels != 1 && channels != 2) || !(check.sampleRate >= kMinSampleRate) ||
             !(check.sampleRate <= kMaxSampleRate)) {
    // Both rate limits are inclusive: 8000 and 192000 pass, 7999 does not. The negated comparisons
    // also refuse NaN.
    check.failure = std::string(pluginName) + " sends sound Ondrel can't play";
  }
  // Filled in even on failure: 6 channels is reported as 2 with `failure` set, so check `failure`
  // before using the format.
  check.channels = (channels == 1) ? 1 : 2;
  return check;
}

}  // namespace ondrel::plugin
