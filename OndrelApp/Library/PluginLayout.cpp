// The plugin pane layout: filtering by the query's terms, grouping by artist or album, and the four
// shapes of a view (a list, folders of lists, lists by artist, lists of tracks).
#include "OndrelApp/Library/PluginLayout.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

using Item = PluginItem;
using Kind = PluginItem::Kind;
using Column = SkinnedListView::Column;

enum class Field { artist, album };

const std::optional<std::string>& fieldOf(const Item& item, Field field) {
  return field == Field::artist ? item.artist : item.album;
}

// An absent count gives an empty cell instead of a zero.
std::string countCell(const std::optional<std::int64_t>& count) {
  return count ? groupedCount(*count) : std::string();
}

// Texts in natural order (numbers by value, case-insensitive, deterministic tie-break).
void naturalSort(std::vector<std::string>& texts) {
  if (texts.size() < 2) return;
  StandardCollator collator;
  // Each sort key is computed once per text rather than at each comparison. The index beside it
  // says which text to move afterwards and decides between equal keys by the original order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) keys.emplace_back(collator.sortKey(texts[i]), i);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sorted;
  sorted.reserve(texts.size());
  for (const auto& key : keys) sorted.push_back(std::move(texts[key.second]));
  texts = std::move(sorted);
}

// Rows "All" and one per distinct non-empty field value of the items at `indices`.
std::vector<PluginLayout::Row> grouped(const std::vector<Item>& items, const std::vector<std::size_t>& indices,
                                       Field field, const std::unordered_map<std::string, std::size_t>* rank) {
  // Items without a value in the field get no row of their own but still count under "All". With
  // 10 items of which 3 have no artist, "All" says 10 while the artist rows add up to 7.
  std::unordered_map<std::string, std::size_t> counts;
  std::vector<std::string> values;
  for (std::size_t index : indices) {
    const auto& value = fieldOf(items[index], field);
    if (!value || value->empty()) continue;
    auto [at, inserted] = counts.try_emplace(*value, 0);
    if (inserted) values.push_back(*value);
    ++at->second;
  }
  // With a rank the order is looked up instead of collating again at each fill. A value that the
  // rank does not know gets rank->size(), one past the highest place, so it sorts behind the known
  // ones, and several such values sort by their bytes.
  if (rank) {
    const std::size_t last = rank->size();
    std::vector<std::pair<std::size_t, std::string>> keyed;
    keyed.reserve(values.size());
    for (std::string& value : values) {
      const auto found = rank->find(value);
      keyed.emplace_back(found == rank->end() ? last : found->second, std::move(value));
    }
    std::sort(keyed.begin(), keyed.end());
    values.clear();
    for (auto& key : keyed) values.push_back(std::move(key.second));
  } else {
    naturalSort(values);
  }
  std::vector<PluginLayout::Row> rows;
  rows.reserve(values.size() + 1);
  rows.push_back({PluginChoice::all(), {"All", groupedCount(std::int64_t(indices.size()))}});
  for (const std::string& value : values)
    rows.push_back({PluginChoice::group(value), {value, groupedCount(std::int64_t(counts[value]))}});
  return rows;
}

// Keeps a choice only while some row still carries it; a row that the query has removed gives
// none. The callers then fall back to "All" or, in panes without such a row, to the first row.
std::optional<PluginChoice> valid(const std::optional<PluginChoice>& choice, const std::vector<PluginLayout::Row>& rows) {
  if (!choice) return std::nullopt;
  for (const auto& row : rows)
    if (row.choice == *choice) return choice;
  return std::nullopt;
}

// No choice, "All" and an item choice let everything pass. Under a group choice an item without a
// value in the field fails, so such items can be reached only through "All".
bool within(const std::optional<PluginChoice>& choice, Field field, const Item& item) {
  if (!choice || choice->kind != PluginChoice::Kind::group) return true;
  const auto& value = fieldOf(item, field);
  return value && *value == choice->text;
}

// The three cells follow the order of listColumns(): name, year, count. A missing year, or one
// below 1, leaves its cell empty.
PluginLayout::Row nameAndCount(const Item& item, std::string name) {
  return {PluginChoice::item(item.id),
          {std::move(name), item.year && *item.year >= 1 ? std::to_string(*item.year) : std::string(),
           countCell(item.count)}};
}

// The result points into `items`, so that vector must stay alive and unchanged while it is used.
// Of several items with the same id the first is found.
const Item* firstWithID(const std::vector<Item>& items, const std::string& id) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

PluginLayout::Row titleAndCount(const Item& item) { return {PluginChoice::item(item.id), {item.title, countCell(item.count)}}; }

// When no item has a count only the heading goes blank. The column itself stays, because the rows
// still carry a cell for it.
Column counts(const std::string& title, const std::vector<Item>& items) {
  const bool any = std::any_of(items.begin(), items.end(), [](const Item& item) { return item.count.has_value(); });
  return {any ? title : std::string(), 0.22, true};
}

std::vector<Column> listColumns(const std::string& name, const std::vector<Item>& items) {
  const bool years = std::any_of(items.begin(), items.end(), [](const Item& item) { return item.year && *item.year > 0; });
  return {{name, 0.62, false}, {years ? "Year" : "", 0.16, true}, counts("Tracks", items)};
}

// One layout's run: the source, the query's terms and the cache.
class Layouter {
 public:
  // The object holds references only, so the source, the state and the cache must outlive it.
  Layouter(const PluginListsView& source, const PluginViewState& state, PreparedTracksCache& cache)
      : source_(source), state_(state), cache_(cache) {}

  PluginLayout run() {
    PluginLayout layout = PluginLayout::empty(source_.pluginName());
    if (!state_.viewItem) return layout;
    const Item& view = *state_.viewItem;
    const bool searchView = view.id == pluginSearchViewID();
    std::string listID = view.id;
    // The search view has no list under its own id but stands for the list that the search names.
    // Until that list is held the layout stays empty and asks for nothing, whereas another view's
    // missing list goes into `wanted`.
    if (searchView) {
      const auto& searched = source_.searched();
      if (!searched || !searched->list || !held(*searched->list)) return layout;
      listID = *searched->list;
    }
    layout.chain = {listID};
    const std::vector<Item>* level1 = held(listID);
    if (!level1) {
      layout.wanted = {listID};
      return layout;
    }
    // For the search view the terms stay empty, so its list is shown unfiltered whatever the query
    // holds.
    if (!searchView) terms_ = SearchText::terms(state_.query);
    const std::vector<Item>& L1 = *level1;

    // The shape follows from the view's kind and then from its items. If every item is a folder,
    // the panes are folders, their lists and tracks; if every item names an artist, they are
    // artists, lists and tracks; anything mixed falls to the last case. The checks for emptiness
    // matter because std::all_of is true for an empty range: a folder without items would
    // otherwise count as a folder of folders.
    if (view.kind != Kind::folder) {
      listLayout(layout, listID, L1);
    } else if (!L1.empty() && std::all_of(L1.begin(), L1.end(), [](const Item& i) { return i.kind == Kind::folder; })) {
      foldersLayout(layout, view, L1);
    } else if (!L1.empty() && std::all_of(L1.begin(), L1.end(), [](const Item& i) { return i.artist && !i.artist->empty(); })) {
      artistsLayout(layout, view, L1);
    } else {
      listsLayout(layout, view, L1);
    }
    return layout;
  }

 private:
  // Null means that the source has no entry for the id, which callers answer by asking for the
  // list. An entry without items is a held list that happens to be empty. The pointer leads into
  // the source's own map.
  const std::vector<Item>* held(const std::string& id) const {
    const auto& children = source_.children();
    const auto found = children.find(id);
    return found == children.end() ? nullptr : &found->second;
  }

  std::shared_ptr<const PreparedTracks> prepared(const std::string& id, const std::vector<Item>& items) {
    return cache_.prepared(source_, id, items);
  }

  // The prepared list that the tracks pane's rows point into: the cached one, or (for a list the
  // source has no version for) one made for this layout alone.
  static std::shared_ptr<const PreparedTracks> rowsOf(const std::vector<Item>& items,
                                                       std::shared_ptr<const PreparedTracks> cached) {
    return cached ? std::move(cached) : std::make_shared<const PreparedTracks>(items);
  }

  // Adds the rows at `indices` of the prepared list `tracks`, as far as `keep` lets them pass.
  template <typename Keep>
  static void addRows(PluginLayout& layout, std::shared_ptr<const PreparedTracks> tracks,
                      const std::vector<std::size_t>& indices, Keep keep) {
    layout.rows.reserve(indices.size());
    // The index is checked against the prepared list, as that is what the rows point into, while
    // the indices were made from the caller's list.
    for (std::size_t i : indices)
      if (i < tracks->items.size() && keep(tracks->items[i])) layout.rows.push_back({i, &tracks->items[i]});
    // Moving the shared pointer leaves the prepared list where it is, so the element pointers
    // stored just above stay valid as long as the layout holds it.
    layout.tracks = std::move(tracks);
  }

  // All terms must be found, but they may lie in different fields: "miles blue" fits a track whose
  // artist holds "miles" and whose title holds "blue". Without terms everything matches.
  bool matches(const SearchText& text) const {
    for (const SearchText& term : terms_)
      if (!text.contains(term)) return false;
    return true;
  }

  // An item passes if its own text matches or if something below it does. One item must match all
  // the terms by itself; they are not spread over a parent and its child. The view's items have
  // depth 0 and the search goes no deeper than depth 2, which also ends it when lists contain each
  // other. A list that is not held counts as no match.
  bool holds(const Item& item, int depth) {
    if (terms_.empty()) return true;
    if (matches(PreparedTracks::searchText(item))) return true;
    if (item.kind == Kind::track || depth >= 2) return false;
    const std::vector<Item>* list = held(item.id);
    if (!list) return false;
    // The first item decides whether this is a list of tracks. If so, the cached texts are
    // searched instead of building one for each track at every keystroke. Without a cached value
    // the loop below tests the items one by one.
    if (!list->empty() && list->front().kind == Kind::track) {
      if (auto tracks = prepared(item.id, *list))
        return std::any_of(tracks->text.begin(), tracks->text.end(), [this](const SearchText& t) { return matches(t); });
    }
    for (const Item& child : *list)
      if (holds(child, depth + 1)) return true;
    return false;
  }

  // Returns ascending indices, so the list order is kept. Each is below items.size(), and callers
  // index the list with them unchecked. `all` skips the filter when the list, or the folder around
  // it, matched already.
  std::vector<std::size_t> shown(const std::string& id, const std::vector<Item>& items, bool all) {
    std::vector<std::size_t> indices;
    if (!all && !terms_.empty()) {
      if (auto tracks = prepared(id, items)) {
        for (std::size_t i = 0; i < tracks->text.size() && i < items.size(); ++i)
          if (matches(tracks->text[i])) indices.push_back(i);
        return indices;
      }
    }
    indices.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) indices[i] = i;
    return indices;
  }

  // Fills the tracks pane for one chosen list. A list that is not held is still named in `list`
  // and `chain` but also goes into `wanted`, and the pane has no rows.
  void show(PluginLayout& layout, const Item& item, bool all) {
    layout.list = item.id;
    layout.chain.push_back(item.id);
    const std::vector<Item>* list = held(item.id);
    if (!list) {
      layout.wanted.push_back(item.id);
      return;
    }
    // If the list's own title, artist or album matches the query, all its tracks are shown. A
    // search for an album's title thus gives the whole album and not just the tracks that repeat
    // the words.
    const bool flag = all || terms_.empty() || matches(PreparedTracks::searchText(item));
    addRows(layout, rowsOf(*list, prepared(item.id, *list)), shown(item.id, *list, flag),
            [](const Item&) { return true; });
  }

  // Returns copies, so pointers to its items are valid only while the caller keeps the result.
  std::vector<Item> holding(const std::vector<Item>& items) {
    std::vector<Item> out;
    for (const Item& item : items)
      if (holds(item, 0)) out.push_back(item);
    return out;
  }

  // Each step narrows the one before: the query gives I, the artist choice I2, the album choice
  // the rows. If 40 of 100 tracks match and 12 of them are by the chosen artist, "All" says 40 on
  // the left and 12 on the right.
  void listLayout(PluginLayout& layout, const std::string& listID, const std::vector<Item>& L1) {
    const auto tracks = prepared(listID, L1);
    // The rank belongs to the prepared list, so `tracks` has to stay held until both panes are
    // grouped.
    const auto* rank = tracks ? &tracks->rank : nullptr;
    const std::vector<std::size_t> I = shown(listID, L1, false);
    layout.left = grouped(L1, I, Field::artist, rank);
    // The choice is settled before the right pane is built, since that pane lists only the chosen
    // artist's albums.
    layout.leftChoice = valid(state_.left, layout.left).value_or(PluginChoice::all());
    std::vector<std::size_t> I2;
    for (std::size_t i : I)
      if (within(layout.leftChoice, Field::artist, L1[i])) I2.push_back(i);
    layout.right = grouped(L1, I2, Field::album, rank);
    layout.rightChoice = valid(state_.right, layout.right).value_or(PluginChoice::all());
    const PluginFieldNames& names = source_.fieldNames();
    layout.leftColumns = {{names.artist, 0.78, false}, {"Tracks", 0.22, true}};
    layout.rightColumns = {{names.album, 0.78, false}, {"Tracks", 0.22, true}};
    layout.list = listID;
    const std::optional<PluginChoice>& rightChoice = layout.rightChoice;
    addRows(layout, rowsOf(L1, tracks), I2,
            [&](const Item& item) { return within(rightChoice, Field::album, item); });
  }

  // The left pane holds the folders that pass the query, the right one the chosen folder's lists,
  // and the tracks pane the chosen list. Every step needs the choice of the one before, so the
  // layout ends early where a pane is empty or a list is not held.
  void foldersLayout(PluginLayout& layout, const Item& view, const std::vector<Item>& L1) {
    const std::vector<Item> F1 = holding(L1);
    for (const Item& item : F1) layout.left.push_back(titleAndCount(item));
    layout.leftColumns = {{view.title, 0.78, false}, counts("Items", F1)};
    if (layout.left.empty()) return;
    // This shape has no "All" row, so the first row stands in for a choice that is missing or
    // gone. The return above makes sure that there is one.
    const PluginChoice leftChoice = valid(state_.left, layout.left).value_or(layout.left.front().choice);
    // Never null: the choice is taken from the rows, and these were made from F1.
    const Item* X = firstWithID(F1, leftChoice.text);
    layout.leftChoice = PluginChoice::item(X->id);
    layout.chain.push_back(X->id);
    const std::vector<Item>* L2 = held(X->id);
    if (!L2) {
      layout.wanted.push_back(X->id);
      return;
    }
    // A folder that matches by its own text shows all its lists, and show() is told the same, so
    // their tracks are not filtered either.
    const bool folderMatch = terms_.empty() || matches(PreparedTracks::searchText(*X));
    const std::vector<Item> F2 = folderMatch ? *L2 : holding(*L2);
    for (const Item& item : F2) layout.right.push_back(nameAndCount(item, item.title));
    layout.rightColumns = listColumns(X->title, F2);
    if (layout.right.empty()) return;
    const PluginChoice rightChoice = valid(state_.right, layout.right).value_or(layout.right.front().choice);
    for (const Item& item : F2) {
      if (item.id != rightChoice.text) continue;
      layout.rightChoice = PluginChoice::item(item.id);
      show(layout, item, folderMatch);
      return;
    }
  }

  void artistsLayout(PluginLayout& layout, const Item& view, const std::vector<Item>& L1) {
    const std::vector<Item> F = holding(L1);
    std::vector<std::size_t> all(F.size());
    for (std::size_t i = 0; i < F.size(); ++i) all[i] = i;
    layout.left = grouped(F, all, Field::artist, nullptr);
    // The count column bears the view's title because the numbers here count the view's items and
    // not tracks.
    layout.leftColumns = {{source_.fieldNames().artist, 0.78, false}, {view.title, 0.22, true}};
    layout.leftChoice = valid(state_.left, layout.left).value_or(PluginChoice::all());
    std::vector<Item> G;
    // Set even if nothing is added, which tells this shape from the others, where it stays unset.
    // It gathers the ids of all lists under the left choice, whichever one is chosen on the right.
    layout.groupLists.emplace();
    for (const Item& item : F) {
      if (!within(layout.leftChoice, Field::artist, item)) continue;
      G.push_back(item);
      layout.groupLists->push_back(item.id);
    }
    // Under "All" lists by different artists stand side by side, so each name starts with its
    // artist. Within one artist's group the title is enough.
    const bool group = layout.leftChoice->kind == PluginChoice::Kind::group;
    for (const Item& item : G)
      layout.right.push_back(nameAndCount(item, group ? item.title : item.artist.value_or("") + " \u2013 " + item.title));
    layout.rightColumns = listColumns(view.title, G);
    if (layout.right.empty()) return;
    const PluginChoice rightChoice = valid(state_.right, layout.right).value_or(layout.right.front().choice);
    for (const Item& item : G) {
      if (item.id != rightChoice.text) continue;
      layout.rightChoice = PluginChoice::item(item.id);
      // Nothing has to be passed on from the artist pane: a list's own search text includes its
      // artist, so show() finds such a match itself.
      show(layout, item, false);
      return;
    }
  }

  // The left pane holds the lists, and the right one groups the chosen list's tracks by artist or
  // by album, depending on the tracks.
  void listsLayout(PluginLayout& layout, const Item& view, const std::vector<Item>& L1) {
    const std::vector<Item> F = holding(L1);
    for (const Item& item : F) layout.left.push_back(titleAndCount(item));
    layout.leftColumns = {{view.title, 0.78, false}, counts("Tracks", F)};
    if (layout.left.empty()) return;
    const PluginChoice leftChoice = valid(state_.left, layout.left).value_or(layout.left.front().choice);
    const Item* Y = firstWithID(F, leftChoice.text);
    layout.leftChoice = PluginChoice::item(Y->id);
    layout.list = Y->id;
    layout.chain.push_back(Y->id);
    const std::vector<Item>* T = held(Y->id);
    if (!T) {
      layout.wanted.push_back(Y->id);
      return;
    }
    const bool listMatch = terms_.empty() || matches(PreparedTracks::searchText(*Y));
    const std::vector<std::size_t> I = shown(Y->id, *T, listMatch);
    // All that matters is whether there is a second distinct artist, so the search stops there and
    // the vector never holds more than two. Tracks without an artist are passed over: A, A, none
    // groups by album, while A, A, B groups by artist.
    std::vector<std::string> artists;
    for (std::size_t i : I) {
      const auto& artist = (*T)[i].artist;
      if (artist && std::find(artists.begin(), artists.end(), *artist) == artists.end()) {
        artists.push_back(*artist);
        if (artists.size() > 1) break;
      }
    }
    // Decided over the shown tracks only, so a query that leaves one artist's tracks can turn the
    // pane from artists to albums.
    const Field field = artists.size() > 1 ? Field::artist : Field::album;
    const PluginFieldNames& names = source_.fieldNames();
    const auto tracks = prepared(Y->id, *T);
    // One rank serves either field, as it covers artist and album values together.
    layout.right = grouped(*T, I, field, tracks ? &tracks->rank : nullptr);
    layout.rightColumns = {{field == Field::artist ? names.artist : names.album, 0.78, false}, {"Tracks", 0.22, true}};
    layout.rightChoice = valid(state_.right, layout.right).value_or(PluginChoice::all());
    const std::optional<PluginChoice>& rightChoice = layout.rightChoice;
    addRows(layout, rowsOf(*T, tracks), I,
            [&](const Item& item) { return within(rightChoice, field, item); });
  }

  const PluginListsView& source_;
  const PluginViewState& state_;
  PreparedTracksCache& cache_;
  // Stays empty for the search view and for an empty query; run() fills it before any of the
  // layouts reads it.
  std::vector<SearchText> terms_;
};

}  // namespace

// The prefix keeps the kinds apart: an item whose id is "*" becomes "i:*", and an item and a group
// with the same text get different row ids.
SkinnedListView::RowID PluginChoice::rowID() const {
  switch (kind) {
    case Kind::item:
      return "i:" + text;
    case Kind::group:
      return "g:" + text;
    case Kind::all:
      break;
  }
  return "*";
}

// Only the leading prefix is cut off, so the text may itself look like a row id: "g:i:x" gives the
// group "i:x".
std::optional<PluginChoice> PluginChoice::parse(const SkinnedListView::RowID& row) {
  if (row == "*") return all();
  if (row.rfind("i:", 0) == 0) return item(row.substr(2));
  if (row.rfind("g:", 0) == 0) return group(row.substr(2));
  return std::nullopt;
}

// Both line feeds are written even if the artist or album is missing, so the three fields keep
// their places.
SearchText PreparedTracks::searchText(const PluginItem& item) {
  std::string joined;
  joined.reserve(item.title.size() + 2 + (item.artist ? item.artist->size() : 0) + (item.album ? item.album->size() : 0));
  joined += item.title;
  joined += '\n';
  if (item.artist) joined += *item.artist;
  joined += '\n';
  if (item.album) joined += *item.album;
  return SearchText(joined);
}

PreparedTracks::PreparedTracks(const std::vector<PluginItem>& list) : items(list) {
  text.reserve(items.size());
  std::vector<std::string> values;
  std::unordered_map<std::string, bool> seen;
  for (const PluginItem& item : items) {
    text.push_back(searchText(item));
    // Artists and albums share one numbering. A value that occurs as both, such as a self-titled
    // album, is entered once and has one place.
    for (const auto* value : {&item.artist, &item.album})
      if (*value && seen.try_emplace(**value, true).second) values.push_back(**value);
  }
  naturalSort(values);
  rank.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) rank.emplace(std::move(values[i]), i);
}

std::shared_ptr<const PreparedTracks> PreparedTracksCache::prepared(const PluginListsView& source, const std::string& list,
                                                                   const std::vector<PluginItem>& items) {
  const auto& versions = source.versions();
  const auto version = versions.find(list);
  if (version == versions.end()) return nullptr;
  auto& entry = entries_[list];
  // The pointer is tested as well as the version, because an entry just created by the lookup
  // above has version 0 and could pass for a current one.
  if (entry.second && entry.first == version->second) return entry.second;
  // Replacing an entry does not disturb a layout still in use, which shares ownership of the old
  // prepared list.
  entry = {version->second, std::make_shared<const PreparedTracks>(items)};
  ++builds_;
  return entry.second;
}

PluginLayout PluginLayout::empty(const std::string& pluginName) {
  PluginLayout layout;
  layout.leftColumns = {{pluginName, 0.78, false}, {"", 0.22, true}};
  layout.rightColumns = {{"", 1.0, false}};
  return layout;
}

std::vector<PluginItem> pluginViews(const PluginListsView& source) {
  std::vector<PluginItem> views;
  if (const auto& searched = source.searched()) {
    PluginItem search;
    search.id = pluginSearchViewID();
    search.title = "Search: \u201c" + searched->query + "\u201d";
    // The kind sends this view to listLayout() in run(), with artists on the left and albums on
    // the right.
    search.kind = PluginItem::Kind::list;
    views.push_back(std::move(search));
  }
  const auto& children = source.children();
  if (const auto top = children.find(""); top != children.end())
    views.insert(views.end(), top->second.begin(), top->second.end());
  return views;
}

// The result does not depend on the temporary Layouter: its track rows point into the prepared
// list that the layout itself holds.
PluginLayout pluginLayout(const PluginListsView& source, const PluginViewState& state, PreparedTracksCache& cache) {
  return Layouter(source, state, cache).run();
}

// The widths add up to 1 in both sets. The heart's 0.04 is taken from the title (0.37 to 0.34) and
// the album (0.24 to 0.23), so a change to one width needs another to balance it.
std::vector<SkinnedListView::Column> trackColumns(const std::string& artist, const std::string& album, bool hearts) {
  if (hearts)
    return {{artist, 0.24, false}, {"Title", 0.34, false}, {album, 0.23, false},
            {"#", 0.05, true},     {"\u2665", 0.04, true}, {"Length", 0.1, true}};
  return {{artist, 0.24, false}, {"Title", 0.37, false}, {album, 0.24, false}, {"#", 0.05, true}, {"Length", 0.1, true}};
}

// An entry of false counts too: it hides the heart of an item whose own flag is set. Without an
// entry or a flag the track counts as not liked.
bool pluginTrackLiked(const PluginItem& item, const std::map<std::string, bool>& likes) {
  const auto found = likes.find(item.id);
  if (found != likes.end()) return found->second;
  return item.liked.value_or(false);
}

std::vector<std::string> trackCells(const PluginItem& item, const std::map<std::string, bool>& likes, bool hearts) {
  std::vector<std::string> cells{item.artist.value_or(""), item.title, item.album.value_or(""),
                                 item.number && *item.number >= 1 ? std::to_string(*item.number) : std::string()};
  if (hearts) cells.push_back(pluginTrackLiked(item, likes) ? "\u2665" : "");
  std::string length;
  if (item.durationMs) {
    const double seconds = *item.durationMs / 1000;
    // Beyond 64-bit seconds the length has no text.
    if (std::isfinite(seconds) && std::fabs(seconds) < 9.2e18) length = Clock::text(Clock::length(seconds), false);
  }
  // Added even if it is empty, so that the cells stay in step with the columns.
  cells.push_back(std::move(length));
  return cells;
}

}  // namespace ondrel
