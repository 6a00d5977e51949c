// Reading playlist files: M3U/M3U8 (with "#EXTINF" information) and PLS.
#include "OndrelCore/Playlist/PlaylistFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "OndrelCore/Playlist/PlaylistText.h"
#include "OndrelCore/Tracks/TitleText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/SavedFiles.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace pt = playlisttext;

namespace {

bool asciiCaseEqual(std::string_view a, std::string_view upper) noexcept {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// When the line, upper-cased, begins with "#EXTINF:", gives the rest after its first eight
// characters.
bool extinfRest(std::string_view line, std::string_view& rest) {
  constexpr std::string_view tag = "#EXTINF:";
  if (line.empty() || line.front() != '#') return false;  // nothing else upper-cases to "#"
  if (line.size() >= tag.size() && asciiCaseEqual(line.substr(0, tag.size()), tag)) {
    rest = line.substr(tag.size());
    return true;
  }
  // Non-ASCII letters can upper-case to ASCII ones (dotless "ı" gives "I"): compare the
  // upper-cased first eight characters. Plain ASCII lines never get here with a match.
  std::size_t end = 0;
  int characters = 0;
  bool ascii = true;
  while (end < line.size() && characters < 8) {
    const auto c = static_cast<unsigned char>(line[end]);
    ascii = ascii && c < 0x80;
    ++end;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  if (ascii || characters < 8) return false;
  if (!uppercased(line.substr(0, end)).starts_with(tag)) return false;
  rest = line.substr(end);
  return true;
}

// A duration's number: plain digits (the common case) are converted directly, which gives the
// same value as the C library's conversion; every other form goes through it.
std::optional<double> number(std::string_view text) noexcept {
  if (!text.empty() && text.size() <= 15) {
    std::int64_t value = 0;
    bool digits = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) return static_cast<double>(value);
  }
  return parseDouble(text);
}

// A URL scheme: a letter, then letters, digits, "+", "-" and ".".
bool isScheme(std::string_view text) noexcept {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text.front())) return false;
  for (char c : text)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The location of one entry's path text, as both readers find it: a "file:" URL as it is, any
// other scheme nothing; else a path with backslashes as slashes, absolute or resolved against
// the playlist's folder. None for an empty text too: it would name the playlist's own folder; and
// none for a text holding a zero byte, which no file name holds (a "file:" URL with one is refused
// as well, so a written entry reads back the same).
std::optional<URL> locate(std::string_view path, const URL& base) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (const auto separator = path.find("://"); separator != std::string_view::npos && isScheme(path.substr(0, separator))) {
    // A URL: only local files are played. A file URL that names another host is no local file
    // either and is left out like a web address.
    if (auto url = URL::parse(path); url && url->isFileURL()) return url;
    return std::nullopt;
  }
  std::string slashed(path);
  if (slashed.find('\\') != std::string::npos) std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.front() == '/') return URL::fileURL(std::move(slashed));
  return URL::fileURL(std::move(slashed)).resolvingAgainst(base);
}

// An entry's location. For a file that was decoded as Windows-1252 (`rawBytes`), a path that
// names no existing file as decoded is tried as the bytes it was written in: another program on
// this system wrote the file name's bytes as they are, and they are no UTF-8.
std::optional<URL> locateEntry(std::string_view path, const URL& base, bool rawBytes) {
  std::optional<URL> url = locate(path, base);
  if (!url || !rawBytes || isASCII(path)) return url;
  struct stat info {};
  if (::stat(url->path().c_str(), &info) == 0) return url;
  const std::optional<std::string> raw = encodeWindows1252(path);
  if (!raw) return url;
  std::optional<URL> rawURL = locate(*raw, base);
  if (rawURL && ::stat(rawURL->path().c_str(), &info) == 0) return rawURL;
  return url;
}

// The M3U reader over lines; with CheckUTF8 it gives up (false) at the first byte that is not
// UTF-8, so that a file is checked and parsed in one pass.
template <bool CheckUTF8>
bool parseM3ULines(std::string_view text, const URL& base, bool rawBytes,
                   std::vector<PlaylistEntry>& entries, std::size_t& longLines) {
  // A guess that spares most regrowth: a row of a saved playlist takes some 60 bytes.
  entries.reserve(text.size() / 64 + 16);
  std::optional<std::string> pendingTitle;
  std::optional<double> pendingDuration;
  return pt::forEachLine<CheckUTF8>(text, [&](std::string_view raw) {
    if (raw.size() > PlaylistFile::maxLineBytes) {
      ++longLines;
      return;
    }
    const std::string_view line = pt::trimByteOrderMarks(pt::trimWhitespace(raw));
    std::string_view rest;
    if (extinfRest(line, rest)) {
      std::string_view first, second;
      const int pieces = pt::splitOnce(rest, ',', first, second);
      pendingDuration.reset();
      pendingTitle.reset();
      if (pieces >= 1) {
        const auto seconds = number(pt::trimWhitespace(first));
        if (seconds && *seconds >= 0) pendingDuration = *seconds;
      }
      if (pieces == 2) pendingTitle = clippedTitle(second);
      return;
    }
    if (line.empty() || line.front() == '#') return;  // the pending information stays
    if (auto url = locateEntry(line, base, rawBytes))
      entries.emplace_back(std::move(*url), std::move(pendingTitle), pendingDuration);
    pendingTitle.reset();
    pendingDuration.reset();
  });
}

// The PLS reader.
void parsePLSText(std::string_view text, const URL& base, bool rawBytes,
                  std::vector<PlaylistEntry>& entries, std::size_t& longLines) {
  std::map<std::int64_t, std::string> files;
  std::map<std::int64_t, std::string> titles;
  std::map<std::int64_t, double> lengths;
  pt::forEachLine(text, [&](std::string_view line) {
    if (line.size() > PlaylistFile::maxLineBytes) {
      ++longLines;
      return;
    }
    std::string_view first, second;
    if (pt::splitOnce(line, '=', first, second) != 2) return;
    const std::string key = asciiLowercased(pt::trimWhitespace(first));
    const std::string_view value = pt::trimWhitespace(second);
    auto number = [&](std::string_view prefix) -> std::optional<std::int64_t> {
      if (!std::string_view(key).starts_with(prefix)) return std::nullopt;
      return parseInt64(std::string_view(key).substr(prefix.size()));
    };
    if (auto n = number("file")) {
      files[*n] = std::string(value);
    } else if (auto t = number("title")) {
      titles[*t] = clippedTitle(value);
    } else if (auto l = number("length")) {
      if (auto seconds = parseDouble(value))
        lengths[*l] = *seconds;
      else
        lengths.erase(*l);
    }
  });
  for (const auto& [n, path] : files) {
    auto url = locateEntry(path, base, rawBytes);
    if (!url) continue;
    std::optional<std::string> title;
    if (auto t = titles.find(n); t != titles.end()) title = t->second;
    std::optional<double> duration;
    if (auto l = lengths.find(n); l != lengths.end() && l->second >= 0) duration = l->second;
    entries.emplace_back(std::move(*url), std::move(title), duration);
  }
}

}  // namespace

bool PlaylistFile::isPlaylist(const URL& url) {
  return extensions.count(asciiLowercased(url.pathExtension())) != 0;
}

std::vector<PlaylistEntry> PlaylistFile::read(const URL& url, bool* notText) {
  const std::string bytes = readRegularFile(url.path(), maxFileBytes);
  const std::string_view text = droppingByteOrderMark(bytes);
  if (notText) *notText = false;
  const URL base = url.deletingLastPathComponent();
  const bool pls = asciiLowercased(url.pathExtension()) == "pls";
  // Decoded as decodeUserText does, in its order of encodings. UTF-8 is parsed in place; an M3U
  // file is checked while it is parsed.
  std::vector<PlaylistEntry> entries;
  std::size_t longLines = 0;
  // One line for the whole file, however many lines were too long.
  struct LongLineReport {
    const URL& url;
    const std::size_t& count;
    ~LongLineReport() {
      if (count > 0)
        logError("Playlist {}: skipped {} line(s) longer than {} bytes", url.path(), count, PlaylistFile::maxLineBytes);
    }
  } report{url, longLines};
  // No text holds a zero byte (UTF-16 is checked once decoded).
  auto checkText = [&](std::string_view decoded) {
    if (notText && decoded.find('\0') != std::string_view::npos) *notText = true;
  };
  if (!pls) {
    if (parseM3ULines<true>(text, base, false, entries, longLines)) {
      checkText(text);
      return entries;
    }
    entries.clear();
    longLines = 0;
  } else if (isValidUTF8(text)) {
    checkText(text);
    parsePLSText(text, base, false, entries, longLines);
    return entries;
  }
  bool windows1252 = false;
  std::optional<std::string> decoded = decodeUTF16(text);
  if (!decoded) {
    decoded = decodeWindows1252(text);
    windows1252 = true;
  }
  if (!decoded) {
    if (notText) *notText = true;
    return {};
  }
  checkText(*decoded);
  if (pls)
    parsePLSText(*decoded, base, windows1252, entries, longLines);
  else
    parseM3ULines<false>(*decoded, base, windows1252, entries, longLines);
  return entries;
}

std::vector<PlaylistEntry> PlaylistFile::parseM3U(std::string_view text, const URL& base) {
  std::vector<PlaylistEntry> entries;
  std::size_t longLines = 0;
  parseM3ULines<false>(text, base, false, entries, longLines);
  return entries;
}

std::vector<PlaylistEntry> PlaylistFile::parsePLS(std::string_view text, const URL& base) {
  std::vector<PlaylistEntry> entries;
  std::size_t longLines = 0;
  parsePLSText(text, base, false, entries, longLines);
  return entries;
}

}  // namespace ondrel
