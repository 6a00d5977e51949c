/*
 * Narrows a catalogue to the artists, albums and tracks left by a search text and a selection, and
 * replaces the published lists after a change. A setter stores its value and calls refresh(),
 * which draws a new token and starts computePanes() on copies of the inputs. The worker runs the
 * pure panes(), and publish() accepts the result only while its token is the newest.
 */
#include "OndrelCore/Library/LibraryBrowser.h"

#include <algorithm>

#include "Platform/Foundation/Task.h"

namespace ondrel {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Computes the panes off the main thread and hands them back on it. A coroutine that takes
// everything by value (captures would die before it runs).
Task<void> computePanes(std::function<void(LibraryBrowser::Panes)> publish, LibraryBrowser::Catalog catalog,
                        std::string query, std::optional<LibraryItemID> artist, std::optional<LibraryItemID> album) {
  // The awaiter is a named local: GCC 12 destroys a temporary awaiter that holds non-trivial
  // captures twice.
  auto work = inBackground([catalog, query, artist, album] { return LibraryBrowser::panes(*catalog, query, artist, album); });
  publish(co_await work);
}

}  // namespace

LibraryBrowser::LibraryBrowser(Catalog catalog)
    : catalog_(std::move(catalog)), link_(std::make_shared<Link>(Link{this})) {
  // Reads catalog_ because the parameter has been moved from; the catalogue is dereferenced here,
  // so it must not be null.
  panes_ = panes(*catalog_, query_, artist_, album_);
  panesCatalog_ = catalog_;
}

// Closures still in flight share the Link, find a null owner and drop their result.
LibraryBrowser::~LibraryBrowser() { link_->owner = nullptr; }

void LibraryBrowser::setCatalog(Catalog catalog) {
  catalog_ = std::move(catalog);
  refresh();
}

void LibraryBrowser::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  refresh();
}

void LibraryBrowser::setArtist(std::optional<LibraryItemID> artist) {
  if (artist == artist_) return;
  artist_ = artist;
  album_.reset();
  refresh();
}

void LibraryBrowser::setAlbum(std::optional<LibraryItemID> album) {
  if (album == album_) return;
  album_ = album;
  refresh();
}

void LibraryBrowser::refresh() {
  // When two quick changes take tokens 1 and 2, result 1 is dropped even if it arrives last, and
  // isUpdating_ stays true until 2 is published.
  const std::uint64_t token = ++token_;
  isUpdating_ = true;
  auto publishResult = [link = link_, token, catalog = catalog_](Panes panes) {
    if (LibraryBrowser* owner = link->owner) owner->publish(token, catalog, std::move(panes));
  };
  startDetached(computePanes(std::move(publishResult), catalog_, query_, artist_, album_));
}

void LibraryBrowser::publish(std::uint64_t token, Catalog catalog, Panes panes) {
  if (token != token_) return;  // overtaken by a later change
  panes_ = std::move(panes);
  panesCatalog_ = std::move(catalog);
  isUpdating_ = false;
  // Runs last, so the callback sees panes_ and panesCatalog_ already matched, and a setter it
  // calls can turn isUpdating_ on again without being overwritten.
  if (onChange_) onChange_();
}

LibraryBrowser::Panes LibraryBrowser::panes(const LibraryCatalog& catalog, std::string_view query,
                                            const std::optional<LibraryItemID>& artist,
                                            const std::optional<LibraryItemID>& album) {
  const auto& tracks = catalog.tracks();
  std::vector<std::size_t> candidates;
  if (blank(query)) {
    candidates.resize(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) candidates[i] = i;
  } else {
    candidates = catalog.trackText().matches(SearchText::terms(query), IndexRange{0, tracks.size()});
    // matches() returns ranked order, but the grouping below compares only with the last entry, so
    // it needs catalogue order, where an artist's tracks are adjacent: artist indices 0, 0, 2 give
    // 0, 2.
    std::sort(candidates.begin(), candidates.end());
  }

  Panes result;
  for (const std::size_t t : candidates)
    if (result.artists.empty() || result.artists.back() != tracks[t].artistIndex)
      result.artists.push_back(tracks[t].artistIndex);

  // Keeps the candidates inside the selection's track range when the selection is listed.
  const auto filter = [&](const std::optional<LibraryItemID>& selection, LibraryItemID::Kind kind,
                          const std::vector<std::size_t>& listed, auto idOf) {
    if (!selection || selection->kind() != kind) return;
    const bool isListed =
        std::any_of(listed.begin(), listed.end(), [&](std::size_t i) { return idOf(i) == selection->key(); });
    if (!isListed) return;
    const std::optional<LibraryCatalog::Scope> scope = catalog.scope(*selection);
    if (!scope) return;
    std::erase_if(candidates, [&](std::size_t t) { return !scope->tracks.contains(t); });
  };
  // Narrows the candidates after the artist list is complete and before albums are collected, so
  // the artist pane stays full while the albums follow the selection.
  filter(artist, LibraryItemID::Kind::artist, result.artists,
         [&](std::size_t i) { return catalog.artists()[i].id; });

  for (const std::size_t t : candidates)
    if (const auto a = tracks[t].albumIndex; a && (result.albums.empty() || result.albums.back() != *a))
      result.albums.push_back(*a);

  // Comes after the album list for the same reason: choosing an album narrows only the tracks.
  filter(album, LibraryItemID::Kind::album, result.albums, [&](std::size_t i) { return catalog.albums()[i].id; });
  result.tracks = std::move(candidates);
  return result;
}

}  // namespace ondrel
