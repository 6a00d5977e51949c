// The library view's panes: their wiring to the shown mode (LibraryPanes), which library ids the
// panes, buttons and menus hand to the owner, and the library's context menu.
#include <QMenu>

#include <algorithm>

#include "OndrelApp/Library/LibraryPanes.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"

namespace ondrel {

namespace {

// Empty text counts as blank too, since the search then finds no other character. Only spaces and
// tabs are ignored.
bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

void LibraryView::fill() { panes_->fill(); }

void LibraryView::wirePanes() {
  // The panes are children of the view: their callbacks may use it directly.
  artists_->onSelect = [this] { selected(*artists_); };
  albums_->onSelect = [this] { selected(*albums_); };
  // Each closure captures its pane by value, so it keeps the right one after the loop variable has
  // moved on.
  for (SkinnedListView* pane : {artists_, albums_, tracks_}) {
    pane->onActivate = [this, pane](bool shift) { activated(*pane, shift); };
    pane->onKey = [this](QKeyEvent& event) {
      // The search field is offered the key before the owner is. Without an onKey the answer is
      // false, meaning nobody took it.
      if (typeIntoSearch(event)) return true;
      return onKey ? onKey(event) : false;
    };
    pane->dragURLs = [this, pane] { return panes_->dragURLs(*pane); };
    pane->menuProvider = [this, pane] { return panes_->menu(*pane); };
  }
}

void LibraryView::selected(SkinnedListView& pane) { panes_->selected(pane); }

// Ids come out in the order the pane lists its rows. Rows whose id doesn't parse as a library id
// are skipped without notice.
std::vector<LibraryItemID> LibraryView::chosenTracks(bool allRows) const {
  std::vector<LibraryItemID> out;
  for (const SkinnedListView::RowID& row : allRows ? tracks_->allIDs() : tracks_->chosenIDs())
    if (const auto id = LibraryItemID::parse(row)) out.push_back(*id);
  return out;
}

// What is returned depends on the search: with a blank query the chosen rows' own ids, which can
// stand for whole artists or albums, and with a query the ids of single tracks.
std::vector<LibraryItemID> LibraryView::paneIDs(const SkinnedListView& pane) const {
  // The row for everything stands for what the tracks pane lists now, so a search already narrows
  // it and needs no second filter.
  if (pane.selection().count(all)) return chosenTracks(true);
  std::vector<LibraryItemID> ids;
  for (const SkinnedListView::RowID& row : pane.chosenIDs())
    if (const auto id = LibraryItemID::parse(row)) ids.push_back(*id);
  if (blank(browser_->query())) return ids;
  // With a search, an artist or album stands for its matching tracks only, in catalogue order.
  const auto& catalog = browser_->panesCatalog();
  std::vector<LibraryItemID> tracks;
  // Sorting works within one id, while the ids keep the pane's order. If the first matches rows 7,
  // 2 and 5 and the second row 1, the result is 2, 5, 7, 1. A track that matches under two ids
  // appears twice.
  for (const LibraryItemID& id : ids) {
    std::vector<std::size_t> rows = catalog->tracksMatching(browser_->query(), id);
    std::sort(rows.begin(), rows.end());
    for (std::size_t row : rows) tracks.push_back(LibraryCatalog::id(catalog->tracks()[row]));
  }
  return tracks;
}

void LibraryView::activated(SkinnedListView& pane, bool shift) { panes_->activated(pane, shift); }

// An empty list never reaches the owner, so callers can pass on whatever was chosen without
// checking.
void LibraryView::play(std::vector<LibraryItemID> ids, bool add, bool next) {
  if (ids.empty() || !onPlay) return;
  onPlay(std::move(ids), add, next);
}

// The ids are copied into the actions, so the menu acts on the rows it was opened for even if the
// selection changes meanwhile. Without ids the owner's menu is handed out, or null if there is no
// provider.
std::unique_ptr<QMenu> LibraryView::menu(const std::vector<LibraryItemID>& ids, bool withFiles) {
  if (ids.empty()) return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
  auto menu = std::make_unique<QMenu>();
  std::weak_ptr<LibraryView*> weak = self_;
  // Builds one closure for each pair of flags: Play passes neither, Play Next passes both, and Add
  // to Playlist passes add alone.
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
                                          // The files are looked up at the click and not when the
                                          // menu is built. No lookup or no result means nothing is
                                          // revealed.
                                          const std::vector<URL> urls = view.files ? view.files(ids) : std::vector<URL>{};
                                          if (!urls.empty() && view.revealFiles) view.revealFiles(urls);
                                        },
                                        menu.get()));
  }
  return menu;
}

// Serves the view's own surface; the panes get their menus through the menuProvider set in
// wirePanes(). The result may be null.
std::unique_ptr<QMenu> LibraryView::contextMenu(const QContextMenuEvent&) {
  return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
}

}  // namespace ondrel
