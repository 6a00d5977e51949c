// Internal to the control module: typed reading of JSON members by the protocol's rules, and the
// writer and reader of each record, shared by the module's sources. Includes nlohmann/json, so
// keep it out of public headers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelControl/ControlCoding.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "OndrelControl/JSONWriter.h"

namespace ondrel::controljson {

using Json = nlohmann::json;

// Parses the text; throws ControlCodingError (dataCorrupted) when it is not JSON or not an object.
Json parseObject(std::string_view text);

// The reading position: an object and its path for error messages ("" at the top).
struct Cursor {
  const Json& object;
  std::string path;

  std::string pathOf(std::string_view key) const;
  // The member's value, or null when it is absent or null.
  const Json* find(std::string_view key) const;
  // Fails with keyNotFound / valueNotFound when missing.
  const Json& require(std::string_view key) const;
  // Throws typeMismatch for the key.
  [[noreturn]] void mismatch(std::string_view key, std::string_view expected, const Json& found) const;

  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  std::vector<double> numbers(std::string_view key) const;

  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  std::optional<double> optionalNumber(std::string_view key) const;
  std::optional<bool> optionalBoolean(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  std::optional<std::vector<std::string>> optionalStrings(std::string_view key) const;

  // The nested object at key as a cursor; typeMismatch when it is not an object.
  Cursor nested(const Json& value, std::string_view key) const;
  // The version rule: absent or null is 1; an integer other than 1 fails "Unsupported control
  // version"; anything but a number is a type failure.
  std::int64_t version() const;
};

// Conversions of single values by the typing rules; none when the type does not fit.
std::optional<std::int64_t> asInteger(const Json& v);
std::optional<double> asNumber(const Json& v);

// Writers and readers of every record.
void write(JSONWriter& w, const ControlRequest& r);
void write(JSONWriter& w, const ControlResponse& r);
void write(JSONWriter& w, const ControlEvent& r);
void write(JSONWriter& w, const ControlState& r);
void write(JSONWriter& w, const ControlPlaylist& r);
void write(JSONWriter& w, const ControlPlaylistItem& r);
void write(JSONWriter& w, const ControlEqualizer& r);
void write(JSONWriter& w, const ControlSkins& r);
void write(JSONWriter& w, const ControlLumora& r);
void write(JSONWriter& w, const ControlLibrary& r);
void write(JSONWriter& w, const ControlLibraryStatus& r);
void write(JSONWriter& w, const ControlLibraryProgress& r);
void write(JSONWriter& w, const ControlLibraryResults& r);
void write(JSONWriter& w, const ControlLibraryArtist& r);
void write(JSONWriter& w, const ControlLibraryAlbum& r);
void write(JSONWriter& w, const ControlLibraryTrack& r);
void write(JSONWriter& w, const ControlLibraryLeftOut& r);
void write(JSONWriter& w, const ControlLibraryLeftOut::File& r);

template <class Record>
Record read(const Cursor& c);
template <>
ControlRequest read<ControlRequest>(const Cursor& c);
template <>
ControlResponse read<ControlResponse>(const Cursor& c);
template <>
ControlEvent read<ControlEvent>(const Cursor& c);
template <>
ControlState read<ControlState>(const Cursor& c);
template <>
ControlPlaylist read<ControlPlaylist>(const Cursor& c);
template <>
ControlPlaylistItem read<ControlPlaylistItem>(const Cursor& c);
template <>
ControlEqualizer read<ControlEqualizer>(const Cursor& c);
template <>
ControlSkins read<ControlSkins>(const Cursor& c);
template <>
ControlLumora read<ControlLumora>(const Cursor& c);
template <>
ControlLibrary read<ControlLibrary>(const Cursor& c);
template <>
ControlLibraryStatus read<ControlLibraryStatus>(const Cursor& c);
template <>
ControlLibraryProgress read<ControlLibraryProgress>(const Cursor& c);
template <>
ControlLibraryResults read<ControlLibraryResults>(const Cursor& c);
template <>
ControlLibraryArtist read<ControlLibraryArtist>(const Cursor& c);
template <>
ControlLibraryAlbum read<ControlLibraryAlbum>(const Cursor& c);
template <>
ControlLibraryTrack read<ControlLibraryTrack>(const Cursor& c);
template <>
ControlLibraryLeftOut read<ControlLibraryLeftOut>(const Cursor& c);
template <>
ControlLibraryLeftOut::File read<ControlLibraryLeftOut::File>(const Cursor& c);

}  // namespace ondrel::controljson

namespace ondrel::controljson {

// Writing helpers: put() writes one value, member() one member (an absent optional: nothing).
inline void put(JSONWriter& w, std::int64_t v) { w.integer(v); }
inline void put(JSONWriter& w, double v) { w.number(v); }
inline void put(JSONWriter& w, bool v) { w.boolean(v); }
inline void put(JSONWriter& w, const std::string& v) { w.string(v); }
template <class Record>
void put(JSONWriter& w, const Record& r) {
  write(w, r);
}
template <class T>
void put(JSONWriter& w, const std::vector<T>& values) {
  w.beginArray();
  for (const auto& v : values) put(w, v);
  w.endArray();
}
template <class T>
void member(JSONWriter& w, std::string_view key, const T& value) {
  w.key(key);
  put(w, value);
}
template <class T>
void member(JSONWriter& w, std::string_view key, const std::optional<T>& value) {
  if (value) member(w, key, *value);
}

// Reading helpers for nested records and arrays of records.
template <class Record>
Record readRecord(const Cursor& c, std::string_view key, const Json& value) {
  if (!value.is_object()) c.mismatch(key, "an object", value);
  return read<Record>(c.nested(value, key));
}
template <class Record>
Record readRequired(const Cursor& c, std::string_view key) {
  return readRecord<Record>(c, key, c.require(key));
}
template <class Record>
std::optional<Record> readOptional(const Cursor& c, std::string_view key) {
  const Json* v = c.find(key);
  if (!v) return std::nullopt;
  return readRecord<Record>(c, key, *v);
}
template <class Record>
std::vector<Record> readArray(const Cursor& c, std::string_view key) {
  const Json& v = c.require(key);
  if (!v.is_array()) c.mismatch(key, "an array", v);
  std::vector<Record> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    out.push_back(readRecord<Record>(c, std::string(key) + "[" + std::to_string(i) + "]", v[i]));
  }
  return out;
}

}  // namespace ondrel::controljson
