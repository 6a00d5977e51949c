// The library actions: status, play and add, the left-out files, rescans, and the search. The
// matching runs off the main thread over the one catalogue taken when the search started.
#include <cmath>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Control/FirstValue.h"
#include "OndrelApp/Control/ReplyFitting.h"

namespace ondrel {

namespace {

// The unreadable case breaks out to the shared return at the end, which also answers a value
// outside the enum. Without a default label, a compiler can still warn when a new reason has no
// case.
const char* reasonWord(LibraryRules::LeftOut reason) {
  switch (reason) {
    case LibraryRules::LeftOut::noTags:
      return "no-tags";
    case LibraryRules::LeftOut::noArtist:
      return "no-artist";
    case LibraryRules::LeftOut::unreadable:
      break;
  }
  return "unreadable";
}

// Catalogue paths are relative, so they need a root. Without a chosen folder the root is "/",
// which keeps callers from having to handle a missing one.
URL rootOf(const Library& library) { return library.folder() ? *library.folder() : URL::fileURL("/"); }

std::string wirePath(const URL& root, const std::string& relative) {
  return root.appendingPathComponent(relative).textForm();
}

// The base that library replies start from. Because reply.library is filled here, callers can go
// on to add leftOut or results through it without checking it.
ControlResponse libraryReply(ControlLibraryStatus status) {
  ControlResponse reply;
  reply.ok = true;
  reply.library.emplace().status = std::move(status);
  return reply;
}

ControlLibraryArtist wireArtist(const LibraryCatalog::Artist& artist) {
  return {LibraryCatalog::id(artist).description(), controlfit::clipped(artist.name),
          static_cast<std::int64_t>(artist.albums.size()), static_cast<std::int64_t>(artist.tracks.size())};
}

// The album must come from this same catalogue: artistIndex is a position in its artists() and
// means nothing in another one.
ControlLibraryAlbum wireAlbum(const LibraryCatalog::Album& album, const LibraryCatalog& catalog) {
  const LibraryCatalog::Artist& artist = catalog.artists()[album.artistIndex];
  ControlLibraryAlbum out;
  out.id = LibraryCatalog::id(album).description();
  out.title = controlfit::clipped(album.title);
  out.artist = controlfit::clipped(artist.name);
  out.artistID = LibraryCatalog::id(artist).description();
  if (album.year) out.year = *album.year;
  out.tracks = static_cast<std::int64_t>(album.tracks.size());
  return out;
}

ControlLibraryTrack wireTrack(const LibraryCatalog::Track& track, const LibraryCatalog& catalog, const URL& folder) {
  ControlLibraryTrack out;
  out.id = LibraryCatalog::id(track).description();
  out.title = controlfit::clipped(track.title);
  out.artist = controlfit::clipped(track.artist);
  out.artistID = LibraryCatalog::id(catalog.artists()[track.artistIndex]).description();
  // A track may have no album, and then both album fields stay unset. The artist index above is
  // used without such a test, so a track is taken to have one.
  if (track.albumIndex) {
    const LibraryCatalog::Album& album = catalog.albums()[*track.albumIndex];
    out.album = controlfit::clipped(album.title);
    out.albumID = LibraryCatalog::id(album).description();
  }
  if (track.trackNumber) out.number = *track.trackNumber;
  if (track.discNumber) out.disc = *track.discNumber;
  if (track.year) out.year = *track.year;
  // JSON has no form for NaN or infinity, so a duration that isn't finite is left out like a
  // missing one.
  if (track.duration && std::isfinite(*track.duration)) out.duration = *track.duration;
  out.path = wirePath(folder, track.path);
  return out;
}

// The three ranked index lists of a search.
struct Matches {
  std::vector<std::size_t> artists, albums, tracks;
};

}  // namespace

ControlLibraryStatus ControlAPI::libraryStatus(const Library& library) {
  return libraryStatus(library.state(), *library.catalog(), library.folder(), library.scannedAt());
}

// Works from the parts instead of a Library, so a status can be made for any combination of them.
// Everything is copied into the result, which keeps no reference to the catalogue or the state.
ControlLibraryStatus ControlAPI::libraryStatus(const Library::State& state, const LibraryCatalog& catalog,
                                               const std::optional<URL>& folder,
                                               const std::optional<double>& scannedAt) {
  ControlLibraryStatus status;
  status.tracks = static_cast<std::int64_t>(catalog.tracks().size());
  status.albums = static_cast<std::int64_t>(catalog.albums().size());
  status.artists = static_cast<std::int64_t>(catalog.artists().size());
  status.leftOut = static_cast<std::int64_t>(catalog.leftOut().size());
  // The folder's path without its trailing "/", in the form "open" takes back.
  if (folder) status.folder = URL::fileURL(folder->path()).textForm();
  if (scannedAt) status.scannedAt = *scannedAt;
  using Kind = Library::State::Kind;
  // Progress is filled only while scanning and the error only after a failure. There is no default
  // label, so a new kind needs its own case here or status.state keeps its initial value.
  switch (state.kind) {
    case Kind::scanning:
      status.state = "scanning";
      status.progress = ControlLibraryProgress{
          state.progress.phase == LibraryScanner::Progress::Phase::walking ? "walking" : "reading",
          state.progress.done, state.progress.total};
      break;
    case Kind::failed:
      status.state = "failed";
      status.error = state.message;
      break;
    case Kind::loading:
      status.state = "loading";
      break;
    case Kind::noFolder:
      status.state = "no-folder";
      break;
    case Kind::ready:
      status.state = "ready";
      break;
    case Kind::offline:
      status.state = "offline";
      break;
    case Kind::needsAccess:
      status.state = "needs-access";
      break;
  }
  return status;
}

Task<ControlResponse> ControlAPI::handleLibrary(ControlAction action, ControlRequest request) {
  // Both pointers are locked once and stay in the coroutine's frame, so the library outlives the
  // waits below even if its owner lets go of it meanwhile.
  std::shared_ptr<LibraryHost> host = parts_.library.lock();
  std::shared_ptr<Library> library = host ? host->library() : nullptr;
  if (!library) co_return ControlResponse::failure("Library unavailable");
  const std::string word(rawValue(action));
  switch (action) {
    case ControlAction::library:
      co_return libraryReply(libraryStatus(*library));
    case ControlAction::librarySearch:
      co_return co_await search(library, std::move(request));
    case ControlAction::libraryPlay:
    case ControlAction::libraryAdd: {
      std::vector<std::string> texts;
      // The list wins over the single id. An empty list therefore fails below even when itemID is
      // also set.
      if (request.itemIDs) {
        texts = *request.itemIDs;
      } else if (request.itemID) {
        texts.push_back(*request.itemID);
      }
      std::vector<LibraryItemID> ids;
      for (const std::string& text : texts) {
        auto id = LibraryItemID::parse(text);
        // Stopping at the first bad text leaves ids shorter than texts, which the size check
        // catches. With three texts and a bad second one, ids holds 1 against 3 and the whole
        // request is refused.
        if (!id) break;
        ids.push_back(*id);
      }
      if (ids.empty() || ids.size() != texts.size())
        co_return ControlResponse::failure(word + " requires library IDs (t:…, al:… or ar:…)");
      bool queue = false;
      if (action == ControlAction::libraryAdd) {
        // A missing mode counts as "end": the comparison below is false for an empty optional, so
        // queue is true for "next" alone.
        if (request.mode && *request.mode != "end" && *request.mode != "next")
          co_return ControlResponse::failure("library-add mode must be end or next");
        queue = request.mode == "next";
      }
      std::vector<PlaylistItem> items;
      // The items are resolved before playback is touched, so a library that can't provide them
      // leaves the playlist as it was.
      try {
        items = library->playlistItems(ids);
      } catch (const Library::Unavailable& error) {
        co_return ControlResponse::failure(error.message());
      }
      Playback& playback = controller().playback();
      ControlResponse reply;
      std::optional<std::size_t> added;
      if (action == ControlAction::libraryPlay) {
        // The wait is bounded. If it runs out, added is empty and the reply still says ok, only
        // without a count.
        added = co_await result(playback.replace(std::move(items), true), kControlWaitSeconds);
      } else {
        added = playback.insert(std::move(items), std::nullopt, queue);
      }
      // Read after the playlist was changed, so that the playback state in the reply includes the
      // new items.
      reply = libraryReply(libraryStatus(*library));
      reply.state = state();
      if (added) reply.added = static_cast<std::int64_t>(*added);
      co_return reply;
    }
    case ControlAction::libraryLeftOut: {
      std::int64_t offset = request.offset.value_or(0);
      std::int64_t limit = request.limit.value_or(50);
      // The range check has to come before the casts below, where a negative offset would turn
      // into a huge unsigned number.
      if (offset < 0 || limit < 1 || limit > 100) co_return ControlResponse::failure(kOffsetLimitText);
      // Holding the catalogue here keeps the leftOut reference valid while the pages are built.
      std::shared_ptr<const LibraryCatalog> catalog = library->catalog();
      const auto& leftOut = catalog->leftOut();
      const URL root = rootOf(*library);
      // Clamping start first keeps the subtraction below from wrapping. With 120 files, offset 100
      // and limit 50 give start 100 and count 20; offset 500 gives start 120 and an empty page,
      // not a failure.
      const std::size_t start = std::min(static_cast<std::size_t>(offset), leftOut.size());
      const std::size_t count = std::min(static_cast<std::size_t>(limit), leftOut.size() - start);
      std::vector<ControlLibraryLeftOut::File> files;
      for (std::size_t i = start; i < start + count; ++i)
        files.push_back({wirePath(root, leftOut[i].path), reasonWord(leftOut[i].reason)});
      ControlLibraryStatus status = libraryStatus(*library);
      // Makes the reply with the first k files. It copies from files and status and uses up
      // neither, since it is called again for the final reply. The total stays the full count, so
      // a client can tell that a shortened page has more after it.
      auto build = [&](std::size_t k) {
        ControlResponse reply = libraryReply(status);
        ControlLibraryLeftOut& page = reply.library->leftOut.emplace();
        page.files.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(k));
        page.total = static_cast<std::int64_t>(leftOut.size());
        page.offset = offset;
        return reply;
      };
      std::optional<std::size_t> k = controlfit::largestFitting(files.size(), build, &probes.fittingEncodings);
      if (!k) co_return ControlResponse::failure("Library response too large");
      co_return build(*k);
    }
    case ControlAction::libraryScan:
      // The loading check comes before the folder check, so a library still loading is reported as
      // such whether or not it has a folder yet.
      if (library->state().kind == Library::State::Kind::loading)
        co_return ControlResponse::failure("The library is still loading.");
      if (!library->folder())
        co_return ControlResponse::failure("Choose a library folder in Ondrel first: File → Choose Library Folder…");
      // The request's enabled flag is handed on as the rescan's argument, false when absent. The
      // rescan isn't awaited, so the reply shows the state right after the call.
      library->rescan(request.enabled.value_or(false));
      co_return libraryReply(libraryStatus(*library));
    default:
      co_return ControlResponse::failure("Unknown action: " + word);
  }
}

Task<ControlResponse> ControlAPI::search(std::shared_ptr<Library> library, ControlRequest request) {
  std::int64_t offset = request.offset.value_or(0);
  std::int64_t limit = request.limit.value_or(50);
  if (offset < 0 || limit < 1 || limit > 100) co_return ControlResponse::failure(kOffsetLimitText);
  if (request.mode && *request.mode != "artists" && *request.mode != "albums" && *request.mode != "tracks")
    co_return ControlResponse::failure("library-search mode must be artists, albums or tracks");
  std::shared_ptr<const LibraryCatalog> catalog = library->catalog();
  std::optional<LibraryItemID> scope;
  if (request.itemID) {
    scope = LibraryItemID::parse(*request.itemID);
    // The id must parse and also exist in the catalogue that will be searched. Tracks are turned
    // away next, since only an artist or an album can be browsed into.
    if (!scope || !catalog->scope(*scope)) co_return ControlResponse::failure("Not in the library: " + *request.itemID);
    if (scope->kind() == LibraryItemID::Kind::track)
      co_return ControlResponse::failure("Browse an artist or album: " + *request.itemID + " is a track");
  }
  const std::string query = request.query.value_or("");
  const URL folder = rootOf(*library);

  // The captures are copies, so the worker shares nothing with this coroutine but the const
  // catalogue. An artist scope leaves the artist list empty, and an album scope leaves only
  // tracks.
  auto match = [catalog, scope, query] {
    Matches m;
    if (!scope) m.artists = catalog->artistsMatching(query);
    if (!scope || scope->kind() == LibraryItemID::Kind::artist) m.albums = catalog->albumsMatching(query, scope);
    m.tracks = catalog->tracksMatching(query, scope);
    return m;
  };
  // The matches are positions in the catalogue captured above. Reading them through
  // library->catalog() after this wait could pick other rows if a rescan had replaced it.
  Matches matches = co_await inBackground(std::move(match));

  const std::optional<std::string>& mode = request.mode;
  // The paged list: the mode's, or the tracks without a mode; the others show their first 10.
  auto pick = [&](const std::vector<std::size_t>& list, const char* name) {
    std::size_t start = 0;
    std::size_t count = std::min<std::size_t>(10, list.size());
    // The string_view makes this a comparison of text; two char pointers would compare addresses.
    // With mode "albums", albums are paged and the other lists come out empty. Without a mode,
    // tracks are paged by offset and limit while artists and albums give up to 10 each.
    bool paged = mode ? *mode == name : std::string_view(name) == "tracks";
    if (mode && !paged) count = 0;
    if (paged) {
      start = std::min(static_cast<std::size_t>(offset), list.size());
      count = std::min(static_cast<std::size_t>(limit), list.size() - start);
    }
    return std::vector<std::size_t>(list.begin() + static_cast<std::ptrdiff_t>(start),
                                    list.begin() + static_cast<std::ptrdiff_t>(start + count));
  };
  ControlLibraryResults results;
  for (std::size_t i : pick(matches.artists, "artists")) results.artists.push_back(wireArtist(catalog->artists()[i]));
  for (std::size_t i : pick(matches.albums, "albums")) results.albums.push_back(wireAlbum(catalog->albums()[i], *catalog));
  for (std::size_t i : pick(matches.tracks, "tracks"))
    results.tracks.push_back(wireTrack(catalog->tracks()[i], *catalog, folder));
  // The totals count all matches, not the rows picked, so a client knows how far it can page.
  results.artistsTotal = static_cast<std::int64_t>(matches.artists.size());
  results.albumsTotal = static_cast<std::int64_t>(matches.albums.size());
  results.tracksTotal = static_cast<std::int64_t>(matches.tracks.size());
  results.offset = offset;

  ControlLibraryStatus status = libraryStatus(*library);
  const std::string pagedName = mode ? *mode : "tracks";
  // Only the paged list may shrink to make the reply fit, so its length is the upper bound for k.
  // The short lists beside it are sent whole.
  std::size_t n = pagedName == "artists" ? results.artists.size()
                  : pagedName == "albums" ? results.albums.size()
                                          : results.tracks.size();
  auto build = [&](std::size_t k) {
    ControlResponse reply = libraryReply(status);
    // A fresh copy of the results is cut each time, so trying a small k doesn't lose rows for a
    // later, larger one.
    ControlLibraryResults& cut = reply.library->results.emplace(results);
    if (pagedName == "artists") cut.artists.resize(k);
    if (pagedName == "albums") cut.albums.resize(k);
    if (pagedName == "tracks") cut.tracks.resize(k);
    return reply;
  };
  std::optional<std::size_t> k = controlfit::largestFitting(n, build, &probes.fittingEncodings);
  if (!k) co_return ControlResponse::failure("Library response too large");
  co_return build(*k);
}

}  // namespace ondrel
