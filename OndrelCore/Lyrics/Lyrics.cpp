/*
 * Turns LRC or plain text into lines that are either all timed or all untimed, and finds the line
 * current at a given time. The parser hands each line to readLine, which tries its bracket groups
 * as time stamps, then as a tag, and strips word stamps from the text that is left. The offset
 * passes by reference through these calls and is subtracted only after the last line, so an offset
 * tag also moves stamps that stand above it. The lookup by time relies on the sorted order that
 * parsing sets up.
 */
#include "OndrelCore/Lyrics/Lyrics.h"

#include "OndrelCore/Tracks/MetadataItem.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// A "[" counts only at the very start of a line, so the mark has to go before the text is split.
std::string_view withoutByteOrderMark(std::string_view text) {
  return text.starts_with(byteOrderMark) ? text.substr(byteOrderMark.size()) : text;
}

struct TimedEntry {
  double time;
  std::size_t number;  // running number of timed entries in the file
  std::string text;
};

// One line of the file read as bracket groups: its time stamps and text, or a tag line.
struct ReadLine {
  std::vector<double> stamps;
  std::string text;
  bool isTag = false;
};

// Stamps must stand directly side by side: "[0:01][0:02]Hi" gives two stamps and "Hi", while
// "[0:01] [0:02]Hi" gives one stamp and the text "[0:02]Hi". `offset` is written only by a valid
// offset tag, so the last one in the file wins.
ReadLine readLine(const std::string& line, double& offset) {
  ReadLine result;
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] == '[') {
    const std::size_t close = line.find(']', pos);
    if (close == std::string::npos) break;  // the rest, from this "[", is text
    const std::string_view content = std::string_view(line).substr(pos + 1, close - pos - 1);
    if (const std::optional<double> time = Lyrics::timestamp(content)) {
      result.stamps.push_back(*time);
      pos = close + 1;
      if (pos < line.size() && line[pos] == '[') continue;
      break;  // what follows the "]" is the text
    }
    const std::size_t colon = content.find(':');
    // A tag counts only with no stamp before it and nothing but white space after it. Otherwise
    // the bracket is kept as part of the lyrics, as in "[ar:X] hello".
    if (colon != std::string_view::npos && result.stamps.empty() &&
        Lyrics::tags().contains(asciiLowercased(content.substr(0, colon))) &&
        trimWhitespace(std::string_view(line).substr(close + 1)).empty()) {
      result.isTag = true;
      if (asciiLowercased(content.substr(0, colon)) == "offset") {
        const std::optional<double> value = parseDouble(trimWhitespace(content.substr(colon + 1)));
        // The tag holds milliseconds and the lines hold seconds: 500 becomes 0.5. A value that
        // does not parse or is not finite leaves the earlier offset in force.
        if (value && std::isfinite(*value)) offset = *value / 1000;
      }
      return result;
    }
    break;  // neither stamp nor tag: text from this "["
  }
  result.text = trimWhitespace(Lyrics::withoutWordStamps(std::string_view(line).substr(pos)));
  return result;
}

// A word stamp "<m:ss>", "<m:ss.fff>" or "<m:ss:fff>" starting at text[at]; its length or 0.
std::size_t wordStampLength(std::string_view text, std::size_t at) {
  // For "<0:05.20>" at 0, i passes the minutes to 2, the seconds to 5 and the fraction to 8, where
  // ">" stands, and the result is 9. Each read of text[i] needs the bounds test before it, as the
  // text may end inside a stamp.
  std::size_t i = at + 1;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && isASCIIDigit(text[i])) ++i;
    return i - from;
  };
  if (digits() == 0 || i >= text.size() || text[i] != ':') return 0;
  ++i;
  const std::size_t seconds = digits();
  if (seconds < 1 || seconds > 2 || i >= text.size()) return 0;
  if (text[i] == '.' || text[i] == ':') {
    ++i;
    const std::size_t fraction = digits();
    if (fraction < 1 || fraction > 3) return 0;
  }
  if (i >= text.size() || text[i] != '>') return 0;
  return i + 1 - at;
}

}  // namespace

LyricsError::LyricsError(Code code, const std::string& message, std::error_code systemError)
    : std::runtime_error(message), code_(code), systemError_(systemError) {}

const std::set<std::string>& Lyrics::tags() {
  // Names here must be lower case, because readLine lowers a tag's name before looking it up.
  static const std::set<std::string> names{"ar", "al", "ti", "au", "by", "length", "offset",
                                           "re", "ve", "tool", "la", "id", "#"};
  return names;
}

std::optional<double> Lyrics::timestamp(std::string_view content) {
  // Both "1:02.5" and "1:02:5" give 62.5, as the last piece is read as decimal digits after the
  // point and not as a count of hundredths. Empty pieces are kept so that "1::5" has three pieces
  // and fails on its empty seconds.
  const std::vector<std::string> pieces = split(content, U':', SIZE_MAX, /*omitEmpty=*/false);
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  const std::optional<std::int64_t> minutes = parseInt64(pieces[0]);
  if (!minutes) return std::nullopt;
  std::string_view secondsText, fraction;
  if (pieces.size() == 2) {
    const std::string_view second = pieces[1];
    const std::size_t dot = second.find('.');
    secondsText = second.substr(0, dot);
    fraction = dot == std::string_view::npos ? std::string_view() : second.substr(dot + 1);
  } else {
    secondsText = pieces[1];
    fraction = pieces[2];
  }
  if (secondsText.size() > 2) return std::nullopt;
  const std::optional<std::int64_t> seconds = parseInt64(secondsText);
  if (!seconds || *seconds < 0 || *seconds > 59) return std::nullopt;
  if (fraction.size() > 3 || !std::all_of(fraction.begin(), fraction.end(), isASCIIDigit)) return std::nullopt;
  std::int64_t whole = 0;
  if (__builtin_mul_overflow(*minutes, std::int64_t{60}, &whole) || __builtin_add_overflow(whole, *seconds, &whole))
    return std::nullopt;  // a stamp beyond 64 bits is no stamp
  double part = 0;
  if (!fraction.empty()) part = *parseDouble("0." + std::string(fraction));
  return static_cast<double>(whole) + part;
}

std::string Lyrics::withoutWordStamps(std::string_view text) {
  // Text without a "<" returns here with its white space untouched; runs are collapsed only past
  // this point. Removing stamps is what creates them: "Hey <0:02> you" is left with two spaces,
  // which become one.
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string stripped;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      if (const std::size_t length = wordStampLength(text, i)) {
        i += length;
        continue;
      }
    }
    stripped += text[i++];
  }
  // Runs of two or more white-space characters become one space.
  const std::u32string scalars = decodeScalars(stripped);
  std::u32string collapsed;
  for (std::size_t i = 0; i < scalars.size();) {
    std::size_t run = 0;
    while (i + run < scalars.size() && isUnicodeWhiteSpace(scalars[i + run])) ++run;
    if (run >= 2) {
      collapsed += U' ';
      i += run;
    } else {
      collapsed += scalars[i++];
    }
  }
  return encodeUTF8(collapsed);
}

std::optional<Lyrics> Lyrics::parse(std::string_view input) {
  const std::string_view text = withoutByteOrderMark(input);
  double offset = 0;
  std::vector<TimedEntry> timed;
  std::vector<std::string> untimed;
  std::size_t timedBytes = 0;
  for (const std::string& line : split(text, isNewline, SIZE_MAX, /*omitEmpty=*/false)) {
    ReadLine read = readLine(trimWhitespace(line), offset);
    if (read.isTag) continue;
    if (read.stamps.empty()) {
      untimed.push_back(std::move(read.text));
      continue;
    }
    // Counted before the copies are made.
    timedBytes += read.stamps.size() * read.text.size();
    // A line with 3 stamps and 20 bytes of text adds 60. Going over the limit gives up the whole
    // text, not just this line.
    if (timedBytes > maxTextBytes) {
      logWarning("Lyrics not taken: their timed lines would hold more than {} bytes of text", maxTextBytes);
      return std::nullopt;
    }
    for (double time : read.stamps) timed.push_back({time, timed.size(), read.text});
  }

  Lyrics lyrics;
  // One timed line is enough to drop all untimed ones, so the result never mixes the two kinds,
  // and isSynced can judge by the first line alone.
  if (!timed.empty()) {
    if (std::all_of(timed.begin(), timed.end(), [](const TimedEntry& e) { return e.text.empty(); }))
      return std::nullopt;
    // std::sort does not keep equal elements in order, so the running number decides between equal
    // times and leaves them in file order.
    std::sort(timed.begin(), timed.end(), [](const TimedEntry& a, const TimedEntry& b) {
      return a.time != b.time ? a.time < b.time : a.number < b.number;
    });
    // A positive offset makes lines come earlier: with 0.5, a stamp of 10 becomes 9.5 and shift is
    // -0.5. Subtracting the same amount everywhere keeps the sorted order.
    for (TimedEntry& entry : timed) lyrics.lines.push_back({entry.time - offset, std::move(entry.text)});
    lyrics.shift = -offset;
    return lyrics;
  }
  const auto first = std::find_if(untimed.begin(), untimed.end(), [](const std::string& t) { return !t.empty(); });
  if (first == untimed.end()) return std::nullopt;
  const auto last = std::find_if(untimed.rbegin(), untimed.rend(), [](const std::string& t) { return !t.empty(); });
  // Blank lines go at both ends but stay in between: "", "A", "", "B", "" gives "A", "", "B".
  // last.base() points just past the last line with text.
  for (auto it = first; it != last.base(); ++it) lyrics.lines.push_back({std::nullopt, std::move(*it)});
  return lyrics;
}

Lyrics Lyrics::shifted(double amount) const {
  Lyrics copy = *this;
  // The times and shift have to move by the same amount, since shift records what the times
  // already include.
  for (Line& line : copy.lines)
    if (line.time) *line.time += amount;
  copy.shift += amount;
  return copy;
}

std::optional<std::size_t> Lyrics::lineIndex(double time) const {
  if (!isSynced()) return std::nullopt;
  // Finds the first line later than `time`; the one before it is current. With lines at 5, 10 and
  // 10, time 10 gives index 2, the last of the equals, and time 4 gives none.
  const auto end = std::upper_bound(lines.begin(), lines.end(), time,
                                    [](double t, const Line& line) { return t < line.time.value_or(0); });
  const auto count = static_cast<std::size_t>(end - lines.begin());
  if (count == 0) return std::nullopt;
  return count - 1;
}

URL Lyrics::fileURL(const URL& track) { return track.deletingPathExtension().appendingPathExtension("lrc"); }

}  // namespace ondrel
