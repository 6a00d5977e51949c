/*
 * Turns JSON text into typed values and raises a ControlCodingError that names the member at
 * fault. parseObject produces the document; a Cursor then refers to one object in it and carries
 * that object's path, so messages can say where a value sits. The typed getters go through
 * require, which rejects absent and null members, while the optional ones ask find first and treat
 * both cases as no value. Conversion rules sit in asInteger and asNumber, and type failures on
 * members end in mismatch, which words them through describe. A Cursor holds only a reference, so
 * the document must outlive it.
 */
#include "OndrelControl/JSONReading.h"

#include <cmath>

#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel::controljson {

namespace {

using Kind = ControlCodingError::Kind;

// At most this many bytes of the parser's own message reach an error text: the parser may quote
// the bad input, and the description travels back in a reply of bounded size.
constexpr std::size_t maxParserMessage = 200;

std::string inQuotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

constexpr std::string_view anInteger = "an integer";

// What was found instead of the expected value. A number is just "a number" unless an integer
// was expected; then the description says why that number is not one.
std::string describe(const Json& v, bool integerExpected = false) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!integerExpected) return "a number";
      // Reached after asInteger refused the value, so a whole number here can only be too large:
      // 1e300 equals its truncation and is reported as out of range, while 2.5 truncates to 2 and
      // is reported as having a fraction.
      return d == std::trunc(d) ? "a number outside the 64-bit range" : "a number with a fraction";
    }
    case Json::value_t::number_unsigned:
      // The parser stores non-negative integer literals as unsigned, so 9223372036854775808, one
      // above INT64_MAX, arrives here and not as a float.
      if (integerExpected && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return "a number outside the 64-bit range";
      }
      return "a number";
    default: return "a number";
  }
}

}  // namespace

Json parseObject(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto close = message.find("] "); !message.empty() && message.front() == '[' &&
                                         close != std::string::npos) {
      // Only the first "] " counts, so brackets later in the message, perhaps from quoted input,
      // are kept.
      message.erase(0, close + 2);
    }
    throw ControlCodingError(Kind::dataCorrupted, "",
                             "The data is not valid JSON: " + utf8Excerpt(message, maxParserMessage));
  }
  // Text such as [1] is valid JSON and passes the parser, but member lookup needs an object at the
  // top.
  if (!doc.is_object()) {
    throw ControlCodingError(Kind::typeMismatch, "",
                             "Expected a JSON object but found " + describe(doc) + ".");
  }
  return doc;
}

std::optional<std::int64_t> asInteger(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // Tested before the cast, because a larger value would come out negative.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return exactInteger<std::int64_t>(v.get<double>());
    default: return std::nullopt;
  }
}

std::optional<double> asNumber(const Json& v) {
  // True for integers as well as floats, so a member written as 3 fits a double field and reads as
  // 3.0.
  if (!v.is_number()) return std::nullopt;
  // A literal too large for a double (1e400) parses as an infinity; the protocol carries only
  // finite numbers, so it does not fit a floating-point field.
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// With path "a", key "b" gives "a.b" and key "[2]" gives "a[2]"; with an empty path the key stands
// alone.
std::string Cursor::pathOf(std::string_view key) const {
  if (path.empty()) return std::string(key);
  if (!key.empty() && key.front() == '[') return path + std::string(key);
  return path + "." + std::string(key);
}

const Json* Cursor::find(std::string_view key) const {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the document itself, so it is valid only while that document lives unchanged.
  return &*it;
}

const Json& Cursor::require(std::string_view key) const {
  auto it = object.find(key);
  if (it == object.end()) {
    throw ControlCodingError(Kind::keyNotFound, pathOf(key), "Missing member " + inQuotes(pathOf(key)) + ".");
  }
  if (it->is_null()) {
    throw ControlCodingError(Kind::valueNotFound, pathOf(key),
                             "Member " + inQuotes(pathOf(key)) + " is null.");
  }
  return *it;
}

void Cursor::mismatch(std::string_view key, std::string_view expected, const Json& found) const {
  // The expected text doubles as a switch: when it equals anInteger, describe explains why a
  // number was refused instead of answering "a number".
  throw ControlCodingError(Kind::typeMismatch, pathOf(key),
                           "Expected " + std::string(expected) + " at " + inQuotes(pathOf(key)) +
                               " but found " + describe(found, expected == anInteger) + ".");
}

std::int64_t Cursor::integer(std::string_view key) const {
  const Json& v = require(key);
  auto i = asInteger(v);
  // mismatch never returns, so the dereference below is reached only with a value.
  if (!i) mismatch(key, anInteger, v);
  return *i;
}

double Cursor::number(std::string_view key) const {
  const Json& v = require(key);
  auto d = asNumber(v);
  if (!d) mismatch(key, "a finite number", v);
  return *d;
}

bool Cursor::boolean(std::string_view key) const {
  const Json& v = require(key);
  if (!v.is_boolean()) mismatch(key, "a boolean", v);
  return v.get<bool>();
}

std::string Cursor::string(std::string_view key) const {
  const Json& v = require(key);
  if (!v.is_string()) mismatch(key, "a string", v);
  return v.get<std::string>();
}

std::vector<std::string> Cursor::strings(std::string_view key) const {
  const Json& v = require(key);
  if (!v.is_array()) mismatch(key, "an array of strings", v);
  std::vector<std::string> out;
  out.reserve(v.size());
  // The index becomes part of the key, so a bad second element of "tags" is reported at "tags[1]".
  // A null element is a type mismatch here, not valueNotFound, and an empty array gives an empty
  // vector.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) mismatch(std::string(key) + "[" + std::to_string(i) + "]", "a string", v[i]);
    out.push_back(v[i].get<std::string>());
  }
  return out;
}

std::vector<double> Cursor::numbers(std::string_view key) const {
  const Json& v = require(key);
  if (!v.is_array()) mismatch(key, "an array of numbers", v);
  std::vector<double> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto d = asNumber(v[i]);
    if (!d) mismatch(std::string(key) + "[" + std::to_string(i) + "]", "a finite number", v[i]);
    out.push_back(*d);
  }
  return out;
}

std::optional<std::int64_t> Cursor::optionalInteger(std::string_view key) const {
  // Only absence and null yield no value; a present member of the wrong type still throws from the
  // getter below.
  if (!find(key)) return std::nullopt;
  return integer(key);
}
std::optional<double> Cursor::optionalNumber(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return number(key);
}
std::optional<bool> Cursor::optionalBoolean(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return boolean(key);
}
std::optional<std::string> Cursor::optionalString(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return string(key);
}
std::optional<std::vector<std::string>> Cursor::optionalStrings(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return strings(key);
}

// The key may already carry an index: nesting at "items[2]" makes a later failure on "name" read
// "items[2].name".
Cursor Cursor::nested(const Json& value, std::string_view key) const { return Cursor{value, pathOf(key)}; }

std::int64_t Cursor::version() const {
  const Json* v = find("version");
  if (!v) return 1;
  auto i = asInteger(*v);
  if (!i) mismatch("version", anInteger, *v);
  // A readable integer such as 2 fails as dataCorrupted, whereas "1" as a string has already
  // failed above as a type mismatch.
  if (*i != 1) {
    throw ControlCodingError(Kind::dataCorrupted, pathOf("version"), std::string(unsupportedControlVersion));
  }
  return 1;
}

}  // namespace ondrel::controljson
