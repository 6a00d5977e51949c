// Finding a track's lyrics on disk and writing the timing offset into its side-car file.
#include "OndrelCore/Lyrics/Lyrics.h"

#include "OndrelCore/Tracks/MetadataItem.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/SavedFiles.h"
#include "Platform/Foundation/Text.h"

#include <cmath>
#include <fmt/format.h>
#include <system_error>

namespace ondrel {

namespace {

// The whole side-car file, or the failing call's message and error.
std::string readWhole(const std::string& path) {
  try {
    return readRegularFile(path, Lyrics::maxFileBytes);
  } catch (const std::system_error& e) {
    throw LyricsError(LyricsError::Code::read, e.what(), e.code());
  }
}

// Writes the file atomically (the old file stays as it was on any failure), keeping its permission
// bits.
void writeAtomically(const std::string& path, std::string_view bytes) {
  try {
    writeFileAtomically(path, bytes);
  } catch (const std::system_error& e) {
    throw LyricsError(LyricsError::Code::write, e.what(), e.code());
  }
}

// The length of the line break at text[i], 0 when there is none: CR LF, LF, CR, VT, FF, NEL, LS
// and PS, the breaks at which the parser reads lines (the text is UTF-8).
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

bool isOffsetLine(std::string_view line) {
  const std::string folded = asciiLowercased(trim(line, isUnicodeWhiteSpace));
  return folded.starts_with("[offset:") && folded.ends_with("]");
}

}  // namespace

std::optional<Lyrics> Lyrics::load(const URL& track) {
  try {
    if (std::optional<std::string> text = decodeUserText(readWhole(fileURL(track).path())))
      if (std::optional<Lyrics> lyrics = parse(*text)) return lyrics;
  } catch (const std::exception&) {
    // No readable side-car file: the embedded lyrics are next.
  }
  if (std::optional<std::string> embedded = readEmbeddedLyrics(track.path())) return parse(*embedded);
  return std::nullopt;
}

void Lyrics::saveShift(double shift, const URL& track) {
  const URL file = fileURL(track);
  const std::string bytes = readWhole(file.path());
  const std::optional<std::string> decoded = decodeUserText(bytes);
  const std::string name = file.lastPathComponent();
  if (!decoded)
    throw LyricsError(LyricsError::Code::inapplicableStringEncoding,
                      fmt::format("The file “{}” couldn’t be opened because the text encoding of its "
                                  "contents can’t be determined.", repairUTF8(name)));
  if (!parse(*decoded))
    throw LyricsError(LyricsError::Code::corruptFile,
                      fmt::format("The file “{}” couldn’t be opened because it isn’t in the correct format.",
                                  repairUTF8(name)));

  std::string_view text = *decoded;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The new offset line ends like the file's lines: CR LF when the file has any, else LF, else CR
  // (a file whose lines end in CR alone).
  const std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n"
                                     : text.find('\n') == std::string_view::npos &&
                                               text.find('\r') != std::string_view::npos
                                         ? "\r"
                                         : "\n";

  // The lines as the parser reads them, each with its own line end, so that an offset line is
  // found whatever ends it and every other line keeps its end. The last kept line is written
  // without one (as joining the lines with their separator does).
  struct Line {
    std::string_view text;
    std::string_view end;
  };
  std::vector<Line> kept;
  auto keep = [&](const Line& line) {
    if (!isOffsetLine(line.text)) kept.push_back(line);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t breakLength = lineBreakLength(text, i);
    if (breakLength == 0) {
      ++i;
      continue;
    }
    keep({text.substr(start, i - start), text.substr(i, breakLength)});
    i += breakLength;
    start = i;
  }
  keep({text.substr(start), {}});

  // Non-finite shifts write no offset; huge ones saturate (no ordinary file carries either).
  const std::int64_t ms = std::isfinite(shift) ? roundedInteger<std::int64_t>(-shift * 1000) : 0;
  std::string out;
  if (ms != 0) {
    out += fmt::format("[offset:{}{}]", ms > 0 ? "+" : "", ms);
    out += separator;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out += kept[i].text;
    if (i + 1 < kept.size()) out += kept[i].end;
  }
  writeAtomically(file.path(), out);
}

}  // namespace ondrel
