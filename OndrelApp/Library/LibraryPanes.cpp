// The library window's two modes: the library's catalogue and one plugin source's lists.
#include "OndrelApp/Library/LibraryPanes.h"

#include <QLineEdit>
#include <QMenu>

#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

// The count of exactly one takes `one`, everything else including zero takes `many`. Both words
// carry their own leading space, so 0 with " artist" and " artists" gives "0 artists".
std::string groupedPlural(std::size_t count, const char* one, const char* many) {
  return groupedCount(std::int64_t(count)) + (count == 1 ? one : many);
}

// An empty text is blank too, since the search then finds nothing; only spaces and tabs count as
// blank characters.
bool blankQuery(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

// --- The library

void LocalLibraryPanes::enter() {
  // Plugin mode lays its own columns over the same three panes, so the library's must be put back
  // before its rows are shown.
  view_.libraryColumns();
  // Text typed while a plugin is shown never reaches the browser, which would otherwise still
  // filter by the query from before the switch.
  view_.browser_->setQuery("");
}

// Builds one source per pane, hands over all three, then restores the selection. The row callbacks
// run later, so each holds shared ownership of the catalogue and panes and stays valid after the
// browser publishes newer ones.
void LocalLibraryPanes::fill() {
  // The panes and the catalogue they were computed from: every index fits its list.
  const auto catalog = view_.browser_->panesCatalog();
  const auto panes = std::make_shared<const LibraryBrowser::Panes>(view_.browser_->panes());

  SkinnedListView::Source artists;
  // One row more than the artists, for "All" at row 0. With 3 artists there are 4 rows, and row 3
  // reads panes->artists[2], which is itself an index into the catalogue's artists.
  artists.count = int(panes->artists.size()) + 1;
  artists.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    if (row == 0) return LibraryView::all;
    return LibraryCatalog::id(catalog->artists()[panes->artists[std::size_t(row - 1)]]).description();
  };
  artists.cells = [catalog, panes](int row) -> std::vector<std::string> {
    // The number counts the artists listed in the pane, not the whole catalogue.
    if (row == 0) return {"All (" + groupedPlural(panes->artists.size(), " artist", " artists") + ")", ""};
    const LibraryCatalog::Artist& artist = catalog->artists()[panes->artists[std::size_t(row - 1)]];
    return {artist.name, groupedCount(std::int64_t(artist.tracks.size()))};
  };

  SkinnedListView::Source albums;
  albums.count = int(panes->albums.size()) + 1;
  albums.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    if (row == 0) return LibraryView::all;
    return LibraryCatalog::id(catalog->albums()[panes->albums[std::size_t(row - 1)]]).description();
  };
  albums.cells = [catalog, panes](int row) -> std::vector<std::string> {
    if (row == 0) return {"All (" + groupedPlural(panes->albums.size(), " album", " albums") + ")", "", ""};
    const LibraryCatalog::Album& album = catalog->albums()[panes->albums[std::size_t(row - 1)]];
    return {album.title, album.year ? std::to_string(*album.year) : std::string(),
            groupedCount(std::int64_t(album.tracks.size()))};
  };

  SkinnedListView::Source tracks;
  // No "All" row here, so the row is the index into panes->tracks without the shift by one.
  tracks.count = int(panes->tracks.size());
  tracks.id = [catalog, panes](int row) -> SkinnedListView::RowID {
    return LibraryCatalog::id(catalog->tracks()[panes->tracks[std::size_t(row)]]).description();
  };
  tracks.cells = [catalog, panes](int row) -> std::vector<std::string> {
    const LibraryCatalog::Track& track = catalog->tracks()[panes->tracks[std::size_t(row)]];
    // A missing album, track number or duration becomes an empty cell, which keeps the later cells
    // in their columns.
    return {track.artist, track.title, track.album.value_or(""),
            track.trackNumber ? std::to_string(*track.trackNumber) : std::string(),
            track.duration ? Clock::text(Clock::length(*track.duration), false) : std::string()};
  };

  // The new rows must be in place before the selection below, which looks for ids among them.
  view_.artists_->setSource(std::move(artists));
  view_.albums_->setSource(std::move(albums));
  view_.tracks_->setSource(std::move(tracks));

  const auto selectIn = [](SkinnedListView& pane, const std::optional<LibraryItemID>& chosen) {
    pane.select({chosen ? chosen->description() : std::string(LibraryView::all)});
    // The chosen artist or album may not be listed under the current query; the selection then
    // falls back to the "All" row.
    if (pane.selection().empty()) pane.select({std::string(LibraryView::all)});
  };
  selectIn(*view_.artists_, view_.browser_->artist());
  selectIn(*view_.albums_, view_.browser_->album());
}

void LocalLibraryPanes::searchEdited() { view_.browser_->setQuery(view_.search_->text().toStdString()); }

// Decides by the browser's query, not the field's text: a real query plays every listed track, a
// blank one only moves the focus to the tracks.
void LocalLibraryPanes::searchReturn() {
  if (!blankQuery(view_.browser_->query()))
    view_.play(view_.chosenTracks(true), false, false);
  else
    view_.tracks_->setFocus(Qt::OtherFocusReason);
}

void LocalLibraryPanes::press(LibraryView::Button button) {
  std::vector<LibraryItemID> chosen = view_.chosenTracks(false);
  // With no track selected, Play and Add act on all listed rows; Play All does so whatever is
  // selected.
  if (chosen.empty()) chosen = view_.chosenTracks(true);
  switch (button) {
    case LibraryView::Button::play:
      view_.play(std::move(chosen), false, false);
      break;
    case LibraryView::Button::add:
      view_.play(std::move(chosen), true, false);
      break;
    case LibraryView::Button::playAll:
      view_.play(view_.chosenTracks(true), false, false);
      break;
  }
}

void LocalLibraryPanes::selected(SkinnedListView& pane) {
  std::optional<LibraryItemID> chosen;
  const std::vector<SkinnedListView::RowID> ids = pane.chosenIDs();
  // The "All" row's id is not a library item id, so it parses to none and lifts the filter, just
  // as an empty selection does.
  if (!ids.empty()) chosen = LibraryItemID::parse(ids.front());
  // Any pane other than the artists is taken for the albums, so the tracks pane must not be passed
  // here.
  if (&pane == view_.artists_)
    view_.browser_->setArtist(chosen);
  else
    view_.browser_->setAlbum(chosen);
}

// Shift becomes the `add` argument, so a shifted double-click on an album adds its ids instead of
// playing them.
void LocalLibraryPanes::activated(SkinnedListView& pane, bool shift) {
  view_.play(&pane == view_.tracks_ ? view_.chosenTracks(false) : view_.paneIDs(pane), shift, false);
}

std::vector<URL> LocalLibraryPanes::dragURLs(const SkinnedListView& pane) const {
  // The owner may leave this callback unset, and calling an empty std::function throws.
  if (!view_.files) return {};
  return view_.files(&pane == view_.tracks_ ? view_.chosenTracks(false) : view_.paneIDs(pane));
}

std::unique_ptr<QMenu> LocalLibraryPanes::menu(const SkinnedListView& pane) {
  if (&pane == view_.tracks_) return view_.menu(view_.chosenTracks(false), true);
  return view_.menu(view_.paneIDs(pane), false);
}

// --- A plugin

void PluginLibraryPanes::enter() {
  // The plugin source is shared and can outlive the view, so its handler holds the view weakly and
  // does nothing once it is gone.
  std::weak_ptr<LibraryView*> weak = view_.self_;
  view_.plugin_->onItems = [weak] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->styleField();
    (*self)->fill();
  };
  // Asked for only after the handler is set, so that the answer cannot arrive unheard.
  view_.plugin_->browse(std::nullopt);
}

// Needs plugin_ to be still the plugin being left. Without this, its late items would refill panes
// that now show something else.
void PluginLibraryPanes::leave() { view_.plugin_->onItems = nullptr; }

void PluginLibraryPanes::fill() { view_.fillPlugin(*view_.plugin_); }

std::string PluginLibraryPanes::label() const {
  const std::string& name = view_.plugin_->name();
  // A plugin "Radio" showing the view "Stations" reads "Radio: Stations ▾"; without a shown view,
  // just "Radio ▾".
  if (const auto shown = view_.pluginViewItem()) return name + ": " + shown->title + " \u25be";
  return name + " \u25be";
}

QString PluginLibraryPanes::searchPlaceholder() const {
  if (view_.plugin_->features().count("search"))
    return QString::fromStdString("Filter, or Return to search " + view_.plugin_->name());
  return QStringLiteral("Filter by title, artist or album");
}

void PluginLibraryPanes::searchReturn() {
  view_.pluginReturn();
  view_.tracks_->setFocus(Qt::OtherFocusReason);
}

LibraryView::Status PluginLibraryPanes::status() const {
  // Without a link, claims() leaves clicks on the status line to the window frame.
  return {view_.pluginStatus(*view_.plugin_), LibraryView::Status::Link::none};
}

void PluginLibraryPanes::press(LibraryView::Button button) { view_.pluginButton(button); }

void PluginLibraryPanes::selected(SkinnedListView& pane) {
  if (&pane == view_.artists_)
    view_.chooseLeft(view_.paneChoice(pane));
  else
    view_.chooseRight(view_.paneChoice(pane));
}

void PluginLibraryPanes::activated(SkinnedListView& pane, bool shift) { view_.pluginActivated(pane, shift); }

std::unique_ptr<QMenu> PluginLibraryPanes::menu(const SkinnedListView& pane) {
  // A menu is built either for tracks, with no choice, or for a left or right choice, with no
  // tracks.
  if (&pane == view_.tracks_) return view_.pluginMenu(std::nullopt, view_.chosenPluginTracks());
  return view_.pluginMenu(view_.paneChoice(pane), {});
}

}  // namespace ondrel
