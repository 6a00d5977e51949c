// Helpers of the catalogue tests: files made from a few tags, a check of every catalogue invariant
// and id map, and a canonical dump of a catalogue (every record field in order, the kept-out list
// and each search blob's bytes and offsets), so that two catalogues compare byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryCatalog.h"

namespace ondrel::testing {

// Tests fill this by position, as in {"a/l/1.mp3", "Alpha", "A", "L", {}, 1}, where {} skips the
// album artist and 1 is the track number. A field inserted anywhere but at the end would shift the
// values of such lists. Fields left out stay unset.
struct FileSpec {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> albumArtist;
  std::optional<int> trackNumber;
  std::optional<int> year;
  bool compilation = false;
  std::optional<int> discNumber;
};

// The tags are engaged even when the spec names nothing but a path, so {"b/2.mp3"} stands for a
// file that was read and held no tags. A test that needs a file whose tags could not be read
// resets `tags` afterwards or writes the record itself.
inline LibraryFile makeFile(std::int64_t id, const FileSpec& spec) {
  LibraryFile file;
  file.id = id;
  file.path = spec.path;
  file.reader = 1;
  TrackTags tags;
  tags.title = spec.title;
  tags.artist = spec.artist;
  tags.album = spec.album;
  tags.albumArtist = spec.albumArtist;
  tags.trackNumber = spec.trackNumber;
  tags.year = spec.year;
  tags.compilation = spec.compilation;
  tags.discNumber = spec.discNumber;
  file.tags = tags;
  return file;
}

// Row ids 1, 2, ... in list order.
inline std::vector<LibraryFile> makeFiles(const std::vector<FileSpec>& specs) {
  std::vector<LibraryFile> files;
  for (std::size_t i = 0; i < specs.size(); ++i) files.push_back(makeFile(static_cast<std::int64_t>(i + 1), specs[i]));
  return files;
}

// Every invariant of a built catalogue and its id maps; adds a test failure for each broken one.
inline void expectValid(const LibraryCatalog& c) {
  const auto& tracks = c.tracks();
  const auto& albums = c.albums();
  const auto& artists = c.artists();
  // These hold where the next artist's ranges must begin. Comparing them with each `lower`, and
  // with the list sizes after the loop, shows that the ranges follow one another without gap or
  // overlap and cover both lists.
  std::size_t nextTrack = 0, nextAlbum = 0;
  for (std::size_t a = 0; a < artists.size(); ++a) {
    const auto& artist = artists[a];
    SCOPED_TRACE("artist " + std::to_string(a) + " " + artist.name);
    EXPECT_FALSE(artist.tracks.empty());
    EXPECT_EQ(artist.tracks.lower, nextTrack);
    EXPECT_EQ(artist.albums.lower, nextAlbum);
    // The two range checks are ASSERT because the loops below index both lists up to these bounds;
    // a range that is too long has to end the function instead of reading past the end.
    ASSERT_LE(artist.tracks.upper, tracks.size());
    ASSERT_LE(artist.albums.upper, albums.size());
    nextTrack = artist.tracks.upper;
    nextAlbum = artist.albums.upper;
    // `t` runs once over the artist's whole track range: first through the albums in their order,
    // then through the loose tracks that must come last.
    std::size_t t = artist.tracks.lower;
    for (std::size_t al = artist.albums.lower; al < artist.albums.upper; ++al) {
      const auto& album = albums[al];
      EXPECT_EQ(album.artistIndex, a);
      EXPECT_EQ(album.tracks.lower, t);
      EXPECT_FALSE(album.tracks.empty());
      EXPECT_LE(album.tracks.upper, artist.tracks.upper);
      // The second bound matters when an album's range reaches beyond its artist's: that is
      // reported just above, and the loop must still stay within the range already checked against
      // the list.
      for (; t < album.tracks.upper && t < artist.tracks.upper; ++t) {
        EXPECT_EQ(tracks[t].albumIndex, al);
        EXPECT_EQ(tracks[t].album, album.title);
        EXPECT_EQ(tracks[t].artistIndex, a);
      }
    }
    // Whatever the albums did not take is loose and must have neither an album index nor an album
    // title.
    for (; t < artist.tracks.upper; ++t) {
      EXPECT_FALSE(tracks[t].albumIndex.has_value());
      EXPECT_FALSE(tracks[t].album.has_value());
      EXPECT_EQ(tracks[t].artistIndex, a);
    }
  }
  EXPECT_EQ(nextTrack, tracks.size());
  EXPECT_EQ(nextAlbum, albums.size());
  // Id maps: every id reaches the first record that carries it.
  for (std::size_t i = 0; i < artists.size(); ++i) {
    // The scan needs no bound because it stops at i at the latest. If two artists shared an id,
    // the scope expected for both would be that of the earlier one.
    std::size_t first = 0;
    while (artists[first].id != artists[i].id) ++first;
    EXPECT_EQ(c.scope(LibraryCatalog::id(artists[i])),
              (LibraryCatalog::Scope{artists[first].tracks, artists[first].albums}));
  }
  for (std::size_t i = 0; i < albums.size(); ++i) {
    std::size_t first = 0;
    while (albums[first].id != albums[i].id) ++first;
    EXPECT_EQ(c.scope(LibraryCatalog::id(albums[i])), (LibraryCatalog::Scope{albums[first].tracks, {first, first + 1}}));
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto scope = c.scope(LibraryCatalog::id(tracks[i]));
    // An ASSERT, since the next line dereferences the scope.
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(scope->tracks.lower, i) << "track ids are unique in an index";
  }
  EXPECT_EQ(c.trackText().count(), tracks.size());
  EXPECT_EQ(c.albumText().count(), albums.size());
  EXPECT_EQ(c.artistText().count(), artists.size());
}

// Two digits for each byte, so "ab" gives "6162". Blanks, line breaks and bytes that are not UTF-8
// in a tag or path therefore cannot disturb the blank-separated lines of the dump.
inline std::string hexBytes(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (const char ch : bytes) {
    // Without the cast a signed char such as 0xff would widen to ffffffff, and the four-byte
    // buffer would cut that to "fff".
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(ch));
    out += buffer;
  }
  return out;
}

// A dash marks an absent value, which keeps it apart from a zero.
template <typename T>
std::string optionalText(const std::optional<T>& value) {
  if (!value) return "-";
  std::ostringstream out;
  out << *value;
  return out.str();
}

// The offsets are written beside the bytes because equal bytes can still be divided into entries
// and texts in different ways.
inline void dumpBlob(std::ostringstream& out, const char* name, const SearchBlob& blob) {
  out << name << ' ' << hexBytes(blob.bytes()) << " starts";
  for (auto v : blob.starts()) out << ' ' << v;
  out << " firstEnds";
  for (auto v : blob.firstEnds()) out << ' ' << v;
  out << " pathStarts";
  for (auto v : blob.pathStarts()) out << ' ' << v;
  out << '\n';
}

// Every record field in order, the kept-out list and the three blobs; texts as hex bytes.
inline std::string dump(const LibraryCatalog& c) {
  std::ostringstream out;
  // An absent album prints a dash and an empty one prints nothing, so the two stay
  // distinguishable.
  for (const auto& t : c.tracks())
    out << "track " << t.id << ' ' << hexBytes(t.path) << ' ' << hexBytes(t.title) << ' ' << hexBytes(t.artist) << ' '
        << (t.album ? hexBytes(*t.album) : "-") << ' ' << optionalText(t.albumIndex) << ' ' << t.artistIndex << ' '
        << optionalText(t.trackNumber) << ' ' << optionalText(t.discNumber) << ' ' << optionalText(t.year) << ' '
        << optionalText(t.duration) << '\n';
  // std::hex stays set on the stream, so std::dec has to follow the id before the indices are
  // written; the artist lines do the same.
  for (const auto& a : c.albums())
    out << "album " << std::hex << a.id << std::dec << ' ' << hexBytes(a.title) << ' ' << a.artistIndex << ' '
        << optionalText(a.year) << ' ' << hexBytes(a.folder) << ' ' << a.tracks.lower << ' ' << a.tracks.upper << '\n';
  for (const auto& a : c.artists())
    out << "artist " << std::hex << a.id << std::dec << ' ' << hexBytes(a.name) << ' ' << a.albums.lower << ' '
        << a.albums.upper << ' ' << a.tracks.lower << ' ' << a.tracks.upper << '\n';
  for (const auto& l : c.leftOut())
    out << "leftOut " << hexBytes(l.path) << ' ' << LibraryRules::rawValue(l.reason) << '\n';
  dumpBlob(out, "trackText", c.trackText());
  dumpBlob(out, "albumText", c.albumText());
  dumpBlob(out, "artistText", c.artistText());
  return out.str();
}

}  // namespace ondrel::testing
