// Reading playlist files: M3U/M3U8 (with "#EXTINF" information) and PLS.
#include "OndrelCore/Playlist/PlaylistFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>
#include <utility>

#include "OndrelCore/Playlist/PlaylistText.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace pt = playlisttext;

namespace {

// Reads a whole file; throws std::system_error naming the failed call.
std::string readAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "read");
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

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

}  // namespace

bool PlaylistFile::isPlaylist(const URL& url) {
  return extensions.count(asciiLowercased(url.pathExtension())) != 0;
}

std::optional<URL> PlaylistFile::locate(std::string_view path, const URL& base) {
  // An empty path would name the playlist's own folder, which is no track.
  if (path.empty()) return std::nullopt;
  if (path.find("://") != std::string_view::npos) {
    if (auto url = URL::parse(path); url && !url->scheme().empty()) {
      if (url->isFileURL()) return url;
      return std::nullopt;  // web addresses and every other scheme: local files only
    }
  }
  std::string slashed(path);
  if (slashed.find('\\') != std::string::npos) std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.front() == '/') return URL::fileURL(std::move(slashed));
  return URL::fileURL(std::move(slashed)).resolvingAgainst(base);
}

std::vector<PlaylistEntry> PlaylistFile::read(const URL& url) {
  const std::string bytes = readAll(url.path());
  // UTF-8, else Windows-1252, else nothing; valid UTF-8 is parsed in place.
  std::optional<std::string> decoded;
  std::string_view text = bytes;
  if (!pt::isValidUTF8Text(bytes)) {
    decoded = decodeWindows1252(bytes);
    if (!decoded) return {};
    text = *decoded;
  }
  const URL base = url.deletingLastPathComponent();
  if (asciiLowercased(url.pathExtension()) == "pls") return parsePLS(text, base);
  return parseM3U(text, base);
}

std::vector<PlaylistEntry> PlaylistFile::parseM3U(std::string_view text, const URL& base) {
  std::vector<PlaylistEntry> entries;
  // A guess that spares most regrowth: a row of a saved playlist takes some 60 bytes.
  entries.reserve(text.size() / 64 + 16);
  std::optional<std::string> pendingTitle;
  std::optional<double> pendingDuration;
  pt::forEachLine(text, [&](std::string_view raw) {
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
      if (pieces == 2) pendingTitle.emplace(second);
      return;
    }
    if (line.empty() || line.front() == '#') return;  // the pending information stays
    if (auto url = locate(line, base))
      entries.emplace_back(std::move(*url), std::move(pendingTitle), pendingDuration);
    pendingTitle.reset();
    pendingDuration.reset();
  });
  return entries;
}

std::vector<PlaylistEntry> PlaylistFile::parsePLS(std::string_view text, const URL& base) {
  std::map<std::int64_t, std::string> files;
  std::map<std::int64_t, std::string> titles;
  std::map<std::int64_t, double> lengths;
  pt::forEachLine(text, [&](std::string_view line) {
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
      titles[*t] = std::string(value);
    } else if (auto l = number("length")) {
      if (auto seconds = parseDouble(value))
        lengths[*l] = *seconds;
      else
        lengths.erase(*l);
    }
  });
  std::vector<PlaylistEntry> entries;
  for (const auto& [n, path] : files) {
    auto url = locate(path, base);
    if (!url) continue;
    std::optional<std::string> title;
    if (auto t = titles.find(n); t != titles.end()) title = t->second;
    std::optional<double> duration;
    if (auto l = lengths.find(n); l != lengths.end() && l->second >= 0) duration = l->second;
    entries.emplace_back(std::move(*url), std::move(title), duration);
  }
  return entries;
}

}  // namespace ondrel
