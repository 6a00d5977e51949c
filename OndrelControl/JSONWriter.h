// A compact JSON writer for the control messages: members go out in the order they are handed in,
// with no whitespace between tokens.
//
// Formatting choices (pinned by golden-byte tests):
// - A floating-point number is written in its shortest round-trip form (std::to_chars), so an
//   integral double is written without a fraction: 3.0 -> "3", 0.5 -> "0.5", 1e21 -> "1e+21".
//   Readers take "3" for a floating-point field, so nothing is lost. Negative zero is written
//   "-0.0": the reader takes "-0" for the integer 0, which would drop the sign.
// - "/" is not escaped; '"' and '\' are escaped; control characters U+0000..U+001F are written as
//   \b \f \n \r \t or \u00XX (lower-case hex), so a message never holds a newline byte. Other
//   characters, non-ASCII included, are written as UTF-8.
// - A text that is not valid UTF-8 has each invalid sequence replaced by U+FFFD, so the line stays
//   valid JSON that every reader accepts.
// - A non-finite number (NaN, an infinity) cannot be written: the writer throws ControlCodingError
//   naming the member, and the caller discards the whole message.
//
// Not thread-safe; one writer per message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

class JSONWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Writes the member name of the next value inside an object.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  // Throws ControlCodingError when the value is not finite.
  void number(double value);
  void boolean(bool value);

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void separate();
  // Writes the text as a JSON string, escaped and repaired, with no separator.
  void quote(std::string_view text);
  // Path of member names for error messages ("state.time").
  std::string path() const;

  std::string out_;
  // One entry per open container: whether a value was already written in it.
  std::vector<bool> hasValue_;
  std::vector<std::string> keys_;
  bool afterKey_ = false;
};

}  // namespace ondrel
