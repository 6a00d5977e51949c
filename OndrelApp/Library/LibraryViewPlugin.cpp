// The library view's plugin mode: the offered sources and the source menu, showing a plugin and
// one of its views, the choices in the left and right panes, the fill from the plugin's lists, the
// requests for missing and failed lists, a plugin search from the field, and the status text.
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Library/LibraryPanes.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

// A plugin's text as a menu title: "&" would be taken as a mnemonic.
QString menuTitle(const std::string& text) { return QString::fromStdString(text).replace('&', QStringLiteral("&&")); }

// Maps such as children() and browseErrors() hold the plugin's top list under the empty id, but
// browse() expects no value for it. Ids taken from those maps go through here first.
std::optional<std::string> listParameter(const std::string& id) {
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

// The tracks pane's row id of an item at an offset of its list.
std::string pluginRowID(std::size_t offset, const std::string& id) { return "r" + std::to_string(offset) + ":" + id; }

// The reverse of pluginRowID(): "r12:abc" gives "abc". Only the first colon separates, so "r3:a:b"
// gives "a:b" and an item id may contain colons. "r:abc" has no offset and is refused.
std::optional<std::string> pluginRowItem(const SkinnedListView::RowID& row) {
  if (row.empty() || row[0] != 'r') return std::nullopt;
  const std::size_t colon = row.find(':');
  if (colon == std::string::npos || colon == 1) return std::nullopt;
  return row.substr(colon + 1);
}

}  // namespace

void LibraryView::setSources(std::vector<std::shared_ptr<PluginSource>> sources) {
  sources_ = std::move(sources);
  // If the shown plugin is no longer offered, the view falls back to the library. This comes after
  // sources_ is replaced because the switch lays out the label, which depends on that list.
  if (plugin_ && std::find(sources_.begin(), sources_.end(), plugin_) == sources_.end()) show(nullptr);
  // A hidden view is laid out when it shows (measuring the label loads the list font).
  if (isVisible()) placeSubviews();
  update();
}

void LibraryView::show(std::shared_ptr<PluginSource> source) {
  // Picking the running plugin again changes nothing and keeps the current view and choices. A
  // stopped one goes through the whole switch, so picking it again enters it afresh.
  if (source && source == plugin_ && source->isRunning()) return;
  if (!source && !plugin_) return;
  // The old mode leaves while plugin_ and panes_ still describe it; only then are they replaced.
  panes_->leave();
  plugin_ = std::move(source);
  panes_ = plugin_ ? pluginPanes_.get() : libraryPanes_.get();
  // View, choices, pending lists and prepared tracks all refer to the previous plugin's lists and
  // would be meaningless for the next one.
  pluginView_.reset();
  pluginLeft_.reset();
  pluginRight_.reset();
  pendingLists_.reset();
  preparedTracks_.clear();
  pluginShown_ = std::make_shared<const PluginLayout>(PluginLayout::empty(plugin_ ? plugin_->name() : ""));
  search_->clear();
  panes_->enter();
  styleField();
  fill();
  // The label and its width differ between modes, so the field has to be placed again.
  placeSubviews();
  update();
}

// The nested call returns early when this plugin is already shown and running, so the choices and
// pending lists are reset here as well.
void LibraryView::show(const std::string& view, std::shared_ptr<PluginSource> source) {
  if (!source) return;
  show(source);
  pluginView_ = view;
  pluginLeft_.reset();
  pluginRight_.reset();
  pendingLists_.reset();
  // The search view is made from search results and isn't a list the plugin could be asked for by
  // this id.
  if (view != pluginSearchViewID()) source->browse(listParameter(view));
  fill();
  // Must follow fill(), which builds the chain of lists that this call goes through.
  retryFailedLists();
}

// The new choice is compared with the one the current layout shows, so the test must run before
// fill() replaces pluginShown_. Picking the same left row again keeps the right choice.
void LibraryView::chooseLeft(std::optional<PluginChoice> choice) {
  // A new left choice starts the right pane afresh.
  if (choice != pluginShown_->leftChoice) pluginRight_.reset();
  pluginLeft_ = std::move(choice);
  fill();
  retryFailedLists();
}

void LibraryView::chooseRight(std::optional<PluginChoice> choice) {
  pluginRight_ = std::move(choice);
  fill();
  retryFailedLists();
}

// With several rows chosen the first one decides. No chosen row, or a row id that doesn't parse,
// gives no choice.
std::optional<PluginChoice> LibraryView::paneChoice(const SkinnedListView& pane) const {
  const std::vector<SkinnedListView::RowID> chosen = pane.chosenIDs();
  if (chosen.empty()) return std::nullopt;
  return PluginChoice::parse(chosen.front());
}

// Runs after a choice is made and isn't part of fillPlugin(), so a refill alone doesn't go through
// the failed lists. A stopped plugin is sent nothing.
void LibraryView::retryFailedLists() {
  if (!plugin_ || !plugin_->isRunning() || pluginShown_->chain.empty()) return;
  // Copied: browsing may not change the layout, but the chain must not move under the loop.
  const std::vector<std::string> chain = pluginShown_->chain;
  for (const std::string& id : chain) {
    // Local search lists cannot be browsed.
    if (!id.empty() && id[0] == '\x01') continue;
    if (plugin_->browseErrors().count(id)) plugin_->browse(listParameter(id));
  }
}

// pluginView_ keeps only an id, and the item is looked up among the plugin's present views at each
// call. An empty result with an id set tells fillPlugin() that the view has disappeared.
std::optional<PluginItem> LibraryView::pluginViewItem() const {
  if (!plugin_ || !pluginView_) return std::nullopt;
  for (PluginItem& view : pluginViews(*plugin_))
    if (view.id == *pluginView_) return std::move(view);
  return std::nullopt;
}

// Gathers the view's state for the free function of the same name. preparedTracks_ is kept from
// one call to the next and emptied when show() changes the source.
PluginLayout LibraryView::pluginLayout(const PluginSource& source) {
  return ondrel::pluginLayout(source, PluginViewState{pluginViewItem(), pluginLeft_, pluginRight_, search_->text().toStdString()},
                              preparedTracks_);
}

void LibraryView::fillPlugin(PluginSource& source) {
  const auto& children = source.children();
  const auto top = children.find("");
  // Without a top list and without a search, earlier view ids and choices have nothing to refer
  // to, so the state starts over and the top list is requested.
  if (top == children.end() && !source.searched()) {
    // The field is cleared only if a view was set. Text typed while the first list is still on its
    // way survives the refills in between.
    if (pluginView_) search_->clear();
    pluginView_.reset();
    pluginLeft_.reset();
    pluginRight_.reset();
    // A top list that has failed isn't requested again here, since each refill would otherwise
    // repeat the failing request.
    if (source.isRunning() && !source.browseErrors().count("")) source.browse(std::nullopt);
  }
  // Choices belong to their view, so they go when the plugin no longer offers it.
  if (pluginView_ && !pluginViewItem()) {
    pluginView_.reset();
    pluginLeft_.reset();
    pluginRight_.reset();
  }
  // With no view left or chosen yet, the first entry of the top list becomes the view. An empty
  // top list leaves none.
  if (!pluginView_ && top != children.end() && !top->second.empty()) pluginView_ = top->second.front().id;
  // The label's text may have changed its width.
  if (search_->geometry().x() != int(std::lround((labelWidth() + 2) * scale()))) placeSubviews();

  // Lists that were waited for may now be complete. Playing comes before the layout, which is then
  // built from the state this call leaves.
  playPendingLists();
  pluginShown_ = std::make_shared<const PluginLayout>(pluginLayout(source));
  // A request can lead to another fill that replaces pluginShown_. This copy keeps the loop's list
  // alive until it ends.
  const std::shared_ptr<const PluginLayout> shown = pluginShown_;
  if (source.isRunning())
    for (const std::string& id : shown->wanted) source.browse(listParameter(id));

  fillPanes(*artists_, *albums_, *tracks_, pluginShown_, plugin_);
  update();
}

// Works only from its arguments and not from the view's state. The row closures share ownership of
// the layout, so rows can still be read after pluginShown_ has moved on to a newer one.
void LibraryView::fillPanes(SkinnedListView& left, SkinnedListView& right, SkinnedListView& tracks,
                            std::shared_ptr<const PluginLayout> shown, std::shared_ptr<const PluginListsView> lists) {
  // The pointer to member picks the left or the right rows of the layout, so one helper serves
  // both panes.
  const auto paneSource = [shown](const std::vector<PluginLayout::Row> PluginLayout::*rows) {
    SkinnedListView::Source pane;
    pane.count = int(((*shown).*rows).size());
    pane.id = [shown, rows](int row) { return ((*shown).*rows)[std::size_t(row)].choice.rowID(); };
    pane.cells = [shown, rows](int row) { return ((*shown).*rows)[std::size_t(row)].cells; };
    return pane;
  };
  left.setColumns(shown->leftColumns);
  left.setSource(paneSource(&PluginLayout::left));
  right.setColumns(shown->rightColumns);
  right.setSource(paneSource(&PluginLayout::right));

  // Decided once for each fill and used for columns and cells alike, because a heart column
  // without matching cells would shift the others.
  const bool hearts = lists->isRunning() && lists->features().count("like") > 0;
  SkinnedListView::Source rows;
  rows.count = int(shown->rows.size());
  rows.id = [shown](int row) {
    const PluginLayout::TrackRow& track = shown->rows[std::size_t(row)];
    // The offset keeps ids distinct when a list holds the same track twice: "r0:x" and "r4:x" can
    // be selected separately.
    return pluginRowID(track.offset, track.element->id);
  };
  // The likes are read when a row is drawn: a confirmed like shows at the next repaint.
  rows.cells = [shown, lists, hearts](int row) {
    return trackCells(*shown->rows[std::size_t(row)].element, lists->likes(), hearts);
  };
  tracks.setColumns(trackColumns(lists->fieldNames().artist, lists->fieldNames().album, hearts));
  tracks.setSource(std::move(rows));

  // Brings the selection in line with the choices the layout settled on. No choice clears it, and
  // a pane that already agrees is left untouched.
  for (auto [pane, choice] : {std::pair{&left, shown->leftChoice}, std::pair{&right, shown->rightChoice}}) {
    std::set<SkinnedListView::RowID> wanted;
    if (choice) wanted.insert(choice->rowID());
    if (pane->selection() != wanted) pane->select(std::move(wanted));
  }
}

// The first condition that holds gives the text, so the order is a ranking: nothing to browse, a
// failed top list, a missing top list, an unfinished search, a failed list in the chain, loading,
// and last the count.
std::string LibraryView::pluginStatus(const PluginSource& source) const {
  const std::string& name = source.name();
  if (!source.canBrowse()) return name + " has nothing to browse";
  const auto& errors = source.browseErrors();
  if (const auto top = errors.find(""); top != errors.end()) return top->second;
  const auto message = source.message();
  if (!source.children().count("")) {
    if (message) return *message;
    return source.isRunning() ? "Loading\u2026" : name + " isn't running: pick it again to start it";
  }
  // A stopped plugin won't finish loading, so its own message takes the place of the loading text
  // if it has one.
  const std::string busy = source.isRunning() ? "Loading\u2026" : message.value_or("Loading\u2026");
  if (pluginView_ == pluginSearchViewID()) {
    const auto& searched = source.searched();
    // A search counts as finished only when its list is named and has arrived among the children.
    if (!searched || !searched->list || !source.children().count(*searched->list))
      return message.value_or("Searching\u2026");
  }
  for (const std::string& id : pluginShown_->chain)
    if (const auto error = errors.find(id); error != errors.end()) return error->second;
  if (!pluginShown_->wanted.empty() || pendingLists_) return busy;
  if (pluginShown_->list) {
    // Counts the rows on show and not the whole list: 3 matches in a list of 40 give "3 tracks".
    const std::size_t count = pluginShown_->rows.size();
    return groupedCount(std::int64_t(count)) + (count == 1 ? " track" : " tracks");
  }
  return message.value_or("");
}

// The actions hold weak pointers to the view and the source, so an open menu neither prolongs
// their lives nor fails when one of them is gone.
std::unique_ptr<QMenu> LibraryView::sourceMenu() {
  auto menu = std::make_unique<QMenu>();
  std::weak_ptr<LibraryView*> weak = self_;
  auto* library = new ClosureMenuItem(QStringLiteral("Library"),
                                      [weak] {
                                        if (auto self = weak.lock()) (*self)->show(nullptr);
                                      },
                                      menu.get());
  library->setCheckable(true);
  library->setChecked(!plugin_);
  menu->addAction(library);
  for (const std::shared_ptr<PluginSource>& source : sources_) {
    const auto& client = source->client();
    // Leaves out a source whose client has sound but no browse feature. A source without a client
    // is still offered, as its features aren't known yet.
    if (client && client->sound() && !client->features().count("browse")) continue;
    std::weak_ptr<PluginSource> weakSource = source;
    menu->addAction(new ClosureMenuItem(menuTitle(source->name()),
                                        [weak, weakSource] {
                                          auto self = weak.lock();
                                          auto shown = weakSource.lock();
                                          if (self && shown) (*self)->show(shown);
                                        },
                                        menu.get()));
    for (const PluginItem& view : pluginViews(*source)) {
      auto* item = new ClosureMenuItem(QStringLiteral("    ") + menuTitle(view.title),
                                       [weak, weakSource, id = view.id] {
                                         auto self = weak.lock();
                                         auto shown = weakSource.lock();
                                         if (self && shown) (*self)->show(id, shown);
                                       },
                                       menu.get());
      item->setCheckable(true);
      // Both must match, since two plugins may use the same view id.
      item->setChecked(plugin_ == source && pluginView_ == view.id);
      menu->addAction(item);
    }
  }
  return menu;
}

// popup() returns at once, so no local owner could hold the menu: it is released and deletes
// itself on closing. It opens just below the search row, 13 pixels down at single size and 26 at
// double size.
void LibraryView::showSourceMenu() {
  QMenu* menu = sourceMenu().release();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const double s = scale();
  menu->popup(mapToGlobal(QPoint(0, int(std::lround(13 * s)))));
}

void LibraryView::pluginReturn() {
  if (!plugin_) return;
  const std::string text = search_->text().trimmed().toStdString();
  if (text.empty() || !plugin_->features().count("search")) return;
  // Switched before the search is sent, because the refill that follows reads pluginView_. The old
  // choices belong to another view and are dropped with it.
  pluginView_ = pluginSearchViewID();
  pluginLeft_.reset();
  pluginRight_.reset();
  // Sends "search" and refills through onItems.
  plugin_->search(text);
}

// Keeps the pane's row order and any repeated tracks. Rows whose id isn't a plugin row are
// skipped.
std::vector<std::string> LibraryView::chosenPluginTracks(bool allRows) const {
  std::vector<std::string> ids;
  for (const SkinnedListView::RowID& row : allRows ? tracks_->allIDs() : tracks_->chosenIDs())
    if (auto id = pluginRowItem(row)) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace ondrel
