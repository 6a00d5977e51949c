// The catalogue build: turns the flat list of indexed files into artists, albums and tracks.
//
// Which files are kept out and why; which files make one album (one folder, or its disc
// subfolders, holds one album per folded album title); which artist an album or track is filed
// under; how names are chosen when tags disagree; in which order everything is listed; and the
// 64-bit ids (FNV-1a of grouping keys made of folder paths and folded tag texts, so they survive
// rebuilds and launches). The same files in any order give the same catalogue, except that files
// whose folded paths are equal keep their input order.
//
// Runs on the calling thread; the only shared state it touches is the one-time initialisation of
// the various-artists key and the rule tables.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "OndrelCore/Library/LibraryCatalog.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

constexpr std::string_view variousArtistsName = "Various Artists";

const std::string& variousArtistsKey() {
  static const std::string key = SearchText(variousArtistsName).bytes;
  return key;
}

// Text order: canonically composed scalar values one after another, a proper prefix first. For
// well-formed UTF-8 that is the byte order of the NFC forms. Two spellings with equal NFC forms are
// ordered by their own bytes, so no tie is left open.
bool textPrecedes(std::string_view a, std::string_view b) {
  if (isASCII(a) && isASCII(b)) return a < b;
  const std::string na = isASCII(a) ? std::string(a) : precomposedNFC(a);
  const std::string nb = isASCII(b) ? std::string(b) : precomposedNFC(b);
  if (na != nb) return na < nb;
  return a < b;
}

// The file stem: the name after the last "/", cut before its last "."; ".mp3" has an empty stem.
std::string_view stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

struct Found {
  std::size_t file;  // index into the input
  const TrackTags* tags;
  std::string title;
  std::string artist;
  std::string artistKey;
  std::optional<std::string> albumKey;
  int disc = 1;
};

struct AlbumDraft {
  std::string key;
  std::string folder;
  std::string folderKey;
  std::vector<std::size_t> tracks;  // into the Found list, input order
  std::string title;
  std::string titleKey;
  std::string artist;
  std::string artistKey;
  std::size_t artistIndex = 0;
  std::optional<int> year;

  // Year ascending (undated last), then title fold in byte order, then folder fold in natural
  // order. Two folders whose folds are equal ("É" composed and decomposed) are ordered by their own
  // bytes, so the order never depends on the order the files arrived in.
  bool precedes(const AlbumDraft& other) const {
    const int y = year.value_or(std::numeric_limits<int>::max());
    const int oy = other.year.value_or(std::numeric_limits<int>::max());
    if (y != oy) return y < oy;
    if (titleKey != other.titleKey) return titleKey < other.titleKey;
    if (folderKey != other.folderKey) return LibraryRules::naturallyPrecedes(folderKey, other.folderKey);
    return folder < other.folder;
  }
};

// The most common text; equal counts go to the smaller in text order. Not empty.
std::string mostCommonText(const std::vector<std::pair<std::string, std::size_t>>& tally) {
  const std::pair<std::string, std::size_t>* best = &tally.front();
  for (const auto& entry : tally)
    if (entry.second > best->second || (entry.second == best->second && textPrecedes(entry.first, best->first)))
      best = &entry;
  return best->first;
}

void count(std::vector<std::pair<std::string, std::size_t>>& tally, std::string_view text, std::size_t weight = 1) {
  for (auto& entry : tally)
    if (entry.first == text) {
      entry.second += weight;
      return;
    }
  tally.emplace_back(std::string(text), weight);
}

// Groups texts by fold; the largest group wins, equal sizes going to the greater fold in byte
// order; within it the most common exact spelling. Gives that spelling and the group's size.
std::optional<std::pair<std::string, std::size_t>> mostCommonName(const std::vector<std::string_view>& texts,
                                                                  FoldCache& folded) {
  if (texts.empty()) return std::nullopt;
  std::map<std::string_view, std::vector<std::pair<std::string, std::size_t>>> groups;
  for (const std::string_view text : texts) count(groups[cachedFold(folded, text)], text);
  const std::vector<std::pair<std::string, std::size_t>>* best = nullptr;
  std::size_t bestSize = 0;
  for (const auto& [fold, spellings] : groups) {  // ascending folds: >= keeps the greater
    std::size_t size = 0;
    for (const auto& entry : spellings) size += entry.second;
    if (size >= bestSize) best = &spellings, bestSize = size;
  }
  return std::pair{mostCommonText(*best), bestSize};
}

// The artist key of a shown name: its fold, or the various-artists key for a various-artists fold.
std::string artistKeyOf(std::string_view name, FoldCache& folded) {
  const std::string& fold = cachedFold(folded, name);
  if (LibraryRules::variousArtistsTags().contains(fold)) return variousArtistsKey();
  return fold;
}

void resolve(AlbumDraft& draft, const std::vector<Found>& found, FoldCache& folded) {
  std::vector<std::pair<std::string, std::size_t>> titles;
  std::map<int, std::size_t> years;
  std::vector<std::string_view> albumArtists, artists;
  bool compilation = false;
  for (const std::size_t member : draft.tracks) {
    const Found& f = found[member];
    count(titles, *f.tags->album);
    if (f.tags->year) ++years[*f.tags->year];
    if (f.tags->albumArtist) albumArtists.push_back(*f.tags->albumArtist);
    compilation = compilation || f.tags->compilation;
    artists.push_back(f.artist);
  }
  draft.title = mostCommonText(titles);
  draft.titleKey = cachedFold(folded, draft.title);
  std::size_t bestYearCount = 0;
  for (const auto& [year, n] : years)  // ascending years: > keeps the smaller on a tie
    if (n > bestYearCount) draft.year = year, bestYearCount = n;
  if (!albumArtists.empty()) {
    draft.artist = mostCommonName(albumArtists, folded)->first;
  } else if (compilation) {
    draft.artist = variousArtistsName;
  } else {
    const auto [name, size] = *mostCommonName(artists, folded);
    draft.artist = size * 2 > draft.tracks.size() ? name : std::string(variousArtistsName);
  }
  draft.artistKey = artistKeyOf(draft.artist, folded);
  if (draft.artistKey == variousArtistsKey()) draft.artist = variousArtistsName;
}

}  // namespace

std::shared_ptr<const LibraryCatalog> LibraryCatalog::build(const std::vector<LibraryFile>& files) {
  FoldCache folded;

  // Step 1: classify each file.
  std::vector<Found> found;
  found.reserve(files.size());
  std::vector<std::size_t> keptOut;
  std::vector<std::string> pathFolds(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LibraryFile& file = files[i];
    SearchText::append(file.path, pathFolds[i]);
    if (LibraryRules::leftOut(file.tags)) {
      keptOut.push_back(i);
      continue;
    }
    const TrackTags& tags = *file.tags;
    Found f{i, &tags, {}, *tags.shownArtist(), {}, std::nullopt, 1};
    f.title = tags.title ? *tags.title : TrackTags::titleFromFileName(stem(file.path));
    f.artistKey = artistKeyOf(f.artist, folded);
    if (tags.album) {
      std::string key(LibraryRules::albumFolder(file.path));
      key += '\0';
      key += cachedFold(folded, *tags.album);
      f.albumKey = std::move(key);
    }
    if (tags.discNumber)
      f.disc = *tags.discNumber;
    else if (tags.album)
      f.disc = LibraryRules::folderDisc(file.path).value_or(1);
    found.push_back(std::move(f));
  }

  // Step 2: the kept-out list, by folded path in natural order (stable).
  std::stable_sort(keptOut.begin(), keptOut.end(), [&](std::size_t a, std::size_t b) {
    return LibraryRules::naturallyPrecedes(pathFolds[a], pathFolds[b]);
  });
  std::vector<LeftOut> leftOut;
  leftOut.reserve(keptOut.size());
  for (const std::size_t i : keptOut) leftOut.push_back({files[i].path, *LibraryRules::leftOut(files[i].tags)});

  // Step 3: albums by key, loose tracks in input order.
  std::vector<AlbumDraft> drafts;
  std::unordered_map<std::string_view, std::size_t> draftOfKey;
  std::vector<std::size_t> loose;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i].albumKey) {
      loose.push_back(i);
      continue;
    }
    const auto [at, inserted] = draftOfKey.try_emplace(*found[i].albumKey, drafts.size());
    if (inserted) {
      AlbumDraft draft;
      draft.key = *found[i].albumKey;
      draft.folder = LibraryRules::albumFolder(files[found[i].file].path);
      draft.folderKey = cachedFold(folded, draft.folder);
      drafts.push_back(std::move(draft));
    }
    drafts[at->second].tracks.push_back(i);
  }

  // Step 4: resolve each album's title, year and artist.
  for (AlbumDraft& draft : drafts) resolve(draft, found, folded);

  // Step 5: artist names, by weighted spellings per artist key; step 6: artists in key byte order.
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> spellings;
  for (const AlbumDraft& draft : drafts) count(spellings[draft.artistKey], draft.artist, draft.tracks.size());
  for (const std::size_t i : loose) {
    const Found& f = found[i];
    count(spellings[f.artistKey], f.artistKey == variousArtistsKey() ? variousArtistsName : f.artist);
  }
  std::unordered_map<std::string_view, std::size_t> artistOfKey;
  std::vector<std::string> names;
  names.reserve(spellings.size());
  for (const auto& [key, tally] : spellings) {
    artistOfKey.emplace(key, names.size());
    names.push_back(mostCommonText(tally));
  }

  // Step 7: order within each artist (all sorts stable).
  std::vector<std::vector<std::size_t>> albumsOf(names.size()), looseOf(names.size());
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    drafts[d].artistIndex = artistOfKey.at(drafts[d].artistKey);
    albumsOf[drafts[d].artistIndex].push_back(d);
  }
  for (const std::size_t i : loose) looseOf[artistOfKey.at(found[i].artistKey)].push_back(i);
  const auto inAlbumPrecedes = [&](std::size_t a, std::size_t b) {
    const Found& fa = found[a];
    const Found& fb = found[b];
    if (fa.disc != fb.disc) return fa.disc < fb.disc;
    const int na = fa.tags->trackNumber.value_or(std::numeric_limits<int>::max());
    const int nb = fb.tags->trackNumber.value_or(std::numeric_limits<int>::max());
    if (na != nb) return na < nb;
    return LibraryRules::naturallyPrecedes(pathFolds[fa.file], pathFolds[fb.file]);
  };
  std::vector<std::string> titleFolds(found.size());
  for (std::vector<std::size_t>& list : looseOf)
    for (const std::size_t i : list) SearchText::append(found[i].title, titleFolds[i]);
  for (std::size_t a = 0; a < names.size(); ++a) {
    std::stable_sort(albumsOf[a].begin(), albumsOf[a].end(),
                     [&](std::size_t x, std::size_t y) { return drafts[x].precedes(drafts[y]); });
    std::stable_sort(looseOf[a].begin(), looseOf[a].end(), [&](std::size_t x, std::size_t y) {
      if (titleFolds[x] != titleFolds[y]) return titleFolds[x] < titleFolds[y];
      return LibraryRules::naturallyPrecedes(pathFolds[found[x].file], pathFolds[found[y].file]);
    });
  }
  for (AlbumDraft& draft : drafts) std::stable_sort(draft.tracks.begin(), draft.tracks.end(), inAlbumPrecedes);

  // Step 8: emit artist by artist.
  std::vector<Track> tracks;
  std::vector<Album> albums;
  std::vector<Artist> artists;
  tracks.reserve(found.size());
  albums.reserve(drafts.size());
  artists.reserve(names.size());
  const auto emit = [&](const Found& f, std::optional<std::size_t> albumIndex, const std::string* albumTitle,
                        std::size_t artistIndex) {
    const LibraryFile& file = files[f.file];
    tracks.push_back(Track{file.id, file.path, f.title, f.artist,
                           albumTitle ? std::optional<std::string>(*albumTitle) : std::nullopt, albumIndex,
                           artistIndex, f.tags->trackNumber, f.tags->discNumber, f.tags->year, f.tags->duration});
  };
  std::size_t keyIndex = 0;
  for (const auto& entry : spellings) {
    const std::size_t artistIndex = keyIndex++;
    const std::size_t albumsStart = albums.size();
    const std::size_t tracksStart = tracks.size();
    for (const std::size_t d : albumsOf[artistIndex]) {
      const AlbumDraft& draft = drafts[d];
      const std::size_t albumIndex = albums.size();
      albums.push_back(Album{fnv1a64(draft.key), draft.title, artistIndex, draft.year, draft.folder,
                             {tracks.size(), tracks.size() + draft.tracks.size()}});
      for (const std::size_t member : draft.tracks) emit(found[member], albumIndex, &draft.title, artistIndex);
    }
    for (const std::size_t i : looseOf[artistIndex]) emit(found[i], std::nullopt, nullptr, artistIndex);
    artists.push_back(Artist{fnv1a64(entry.first), names[artistIndex], {albumsStart, albums.size()},
                             {tracksStart, tracks.size()}});
  }

  // Steps 9 and 10: id maps and search texts, sharing this build's fold cache.
  return std::make_shared<const LibraryCatalog>(std::move(tracks), std::move(albums), std::move(artists),
                                                std::move(leftOut), folded);
}

}  // namespace ondrel
