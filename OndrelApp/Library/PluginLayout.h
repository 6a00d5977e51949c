// The library window's panes while it shows a plugin: what the left (artists) pane, the right
// (albums) pane and the tracks pane list, with which columns, which rows are chosen, which list the
// tracks pane shows, which lists are still missing, and which lists a group stands for.
//
// A plugin hands its catalogue over as browse lists: list id -> items of kind folder, list or
// track, where a folder's or list's id is itself a list id. pluginLayout() turns up to three
// levels of them into the panes, filtered by the search field's terms and grouped by artist or
// album in natural order. It is recomputed in full at every fill; the only state it keeps is the
// cache of prepared search texts (PreparedTracksCache), valid while a list's version number holds.
//
// Pure computation over a read-only view of the plugin source; main thread (the collator and the
// cache are not shared). Nothing here throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OndrelApp/Sources/PluginListsView.h"
#include "OndrelApp/Windows/SkinnedListView.h"
#include "Platform/Foundation/SearchText.h"

namespace ondrel {

// The identity of a row of the left and right panes in plugin mode.
struct PluginChoice {
  enum class Kind { item, group, all };
  Kind kind = Kind::all;
  std::string text;  // the item's id, or the group's field value; empty for all

  static PluginChoice item(std::string id) { return {Kind::item, std::move(id)}; }
  static PluginChoice group(std::string value) { return {Kind::group, std::move(value)}; }
  static PluginChoice all() { return {Kind::all, {}}; }

  // The pane's row id: a kind prefix and the text ("i:", "g:"), or "*" for all; read back exactly
  // by parse(), which gives none for any other text.
  SkinnedListView::RowID rowID() const;
  static std::optional<PluginChoice> parse(const SkinnedListView::RowID& row);

  friend bool operator==(const PluginChoice&, const PluginChoice&) = default;
};

// The search texts of one list's items and the natural order of their artist and album values,
// with the items themselves as they were at that version: a layout's track rows point into them,
// so that a keystroke over a long list copies no item.
class PreparedTracks {
 public:
  explicit PreparedTracks(const std::vector<PluginItem>& items);
  // The search form of an item: its title, artist and album joined by line feeds.
  static SearchText searchText(const PluginItem& item);

  std::vector<PluginItem> items;  // the list's items, in list order
  std::vector<SearchText> text;   // one per item, in list order
  // Every distinct present artist and album value (empty texts too) -> its place in natural order.
  std::unordered_map<std::string, std::size_t> rank;
};

// The prepared texts of each list, by list id, valid while the list's version number holds.
class PreparedTracksCache {
 public:
  // The cached value while its version is current; else a new one, stored with the current
  // version. None when the source has no version for the id.
  std::shared_ptr<const PreparedTracks> prepared(const PluginListsView& source, const std::string& list,
                                                 const std::vector<PluginItem>& items);
  void clear() { entries_.clear(); }
  std::size_t size() const noexcept { return entries_.size(); }
  // How many PreparedTracks this cache has built.
  std::size_t builds() const noexcept { return builds_; }

 private:
  std::map<std::string, std::pair<std::int64_t, std::shared_ptr<const PreparedTracks>>> entries_;
  std::size_t builds_ = 0;
};

struct PluginLayout {
  struct Row {
    PluginChoice choice;
    std::vector<std::string> cells;
    friend bool operator==(const Row&, const Row&) = default;
  };
  struct TrackRow {
    std::size_t offset = 0;                // the item's index in its list
    const PluginItem* element = nullptr;  // into `tracks->items`
  };
  using Column = SkinnedListView::Column;

  std::vector<Row> left, right;
  std::vector<Column> leftColumns, rightColumns;
  std::optional<PluginChoice> leftChoice, rightChoice;
  std::optional<std::string> list;
  std::vector<TrackRow> rows;
  // The prepared list the rows point into, kept as long as the layout (none without rows).
  std::shared_ptr<const PreparedTracks> tracks;
  std::vector<std::string> chain;
  std::vector<std::string> wanted;
  std::optional<std::vector<std::string>> groupLists;

  // Nothing listed: the plugin's name over the left pane, no choices.
  static PluginLayout empty(const std::string& pluginName);
};

// The view's state that the layout reads.
struct PluginViewState {
  std::optional<PluginItem> viewItem;  // the shown top-level view
  std::optional<PluginChoice> left, right;
  std::string query;  // the search field's text
};

// The id of the item that stands for the plugin's search results.
inline const std::string& pluginSearchViewID() {
  static const std::string id = "\x01search";
  return id;
}

// The plugin's views: the search view while it has a search, then the top-level list's items.
std::vector<PluginItem> pluginViews(const PluginListsView& source);

PluginLayout pluginLayout(const PluginListsView& source, const PluginViewState& state, PreparedTracksCache& cache);

// The tracks pane's columns, with or without the heart column.
std::vector<SkinnedListView::Column> trackColumns(const std::string& artist, const std::string& album, bool hearts);
// The cells of a track row in the order of trackColumns(). A track is liked when `likes` holds its
// id (that value wins), else when its own flag says so.
std::vector<std::string> trackCells(const PluginItem& item, const std::map<std::string, bool>& likes, bool hearts);
// Whether a track is known to be liked (see trackCells).
bool pluginTrackLiked(const PluginItem& item, const std::map<std::string, bool>& likes);

}  // namespace ondrel
