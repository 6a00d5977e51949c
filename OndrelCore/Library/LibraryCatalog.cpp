/*
 * Fills a catalogue's lookup tables and search texts from finished records, then answers id and
 * text queries against them. The constructor maps ids to positions and gathers the texts of
 * tracks, albums and artists into three blobs. scope() turns an id into index ranges, and the
 * queries that take ids go through it, so an id resolves the same way in each.
 */
#include "OndrelCore/Library/LibraryCatalog.h"

#include <unordered_set>

namespace ondrel {

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast stops bytes from 0x80 up being sign-extended where char is signed; without it 0xE9
    // would also flip the upper bits of the hash, and ids would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

const std::shared_ptr<const LibraryCatalog>& LibraryCatalog::empty() {
  static const std::shared_ptr<const LibraryCatalog> instance = [] {
    FoldCache folded;
    return std::make_shared<const LibraryCatalog>(std::vector<Track>{}, std::vector<Album>{},
                                                  std::vector<Artist>{}, std::vector<LeftOut>{}, folded);
  }();
  return instance;
}

LibraryCatalog::LibraryCatalog(std::vector<Track> tracks, std::vector<Album> albums, std::vector<Artist> artists,
                               std::vector<LeftOut> leftOut, FoldCache& folded)
    : tracks_(std::move(tracks)), albums_(std::move(albums)), artists_(std::move(artists)),
      leftOut_(std::move(leftOut)) {
  // A repeated id keeps its first (lowest) index.
  trackRows_.reserve(tracks_.size());
  for (std::size_t i = 0; i < tracks_.size(); ++i) trackRows_.try_emplace(tracks_[i].id, i);
  albumIDs_.reserve(albums_.size());
  for (std::size_t i = 0; i < albums_.size(); ++i) albumIDs_.try_emplace(albums_[i].id, i);
  artistIDs_.reserve(artists_.size());
  for (std::size_t i = 0; i < artists_.size(); ++i) artistIDs_.try_emplace(artists_[i].id, i);

  const std::string_view none;
  std::vector<std::vector<std::string_view>> records;
  std::vector<std::string_view> paths;
  records.reserve(tracks_.size());
  paths.reserve(tracks_.size());
  // The views point into the member vectors, not the moved-from parameters. Each record has four
  // fields, with an empty one for a missing album, so a field keeps its position.
  for (const Track& track : tracks_) {
    const std::string_view album = track.album ? std::string_view(*track.album) : none;
    // Found through the album, so a track without one leaves this field empty although it is filed
    // under an artist.
    const std::string_view albumArtist =
        track.albumIndex ? std::string_view(artists_[albums_[*track.albumIndex].artistIndex].name) : none;
    records.push_back({track.title, track.artist, album, albumArtist});
    paths.push_back(track.path);
  }
  trackText_ = SearchBlob(records, paths, folded);

  records.clear();
  for (const Album& album : albums_) records.push_back({album.title, artists_[album.artistIndex].name});
  albumText_ = SearchBlob(records, std::nullopt, folded);

  records.clear();
  for (const Artist& artist : artists_) records.push_back({artist.name});
  artistText_ = SearchBlob(records, std::nullopt, folded);
}

// Ranges are half-open: a track at row 7 gives {7, 8}. Its albums range is empty, so an album
// search scoped to a track has nothing to look through.
std::optional<LibraryCatalog::Scope> LibraryCatalog::scope(LibraryItemID id) const {
  switch (id.kind()) {
    case LibraryItemID::Kind::track:
      if (const auto found = trackRows_.find(id.trackRowID()); found != trackRows_.end())
        return Scope{{found->second, found->second + 1}, {0, 0}};
      return std::nullopt;
    case LibraryItemID::Kind::album:
      if (const auto found = albumIDs_.find(id.key()); found != albumIDs_.end())
        return Scope{albums_[found->second].tracks, {found->second, found->second + 1}};
      return std::nullopt;
    case LibraryItemID::Kind::artist:
      if (const auto found = artistIDs_.find(id.key()); found != artistIDs_.end()) {
        const Artist& artist = artists_[found->second];
        return Scope{artist.tracks, artist.albums};
      }
      return std::nullopt;
  }
  // Reached only if the kind matches none of the cases above.
  return std::nullopt;
}

std::optional<std::vector<LibraryCatalog::Track>> LibraryCatalog::tracks(const std::vector<LibraryItemID>& ids) const {
  std::vector<Track> result;
  std::unordered_set<std::size_t> taken;
  for (const LibraryItemID& id : ids) {
    const std::optional<Scope> found = scope(id);
    if (!found) return std::nullopt;
    // Overlapping ids add a row once, at its first mention: a track at row 5 followed by its album
    // at rows 4 to 6 gives 5, 4, 6.
    for (std::size_t row = found->tracks.lower; row < found->tracks.upper; ++row)
      if (taken.insert(row).second) result.push_back(tracks_[row]);
  }
  return result;
}

std::vector<std::size_t> LibraryCatalog::tracksMatching(std::string_view query, std::optional<LibraryItemID> in) const {
  IndexRange range{0, tracks_.size()};
  if (in) {
    const std::optional<Scope> found = scope(*in);
    if (!found) return {};
    range = found->tracks;
  }
  return trackText_.matches(SearchText::terms(query), range);
}

std::vector<std::size_t> LibraryCatalog::albumsMatching(std::string_view query, std::optional<LibraryItemID> in) const {
  IndexRange range{0, albums_.size()};
  if (in) {
    const std::optional<Scope> found = scope(*in);
    if (!found) return {};
    // An album scope leaves just that album to search, an artist scope that artist's albums.
    range = found->albums;
  }
  return albumText_.matches(SearchText::terms(query), range);
}

std::vector<std::size_t> LibraryCatalog::artistsMatching(std::string_view query) const {
  return artistText_.matches(SearchText::terms(query), IndexRange{0, artists_.size()});
}

}  // namespace ondrel
