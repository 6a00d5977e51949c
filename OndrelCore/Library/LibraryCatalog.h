// The in-memory picture of the music library: every indexed track filed under an artist and, where
// it has one, an album, the files kept out and why, and the search texts of all three kinds.
//
// A catalogue is an immutable snapshot, shared as std::shared_ptr<const LibraryCatalog>: built off
// the main thread (build(), LibraryCatalogBuild.cpp), then read from any thread without locks.
//
// Invariants of a built catalogue (the build guarantees them; tests check every one):
//   1. Every artist has at least one track; an artist without albums has an empty `albums` range
//      positioned at the end of the previous artist's albums.
//   2. The `tracks` ranges of consecutive artists are adjacent and cover `tracks` exactly; so do
//      their `albums` ranges over `albums`.
//   3. Within an artist's `tracks` range come first its albums' tracks, album by album in the order
//      of its `albums` range (each album's range adjacent to the next), then its tracks without album.
//   4. Every track in an album's range carries that album's index, title and artist index; a track
//      without album has neither `album` nor `albumIndex`.
//   5. An album's `artistIndex` is the artist whose `albums` range holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OndrelCore/Library/LibraryFile.h"
#include "OndrelCore/Library/LibraryItemID.h"
#include "OndrelCore/Library/LibraryRules.h"
#include "OndrelCore/Library/SearchBlob.h"

namespace ondrel {

class LibraryCatalog {
 public:
  struct Track {
    std::int64_t id = 0;  // the file's row id in the library index
    std::string path;     // relative to the library folder, as the index stores it
    std::string title;    // the title tag, or a title made from the file name
    std::string artist;   // the track's own shown artist
    std::optional<std::string> album;     // the resolved title of its album
    std::optional<std::size_t> albumIndex;  // into albums()
    std::size_t artistIndex = 0;  // into artists(): the artist it is filed under (its album's artist)
    std::optional<int> trackNumber;
    std::optional<int> discNumber;  // the tag only, never a number read from a folder name
    std::optional<int> year;
    std::optional<double> duration;  // seconds

    // "artist - title": the title a library track gets as a playlist entry.
    std::string row() const { return artist + " - " + title; }
    friend bool operator==(const Track&, const Track&) = default;
  };

  struct Album {
    std::uint64_t id = 0;  // FNV-1a of its album key
    std::string title;
    std::size_t artistIndex = 0;
    std::optional<int> year;  // the most common year of its tracks
    std::string folder;       // relative to the library folder, without a disc subfolder
    IndexRange tracks;
    friend bool operator==(const Album&, const Album&) = default;
  };

  struct Artist {
    std::uint64_t id = 0;  // FNV-1a of its artist key
    std::string name;
    IndexRange albums;
    IndexRange tracks;
    friend bool operator==(const Artist&, const Artist&) = default;
  };

  struct LeftOut {
    std::string path;
    LibraryRules::LeftOut reason;
    friend bool operator==(const LeftOut&, const LeftOut&) = default;
  };

  struct Scope {
    IndexRange tracks;
    IndexRange albums;
    friend bool operator==(const Scope&, const Scope&) = default;
  };

  // The catalogue of no files. One instance, made on first use (thread-safe); never changes.
  static const std::shared_ptr<const LibraryCatalog>& empty();

  // Builds the catalogue of a list of indexed files. The same files in any order give the same
  // album and artist ids; files whose folded paths are equal keep their input order. Runs on the
  // calling thread (meant for a background task); never fails except std::bad_alloc.
  static std::shared_ptr<const LibraryCatalog> build(const std::vector<LibraryFile>& files);

  // From ready records (the build's last step): makes the id maps (the first index of a repeated
  // id wins) and the three search blobs, folding repeated texts through `folded`. The records must
  // keep the invariants above.
  LibraryCatalog(std::vector<Track> tracks, std::vector<Album> albums, std::vector<Artist> artists,
                 std::vector<LeftOut> leftOut, FoldCache& folded);

  const std::vector<Track>& tracks() const noexcept { return tracks_; }
  const std::vector<Album>& albums() const noexcept { return albums_; }
  const std::vector<Artist>& artists() const noexcept { return artists_; }
  const std::vector<LeftOut>& leftOut() const noexcept { return leftOut_; }
  const SearchBlob& trackText() const noexcept { return trackText_; }
  const SearchBlob& albumText() const noexcept { return albumText_; }
  const SearchBlob& artistText() const noexcept { return artistText_; }

  static LibraryItemID id(const Track& track) noexcept { return LibraryItemID::track(track.id); }
  static LibraryItemID id(const Album& album) noexcept { return LibraryItemID::album(album.id); }
  static LibraryItemID id(const Artist& artist) noexcept { return LibraryItemID::artist(artist.id); }

  // The index ranges an id stands for: a track gives its row and an empty albums range at 0; an
  // album its tracks and itself; an artist its tracks and albums. None for an unknown id.
  std::optional<Scope> scope(LibraryItemID id) const;

  // The tracks of the ids in order, each row once. None as soon as one id is unknown (nothing
  // partial); an empty list gives an empty list.
  std::optional<std::vector<Track>> tracks(const std::vector<LibraryItemID>& ids) const;

  // Ranked search (SearchBlob::matches) over the query's terms: indices into tracks() / albums()
  // within the scope's range (every index without a scope; nothing for an unknown scope), and into
  // artists(). A query without terms lists the whole range in catalogue order. Any thread.
  std::vector<std::size_t> tracksMatching(std::string_view query, std::optional<LibraryItemID> in = std::nullopt) const;
  std::vector<std::size_t> albumsMatching(std::string_view query, std::optional<LibraryItemID> in = std::nullopt) const;
  std::vector<std::size_t> artistsMatching(std::string_view query) const;

 private:
  std::vector<Track> tracks_;
  std::vector<Album> albums_;
  std::vector<Artist> artists_;
  std::vector<LeftOut> leftOut_;
  std::unordered_map<std::int64_t, std::size_t> trackRows_;
  std::unordered_map<std::uint64_t, std::size_t> albumIDs_;
  std::unordered_map<std::uint64_t, std::size_t> artistIDs_;
  SearchBlob trackText_;
  SearchBlob albumText_;
  SearchBlob artistText_;
};

// The 64-bit FNV-1a hash of a byte string: the album and artist ids. Control clients keep these
// ids, so the hash and the keys it is applied to never change without a migration.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

}  // namespace ondrel
