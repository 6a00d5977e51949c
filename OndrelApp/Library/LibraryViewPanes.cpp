// What the library view's panes list, how a selection narrows the browser, which ids the panes,
// buttons and menus hand to the owner, and the context menus.
#include <QMenu>

#include <algorithm>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

std::string plural(std::size_t count, const char* one, const char* many) {
  return groupedCount(std::int64_t(count)) + (count == 1 ? one : many);
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

void LibraryView::fill() {
  if (plugin_) return fillPlugin(*plugin_);
  // The panes and the catalogue they were computed from: every index fits its list.
  const auto catalog = browser_->panesCatalog();
  const auto panes = std::make_shared<const LibraryBrowser::Panes>(browser_->panes());

  SkinnedListView::Source artists;
  artists.count = int(panes->artists.size()) + 1;
  artists.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    if (row == 0) return all;
    return LibraryCatalog::id(catalog->artists()[panes->artists[std::size_t(row - 1)]]).description();
  };
  artists.cells = [catalog, panes](int row) -> std::vector<std::string> {
    if (row == 0) return {"All (" + plural(panes->artists.size(), " artist", " artists") + ")", ""};
    const LibraryCatalog::Artist& artist = catalog->artists()[panes->artists[std::size_t(row - 1)]];
    return {artist.name, groupedCount(std::int64_t(artist.tracks.size()))};
  };

  SkinnedListView::Source albums;
  albums.count = int(panes->albums.size()) + 1;
  albums.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    if (row == 0) return all;
    return LibraryCatalog::id(catalog->albums()[panes->albums[std::size_t(row - 1)]]).description();
  };
  albums.cells = [catalog, panes](int row) -> std::vector<std::string> {
    if (row == 0) return {"All (" + plural(panes->albums.size(), " album", " albums") + ")", "", ""};
    const LibraryCatalog::Album& album = catalog->albums()[panes->albums[std::size_t(row - 1)]];
    return {album.title, album.year ? std::to_string(*album.year) : std::string(),
            groupedCount(std::int64_t(album.tracks.size()))};
  };

  SkinnedListView::Source tracks;
  tracks.count = int(panes->tracks.size());
  tracks.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    return LibraryCatalog::id(catalog->tracks()[panes->tracks[std::size_t(row)]]).description();
  };
  tracks.cells = [catalog, panes](int row) -> std::vector<std::string> {
    const LibraryCatalog::Track& track = catalog->tracks()[panes->tracks[std::size_t(row)]];
    return {track.artist, track.title, track.album.value_or(""),
            track.trackNumber ? std::to_string(*track.trackNumber) : std::string(),
            track.duration ? Clock::text(Clock::length(*track.duration), false) : std::string()};
  };

  artists_->setSource(std::move(artists));
  albums_->setSource(std::move(albums));
  tracks_->setSource(std::move(tracks));

  const auto selectIn = [](SkinnedListView& pane, const std::optional<LibraryItemID>& chosen) {
    pane.select({chosen ? chosen->description() : std::string(all)});
    if (pane.selection().empty()) pane.select({std::string(all)});
  };
  selectIn(*artists_, browser_->artist());
  selectIn(*albums_, browser_->album());
}

void LibraryView::wirePanes() {
  // The panes are children of the view: their callbacks may use it directly.
  artists_->onSelect = [this] { selected(*artists_); };
  albums_->onSelect = [this] { selected(*albums_); };
  for (SkinnedListView* pane : {artists_, albums_, tracks_}) {
    pane->onActivate = [this, pane](bool shift) { activated(*pane, shift); };
    pane->onKey = [this](QKeyEvent& event) {
      if (typeIntoSearch(event)) return true;
      return onKey ? onKey(event) : false;
    };
  }
  // In plugin mode no library ids are chosen, so nothing is dragged out.
  tracks_->dragURLs = [this] { return files && !plugin_ ? files(chosenTracks(false)) : std::vector<URL>{}; };
  artists_->dragURLs = [this] { return files && !plugin_ ? files(paneIDs(*artists_)) : std::vector<URL>{}; };
  albums_->dragURLs = [this] { return files && !plugin_ ? files(paneIDs(*albums_)) : std::vector<URL>{}; };
  tracks_->menuProvider = [this] {
    return plugin_ ? pluginMenu(std::nullopt, chosenPluginTracks()) : menu(chosenTracks(false), true);
  };
  artists_->menuProvider = [this] {
    return plugin_ ? pluginMenu(paneChoice(*artists_), {}) : menu(paneIDs(*artists_), false);
  };
  albums_->menuProvider = [this] {
    return plugin_ ? pluginMenu(paneChoice(*albums_), {}) : menu(paneIDs(*albums_), false);
  };
}

void LibraryView::selected(SkinnedListView& pane) {
  if (plugin_) {
    if (&pane == artists_)
      chooseLeft(paneChoice(pane));
    else
      chooseRight(paneChoice(pane));
    return;
  }
  std::optional<LibraryItemID> chosen;
  const std::vector<SkinnedListView::RowID> ids = pane.chosenIDs();
  if (!ids.empty()) chosen = LibraryItemID::parse(ids.front());
  if (&pane == artists_)
    browser_->setArtist(chosen);
  else
    browser_->setAlbum(chosen);
}

std::vector<LibraryItemID> LibraryView::chosenTracks(bool allRows) const {
  std::vector<LibraryItemID> out;
  for (const SkinnedListView::RowID& row : allRows ? tracks_->allIDs() : tracks_->chosenIDs())
    if (const auto id = LibraryItemID::parse(row)) out.push_back(*id);
  return out;
}

std::vector<LibraryItemID> LibraryView::paneIDs(const SkinnedListView& pane) const {
  if (pane.selection().count(all)) return chosenTracks(true);
  std::vector<LibraryItemID> ids;
  for (const SkinnedListView::RowID& row : pane.chosenIDs())
    if (const auto id = LibraryItemID::parse(row)) ids.push_back(*id);
  if (blank(browser_->query())) return ids;
  // With a search, an artist or album stands for its matching tracks only, in catalogue order.
  const auto& catalog = browser_->panesCatalog();
  std::vector<LibraryItemID> tracks;
  for (const LibraryItemID& id : ids) {
    std::vector<std::size_t> rows = catalog->tracksMatching(browser_->query(), id);
    std::sort(rows.begin(), rows.end());
    for (std::size_t row : rows) tracks.push_back(LibraryCatalog::id(catalog->tracks()[row]));
  }
  return tracks;
}

void LibraryView::activated(SkinnedListView& pane, bool shift) {
  if (plugin_) return pluginActivated(pane, shift);
  play(&pane == tracks_ ? chosenTracks(false) : paneIDs(pane), shift, false);
}

void LibraryView::play(std::vector<LibraryItemID> ids, bool add, bool next) {
  if (ids.empty() || !onPlay) return;
  onPlay(std::move(ids), add, next);
}

std::unique_ptr<QMenu> LibraryView::menu(const std::vector<LibraryItemID>& ids, bool withFiles) {
  if (ids.empty()) return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
  auto menu = std::make_unique<QMenu>();
  std::weak_ptr<LibraryView*> weak = self_;
  const auto action = [weak, ids](bool add, bool next) {
    return [weak, ids, add, next] {
      if (auto self = weak.lock()) (*self)->play(ids, add, next);
    };
  };
  menu->addAction(new ClosureMenuItem(QStringLiteral("Play"), action(false, false), menu.get()));
  menu->addAction(new ClosureMenuItem(QStringLiteral("Play Next"), action(true, true), menu.get()));
  menu->addAction(new ClosureMenuItem(QStringLiteral("Add to Playlist"), action(true, false), menu.get()));
  if (withFiles) {
    menu->addSeparator();
    menu->addAction(new ClosureMenuItem(QStringLiteral("Show in File Manager"),
                                        [weak, ids] {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          LibraryView& view = **self;
                                          const std::vector<URL> urls = view.files ? view.files(ids) : std::vector<URL>{};
                                          if (!urls.empty() && view.revealFiles) view.revealFiles(urls);
                                        },
                                        menu.get()));
  }
  return menu;
}

std::unique_ptr<QMenu> LibraryView::contextMenu(const QContextMenuEvent&) {
  return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
}

}  // namespace ondrel
