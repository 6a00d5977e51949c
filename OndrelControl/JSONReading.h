// Internal to the control module: typed reading of JSON members by the protocol's rules, and the
// one reading and writing of a record from its field table (ControlRecordFields.h holds the
// tables). It knows no record itself. Includes nlohmann/json, so keep it out of public headers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "OndrelControl/ControlCoding.h"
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


// One member of a record: its key and where the record keeps it. A record's table of fields, in
// the order of its members on the wire, drives both its writing and its reading.
template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
};
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;

// The protocol version ("version"): written as an integer, read by the version rule.
template <class Record>
struct VersionField {
  std::int64_t Record::*member;
};

// The field table of each record: a specialization with `static constexpr auto fields`, a tuple of
// Field and VersionField (ControlRecordFields.h).
template <class Record>
struct RecordFields;

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;

template <class Record>
void write(JSONWriter& w, const Record& r);
template <class Record>
Record read(const Cursor& c);

// Writing: put() writes one value, member() one member (an absent optional: nothing).
inline void put(JSONWriter& w, std::int64_t v) { w.integer(v); }
inline void put(JSONWriter& w, double v) { w.number(v); }
inline void put(JSONWriter& w, bool v) { w.boolean(v); }
inline void put(JSONWriter& w, const std::string& v) { w.string(v); }
template <class Record>
void put(JSONWriter& w, const Record& r);
template <class T>
void put(JSONWriter& w, const std::vector<T>& values) {
  w.beginArray();
  for (const auto& v : values) put(w, v);
  w.endArray();
}
template <class Record>
void put(JSONWriter& w, const Record& r) {
  write(w, r);
}
template <class T>
void member(JSONWriter& w, std::string_view key, const T& value) {
  if constexpr (isOptional<T>) {
    if (value) member(w, key, *value);
  } else {
    w.key(key);
    put(w, value);
  }
}

// Reading of nested records and arrays of records.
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

// One member's value by its type and the typing rules.
template <class T>
T readValue(const Cursor& c, std::string_view key) {
  if constexpr (std::is_same_v<T, std::int64_t>) return c.integer(key);
  else if constexpr (std::is_same_v<T, double>) return c.number(key);
  else if constexpr (std::is_same_v<T, bool>) return c.boolean(key);
  else if constexpr (std::is_same_v<T, std::string>) return c.string(key);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return c.strings(key);
  else if constexpr (std::is_same_v<T, std::vector<double>>) return c.numbers(key);
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return c.optionalInteger(key);
  else if constexpr (std::is_same_v<T, std::optional<double>>) return c.optionalNumber(key);
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return c.optionalBoolean(key);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return c.optionalString(key);
  else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) return c.optionalStrings(key);
  else if constexpr (isOptional<T>) return readOptional<typename T::value_type>(c, key);
  else if constexpr (isVector<T>) return readArray<typename T::value_type>(c, key);
  else return readRequired<T>(c, key);
}

template <class Record, class T>
void writeField(JSONWriter& w, const Record& r, const Field<Record, T>& f) {
  member(w, f.key, r.*(f.member));
}
template <class Record>
void writeField(JSONWriter& w, const Record& r, const VersionField<Record>& f) {
  member(w, "version", r.*(f.member));
}
template <class Record, class T>
void readField(const Cursor& c, Record& r, const Field<Record, T>& f) {
  r.*(f.member) = readValue<T>(c, f.key);
}
template <class Record>
void readField(const Cursor& c, Record& r, const VersionField<Record>& f) {
  r.*(f.member) = c.version();
}

// A record's writing and reading, both in the order of its table: the failure reported is that
// of the first member in the table that fails.
template <class Record>
void write(JSONWriter& w, const Record& r) {
  w.beginObject();
  std::apply([&](const auto&... field) { (writeField(w, r, field), ...); }, RecordFields<Record>::fields);
  w.endObject();
}
template <class Record>
Record read(const Cursor& c) {
  Record r;
  std::apply([&](const auto&... field) { (readField(c, r, field), ...); }, RecordFields<Record>::fields);
  return r;
}

}  // namespace ondrel::controljson
