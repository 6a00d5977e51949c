/*
 * Appends JSON tokens straight to out_ while two parallel stacks, hasValue_ and keys_, follow the
 * nesting. A begin call pushes one entry on both and the matching end call pops them, so calls
 * must balance. Inside an object, key() comes before each value, and methods that start a value
 * settle the comma through separate(). The caller must keep this order, as nothing here checks it.
 */
#include "OndrelControl/JSONWriter.h"

#include <charconv>
#include <cmath>

#include "OndrelControl/ControlCoding.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

// key() has already placed its member's comma, so the value after it just clears afterKey_. For
// {"a":1,"b":2}, key a finds false and adds nothing, 1 clears the flag, and key b finds true and
// adds the comma. At the top level the stack is empty and no comma is written.
void JSONWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasValue_.empty()) {
    if (hasValue_.back()) out_ += ',';
    hasValue_.back() = true;
  }
}

std::string JSONWriter::path() const {
  std::string p;
  for (const auto& k : keys_) {
    // An array's own entry stays empty, so a bad number in the array "gains" is reported at
    // "gains", without an index.
    if (k.empty()) continue;
    if (!p.empty() && k.front() != '[') p += '.';
    p += k;
  }
  return p;
}

void JSONWriter::beginObject() {
  // The comma belongs to the parent container, so this must run before the new entry is pushed.
  separate();
  out_ += '{';
  hasValue_.push_back(false);
  keys_.emplace_back();
}

void JSONWriter::endObject() {
  out_ += '}';
  hasValue_.pop_back();
  keys_.pop_back();
}

void JSONWriter::beginArray() {
  separate();
  out_ += '[';
  hasValue_.push_back(false);
  keys_.emplace_back();
}

void JSONWriter::endArray() {
  out_ += ']';
  hasValue_.pop_back();
  keys_.pop_back();
}

void JSONWriter::key(std::string_view name) {
  separate();
  keys_.back() = std::string(name);
  quote(name);
  out_ += ':';
  afterKey_ = true;
}

void JSONWriter::string(std::string_view text) {
  separate();
  quote(text);
}

void JSONWriter::quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
      }
    } else if (c < 0x80) {
      out_ += static_cast<char>(c);
    } else {
      // Ill-formed bytes become U+FFFD as everywhere else (repairUTF8), so that one bad title
      // reads the same here and in a playlist file.
      const UTF8Scalar scalar = decodeUTF8(text, i);
      if (scalar.valid)
        out_.append(text.substr(i, scalar.length));
      else
        out_ += "\xEF\xBF\xBD";
      i += scalar.length;
      continue;
    }
    ++i;
  }
  out_ += '"';
}

void JSONWriter::integer(std::int64_t value) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out_.append(buf, end);
}

void JSONWriter::number(double value) {
  if (!std::isfinite(value)) {
    const std::string where = path();
    throw ControlCodingError(ControlCodingError::Kind::invalidValue, where,
                             "Cannot write the non-finite number " +
                                 std::string(std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") +
                                 (where.empty() ? std::string() : " at \"" + where + "\"") + " as JSON.");
  }
  separate();
  if (value == 0 && std::signbit(value)) {
    // "-0" reads back as the integer 0 and loses the sign; "-0.0" keeps it.
    out_ += "-0.0";
    return;
  }
  char buf[32];
  // The longest shortest-form double takes 24 characters, so the buffer suffices and ec needs no
  // check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out_.append(buf, end);
}

void JSONWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

}  // namespace ondrel
