#include "OndrelControl/JSONWriter.h"

#include <charconv>
#include <cmath>

#include "OndrelControl/ControlCoding.h"

namespace ondrel {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (overlongs, surrogates and values above U+10FFFF are not well-formed).
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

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
    if (k.empty()) continue;
    if (!p.empty() && k.front() != '[') p += '.';
    p += k;
  }
  return p;
}

void JSONWriter::beginObject() {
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
      const std::size_t n = validSequenceLength(text, i);
      if (n == 0) {
        out_ += "\xEF\xBF\xBD";  // U+FFFD for one invalid byte
        ++i;
        continue;
      }
      out_.append(text.substr(i, n));
      i += n;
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
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out_.append(buf, end);
}

void JSONWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

}  // namespace ondrel
