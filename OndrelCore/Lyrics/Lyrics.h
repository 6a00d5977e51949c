// The lyrics of one track: LRC parsing, the current line by playback time, shifting, finding a local
// track's lyrics (a side-car ".lrc" file, else the lyrics embedded in its tags) and writing a timing
// offset back into the side-car file. Plain value; thread-safe to copy and share.
#pragma once

#include "Platform/Foundation/URL.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ondrel {

// A failure of saveShift. Codes: read (the side-car file could not be read: what() is "open: " or
// "read: " and the system's text, "open: Not a regular file" for a FIFO or a device, "read: File
// too large" past Lyrics::maxFileBytes), inapplicableStringEncoding, corruptFile, write.
class LyricsError : public std::runtime_error {
 public:
  enum class Code { read, inapplicableStringEncoding, corruptFile, write };
  LyricsError(Code code, const std::string& message, std::error_code systemError = {});
  Code code() const noexcept { return code_; }
  const std::error_code& systemError() const noexcept { return systemError_; }

 private:
  Code code_;
  std::error_code systemError_;
};

struct Lyrics {
  struct Line {
    std::optional<double> time;  // seconds from the start; absent for untimed lines
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  std::vector<Line> lines;  // display order; timed lyrics sorted by time
  double shift = 0;         // seconds already added to every time; positive is later

  // A side-car file larger than this is not read (logged once). Real LRC files hold a few
  // kilobytes; a megabyte is ten hours of a timed line every three seconds, and already some
  // 200,000 lines (short stamps, several to a line), which the lyrics window measures a slice at
  // a time.
  static constexpr std::size_t maxFileBytes = 1u << 20;  // 1 MiB
  // A line with several time stamps gives one line per stamp, each with the whole text, so a file
  // within maxFileBytes could make gigabytes of lines (a hundred thousand stamps before half a
  // megabyte of text). Lyrics whose timed lines would hold more text than this together parse to
  // none, with one log line: eight times the largest file, far more than any real file's repeated
  // choruses make.
  static constexpr std::size_t maxTextBytes = 8 * maxFileBytes;  // 8 MiB

  // Metadata tag names that the parser recognises, lower case.
  static const std::set<std::string>& tags();

  // The lyrics in an LRC or plain text, or none (also past maxTextBytes). Never throws but
  // std::bad_alloc.
  static std::optional<Lyrics> parse(std::string_view text);
  // The side-car file, else the embedded lyrics; none when neither gives lyrics. A side-car file
  // that is no regular file (a FIFO, a device) or is larger than maxFileBytes counts as unreadable.
  // Blocks on file I/O (run it off the main thread), never on a FIFO's peer; never throws.
  static std::optional<Lyrics> load(const URL& track);
  // The track with its extension replaced by "lrc".
  static URL fileURL(const URL& track);
  // Rewrites the side-car file's offset tag so that it holds `shift` (in seconds, as shown).
  // Blocking; throws LyricsError; the file is unchanged on every failure (written atomically).
  static void saveShift(double shift, const URL& track);

  Lyrics shifted(double amount) const;
  std::optional<std::size_t> lineIndex(double time) const;
  bool isSynced() const noexcept { return !lines.empty() && lines.front().time.has_value(); }

  // Internal steps, public for their tests.
  static std::optional<double> timestamp(std::string_view content);
  static std::string withoutWordStamps(std::string_view text);

  friend bool operator==(const Lyrics&, const Lyrics&) = default;
};

}  // namespace ondrel
