/*
 * Sorts a file's metadata items into the fields of TrackTags and derives the texts to show from
 * them. Each item goes through take, which asks fieldOf where it belongs and keeps the first
 * usable value, except that the compilation flag is gathered from all items. fillFromDictionary
 * only fills gaps in title, artist and album, so it has to run after the items for them to take
 * precedence. The shown texts and the row are worked out on request and fall back to the album
 * artist and the file name.
 */
#include "OndrelCore/Tracks/TrackTags.h"

#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding that fails on a broken escape or on bytes that are no UTF-8.
std::optional<std::string> strictPercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must exist: "%4" at the end of the text fails, "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked once over the whole result, because one character may be spread over several escapes.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::optional<TrackTags::Field> vorbisField(std::string_view rest) {
  using Field = TrackTags::Field;
  const std::optional<std::string> decoded = strictPercentDecode(rest);
  // A name that does not decode is compared as it stands. Uppercasing makes the match ignore case.
  const std::string name = uppercased(decoded ? std::string_view(*decoded) : rest);
  if (name == "ALBUMARTIST" || name == "ALBUM ARTIST" || name == "ALBUM_ARTIST") return Field::albumArtist;
  if (name == "COMPILATION") return Field::compilation;
  if (name == "TRACKNUMBER") return Field::trackNumber;
  if (name == "DISCNUMBER") return Field::discNumber;
  if (name == "DATE" || name == "YEAR") return Field::year;
  return std::nullopt;
}

// Identifiers are compared exactly, in their escaped form. "%A9" has to stay escaped here: alone
// it decodes to a byte that is no valid UTF-8, which strictPercentDecode rejects.
std::optional<TrackTags::Field> identifierField(const std::string& id) {
  using Field = TrackTags::Field;
  if (id == "id3/TPE2" || id == "id3/TP2" || id == "itsk/aART") return Field::albumArtist;
  if (id == "id3/TCMP" || id == "id3/TCP" || id == "itsk/cpil") return Field::compilation;
  if (id == "id3/TRCK" || id == "id3/TRK" || id == "itsk/trkn") return Field::trackNumber;
  if (id == "id3/TPOS" || id == "id3/TPA" || id == "itsk/disk") return Field::discNumber;
  if (id == "id3/TYER" || id == "id3/TDRC" || id == "id3/TYE" || id == "itsk/%A9day") return Field::year;
  return std::nullopt;
}

}  // namespace

// Entries must be lowercase, since shownArtist lowercases the name before looking it up.
const std::set<std::string>& TrackTags::variousArtistsTags() {
  static const std::set<std::string> names{"various artists", "various", "va", "v.a.", "varios",
                                           "varios artistas"};
  return names;
}

// A common key decides first; the format's own identifier is consulted only without one. Nullopt
// means the item is of no interest, and take skips it.
std::optional<TrackTags::Field> TrackTags::fieldOf(const MetadataItem& item) {
  if (item.commonKey) {
    switch (*item.commonKey) {
      case MetadataItem::CommonKey::title: return Field::title;
      case MetadataItem::CommonKey::artist: return Field::artist;
      case MetadataItem::CommonKey::albumName: return Field::album;
      case MetadataItem::CommonKey::artwork: return Field::artwork;
    }
  }
  if (!item.identifier) return std::nullopt;
  const std::string& id = *item.identifier;
  if (id.rfind("vorb/", 0) == 0) return vorbisField(std::string_view(id).substr(5));
  return identifierField(id);
}

std::optional<TrackTags> TrackTags::read(const URL& url, bool artwork, bool duration,
                                         const std::optional<AudioFileProperties>& properties) {
  const std::optional<FileMetadata> metadata = readFileMetadata(url.path(), artwork, duration);
  // Reading the properties from the file is wrapped in a callable, so that work is done only if
  // fromMetadata calls it.
  return fromMetadata(metadata, artwork, properties, [&] { return AudioFileProperties::read(url); });
}

void TrackTags::take(const MetadataItem& item, bool loadArtwork) {
  const std::optional<Field> field = fieldOf(item);
  if (!field) return;
  auto fillText = [&](std::optional<std::string>& target) {
    // A blank value cleans to nullopt, so the field stays open for a later item.
    if (!target) target = clean(item.stringValue);
  };
  switch (*field) {
    case Field::title: fillText(title); break;
    case Field::artist: fillText(artist); break;
    case Field::album: fillText(album); break;
    case Field::albumArtist: fillText(albumArtist); break;
    case Field::artwork:
      // Empty data does not claim the field, so a later item can still supply the cover.
      if (loadArtwork && !artwork && item.dataValue && !item.dataValue->empty()) artwork = item.dataValue;
      break;
    case Field::compilation: {
      const std::optional<std::string> text = clean(item.stringValue);
      // One item saying 1, as number or text, is enough; a later 0 does not clear the flag.
      compilation = compilation || item.numberValue == 1 || text == "1";
      break;
    }
    case Field::trackNumber:
      if (!trackNumber) trackNumber = position(item);
      break;
    case Field::discNumber:
      if (!discNumber) discNumber = position(item);
      break;
    case Field::year:
      if (!year) year = yearOf(clean(item.stringValue));
      break;
  }
}

void TrackTags::fillFromDictionary(const AudioFileProperties& properties) {
  // Stands in for a missing dictionary, so the lookups below need no case of their own.
  static const std::map<std::string, std::string> empty;
  const auto& dictionary = properties.info ? *properties.info : empty;
  auto value = [&](const char* key) -> std::optional<std::string> {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? std::nullopt : clean(found->second);
  };
  if (!title) title = value("title");
  if (!artist) artist = value("artist");
  if (!album) album = value("album");
}

// Blank text becomes nullopt, so the rest of the code can take a present value to be non-empty.
std::optional<std::string> TrackTags::clean(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trim(*value, isUnicodeWhiteSpace);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Takes the leading number of the text, so "3/12" gives 3. Text without leading digits falls
// through to the binary form, but a text number of 0 ends the search with nullopt.
std::optional<int> TrackTags::position(const MetadataItem& item) {
  if (const std::optional<std::string> text = clean(item.stringValue)) {
    std::size_t i = 0;
    while (i < text->size() && (*text)[i] == ' ') ++i;
    std::size_t digits = 0;
    while (i + digits < text->size() && isDigit((*text)[i + digits])) ++digits;
    if (digits > 0) {
      int number = 0;
      // Nine digits at most, as 999,999,999 still fits an int where ten digits might not; further
      // digits are dropped.
      for (std::size_t k = 0; k < std::min<std::size_t>(digits, 9); ++k) number = number * 10 + ((*text)[i + k] - '0');
      return number >= 1 ? std::optional<int>(number) : std::nullopt;
    }
  }
  if (!item.dataValue || item.dataValue->size() < 4) return std::nullopt;
  const auto& data = *item.dataValue;
  // The number is in the third and fourth bytes, high byte first: 0, 0, 1, 44 gives 256 + 44 =
  // 300. The casts keep bytes above 127 from turning negative.
  const int number = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
  return number != 0 ? std::optional<int>(number) : std::nullopt;
}

// Finds the first four digits in a row: "12/05/1999" gives 1999, as each slash resets the run, and
// "20040501" gives 2004.
std::optional<int> TrackTags::yearOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    run = isDigit((*text)[i]) ? run + 1 : 0;
    if (run == 4) {
      // i is at the fourth digit, so the run begins three characters back.
      const char* p = text->data() + i - 3;
      return (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    }
  }
  return std::nullopt;
}

// The album artist stands in for a missing artist unless it is one of the collective names, which
// say nothing about who performs this track.
std::optional<std::string> TrackTags::shownArtist() const {
  if (artist) return artist;
  if (albumArtist && !variousArtistsTags().contains(lowercased(*albumArtist))) return albumArtist;
  return std::nullopt;
}

std::string TrackTags::shownTitle(const URL& url) const {
  if (title) return *title;
  const std::string stem = url.deletingPathExtensionName();
  // The number prefix is dropped only when an artist is shown: "07 - Song" becomes "Song" then,
  // and otherwise stays whole.
  return shownArtist() ? titleFromFileName(stem) : stem;
}

std::string TrackTags::row(const URL& url) const {
  const std::optional<std::string> shown = shownArtist();
  return shown ? *shown + " - " + shownTitle(url) : shownTitle(url);
}

// Tries the disc-and-track form first, then the plain track form. A name that fits neither, or
// that would have nothing left, is returned unchanged, as with "07 -".
std::string TrackTags::titleFromFileName(std::string_view name) {
  const std::size_t n = name.size();
  auto digitsAt = [&](std::size_t from, std::size_t most) {
    std::size_t count = 0;
    while (from + count < n && count < most && isDigit(name[from + count])) ++count;
    return count;
  };
  // Disc and track: "1-05 Song", "01-003 Song".
  if (const std::size_t disc = digitsAt(0, 2); disc >= 1 && disc < n && name[disc] == '-') {
    const std::size_t trackStart = disc + 1;
    const std::size_t track = digitsAt(trackStart, 3);
    std::size_t i = trackStart + track;
    // Two track digits and a blank are required. In "1-05 Song" the track starts at index 2, the
    // blank is at 4 and the title begins at 5.
    if (track >= 2 && i < n && isBlank(name[i])) {
      while (i < n && isBlank(name[i])) ++i;
      if (i < n) return std::string(name.substr(i));
    }
  }
  // Track: "07 - Song", "07. Song", "07_Song", "101 - Song".
  if (const std::size_t track = digitsAt(0, 3); track >= 1) {
    std::size_t i = track;
    while (i < n && isBlank(name[i])) ++i;
    // The separator is required, so "50 Songs" keeps its number. "1999 - Song" stays whole too:
    // only three digits are taken and the next character is another 9.
    if (i < n && (name[i] == '-' || name[i] == '.' || name[i] == '_')) {
      ++i;
      while (i < n && isBlank(name[i])) ++i;
      if (i < n) return std::string(name.substr(i));
    }
  }
  return std::string(name);
}

}  // namespace ondrel
