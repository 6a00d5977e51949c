// Writing extended M3U. Each item takes exactly two rows, whatever its title and path hold: a tag
// or a file name must never be able to add rows to a saved playlist.
#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "OndrelCore/Playlist/PlaylistText.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace pt = playlisttext;

namespace {

void appendDuration(std::string& out, const std::optional<double>& duration) {
  // Unknown, and lengths without a whole-second form (infinite, NaN, beyond 64 bits), read as -1.
  std::optional<std::int64_t> seconds;
  if (duration) seconds = exactInteger<std::int64_t>(roundHalfAway(*duration));
  if (!seconds) {
    out += "-1";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", *seconds);
}

// The title on one row: every line break (a CR LF pair counts once) becomes a blank. Bytes that
// are not UTF-8 (a title taken from such a file name) are replaced, so that the file stays UTF-8
// and the other rows keep their accents.
void appendTitle(std::string& out, std::string_view title) {
  std::string repaired;
  if (!isValidUTF8(title)) {
    repaired = repairUTF8(title);
    title = repaired;
  }
  std::size_t i = 0;
  while (i < title.size()) {
    if (std::size_t len = pt::newlineLength(title, i)) {
      if (title[i] == '\r' && i + 1 < title.size() && title[i + 1] == '\n') ++len;
      out += ' ';
      i += len;
    } else {
      out += title[i++];
    }
  }
}

// True when the path, written as a plain row, reads back as the same path: valid UTF-8, no line
// break, no backslash (the reader turns it into "/"), nothing at its ends that the reader trims.
bool readsBackPlain(std::string_view path) {
  if (path.empty() || path.front() != '/') return true;  // not absolute: written as it stands
  if (!isValidUTF8(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (pt::containsNewline(path)) return false;
  return pt::trimByteOrderMarks(pt::trimWhitespace(path)) == path;
}

}  // namespace

std::string PlaylistFile::m3u(const std::vector<PlaylistItem>& items) {
  std::string out = "#EXTM3U\n";
  out.reserve(items.size() * 96 + out.size());
  for (const PlaylistItem& item : items) {
    out += "#EXTINF:";
    appendDuration(out, item.duration);
    out += ',';
    if (item.title)
      appendTitle(out, *item.title);
    else
      appendTitle(out, item.url().deletingPathExtensionName());
    out += '\n';
    const URL& url = item.url();
    if (!url.isFileURL()) {
      out += url.absoluteString();
    } else {
      const std::string path = url.path();
      out += readsBackPlain(path) ? path : url.absoluteString();
    }
    out += '\n';
  }
  return out;
}

}  // namespace ondrel
