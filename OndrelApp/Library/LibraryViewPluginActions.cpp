// The library view's plugin actions: playing a list, the shown tracks or the tracks of several
// lists (collected as pending lists until all have arrived), queueing on plugins with a queue,
// liking and unliking, and what the panes, buttons and context menus do in plugin mode. Every play
// request first calls onPluginPlay, which makes the plugin the active source.
#include <QMenu>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"

namespace ondrel {

namespace {

// A group of lists plays at most this many lists.
constexpr std::size_t kMostLists = 50;

}  // namespace

// A list known to be empty is not played, but one that hasn't been fetched is: the plugin can open
// it by id without the view knowing its contents.
void LibraryView::playPlugin(const std::string& id, const std::optional<std::string>& start) {
  if (!plugin_) return;
  const auto& children = plugin_->children();
  if (const auto held = children.find(id); held != children.end() && held->second.empty()) return;
  // onPluginPlay belongs to the owner and might change what the view shows. The copy makes sure
  // the request still goes to the plugin it was meant for.
  const std::shared_ptr<PluginSource> source = plugin_;
  if (onPluginPlay) onPluginPlay(source);
  source->open({{"id", id}}, start);
}

// Plays the list by id when all of it shows, and by track ids when something is hidden. With 40
// items held and 12 rows showing, those 12 ids are sent; with 40 showing, the list's id is.
void LibraryView::playPluginTracks(const std::optional<std::string>& start) {
  if (!plugin_ || !pluginShown_->list) return;
  // Holds the layout while its rows and list id are in use, even if a callback replaces
  // pluginShown_.
  const std::shared_ptr<const PluginLayout> shown = pluginShown_;
  std::vector<std::string> ids;
  ids.reserve(shown->rows.size());
  for (const PluginLayout::TrackRow& row : shown->rows) ids.push_back(row.element->id);
  const auto& children = plugin_->children();
  const auto held = children.find(*shown->list);
  if (held != children.end() && ids.size() < held->second.size()) {
    // The field, a group or an artist hides some of the list: play what shows.
    if (ids.empty()) return;
    const std::shared_ptr<PluginSource> source = plugin_;
    if (onPluginPlay) onPluginPlay(source);
    source->open({{"tracks", ids}}, start);
    return;
  }
  playPlugin(*shown->list, start);
}

// Only records the request and asks for the lists; playing waits until all of them are there. A
// second call replaces a request that is still waiting.
void LibraryView::playLists(std::vector<std::string> ids) {
  if (!plugin_ || ids.empty()) return;
  if (ids.size() > kMostLists) ids.resize(kMostLists);
  // Set before browsing, so that a list that arrives during the loop already finds the request.
  // The loop runs over the local ids because pendingLists_ may be used up by then.
  pendingLists_ = ids;
  const std::shared_ptr<PluginSource> source = plugin_;
  for (const std::string& id : ids) source->browse(id.empty() ? std::nullopt : std::optional<std::string>(id));
  // Needed for lists that are all held already, where no arrival has to be waited for.
  playPendingLists();
  update();
}

// Tried again on each plugin fill. One list that hasn't arrived holds back the whole request, so
// the tracks are never played in part.
void LibraryView::playPendingLists() {
  if (!plugin_ || !pendingLists_) return;
  const auto& children = plugin_->children();
  for (const std::string& id : *pendingLists_)
    if (!children.count(id)) return;
  const std::vector<std::string> lists = std::move(*pendingLists_);
  // Cleared before anything is played. A fill caused by the calls below then finds no request and
  // can't play it a second time.
  pendingLists_.reset();
  std::vector<std::string> ids;
  // Tracks follow the order of the requested lists, entries of other kinds are passed over, and
  // repeats stay: {a, a sublist, b} and {b} give a, b, b.
  for (const std::string& list : lists)
    for (const PluginItem& item : children.at(list))
      if (item.kind == PluginItem::Kind::track) ids.push_back(item.id);
  // Lists without a single track end the request here, before the plugin is made the active
  // source.
  if (ids.empty()) return;
  const std::shared_ptr<PluginSource> source = plugin_;
  if (onPluginPlay) onPluginPlay(source);
  source->open({{"tracks", ids}}, std::nullopt);
}

// Items are sent one by one in the given order. Unlike the play methods, this doesn't call
// onPluginPlay, so the active source stays as it is.
void LibraryView::queuePlugin(const std::vector<std::string>& ids) {
  if (!plugin_ || ids.empty()) return;
  if (!plugin_->canQueue()) return flash(plugin_->name() + " has no queue");
  // Queueing starts nothing: a plugin that does not run is sent nothing.
  for (const std::string& id : ids) plugin_->queue(id);
}

void LibraryView::pluginActivated(SkinnedListView& pane, bool shift) {
  if (&pane == tracks_) {
    // The first chosen row is where playback starts, not the only track played. With shift, all
    // chosen rows are queued instead.
    const std::vector<std::string> chosen = chosenPluginTracks();
    if (shift) return queuePlugin(chosen);
    return playPluginTracks(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen.front()));
  }
  const std::optional<PluginChoice> choice = paneChoice(pane);
  if (!choice) return;
  // A row for an item plays that item's list by id. A group row plays the lists behind it if the
  // layout names them, and otherwise the tracks on show.
  if (choice->kind == PluginChoice::Kind::item) return playPlugin(choice->text, std::nullopt);
  if (pluginShown_->groupLists) return playLists(*pluginShown_->groupLists);
  playPluginTracks(std::nullopt);
}

// Without a selection, play starts the shown list from its beginning and add queues every row.
// Play all ignores the selection altogether.
void LibraryView::pluginButton(Button button) {
  const std::vector<std::string> chosen = chosenPluginTracks();
  switch (button) {
    case Button::play:
      playPluginTracks(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen.front()));
      break;
    case Button::add:
      queuePlugin(chosen.empty() ? chosenPluginTracks(true) : chosen);
      break;
    case Button::playAll:
      playPluginTracks(std::nullopt);
      break;
  }
}

// The choice and the tracks are copied into the actions, whereas the layout is read at the click.
// Without either, the owner's menu is returned, which may be null.
std::unique_ptr<QMenu> LibraryView::pluginMenu(const std::optional<PluginChoice>& choice,
                                               const std::vector<std::string>& tracks) {
  if (!choice && tracks.empty()) return std::unique_ptr<QMenu>(menuProvider ? menuProvider() : nullptr);
  auto menu = std::make_unique<QMenu>();
  std::weak_ptr<LibraryView*> weak = self_;
  menu->addAction(new ClosureMenuItem(QStringLiteral("Play"),
                                      [weak, choice, tracks] {
                                        auto self = weak.lock();
                                        if (!self) return;
                                        LibraryView& view = **self;
                                        if (!tracks.empty()) return view.playPluginTracks(tracks.front());
                                        // The choice can be dereferenced here: tracks are empty at
                                        // this point, and the menu isn't built when both are
                                        // missing.
                                        if (choice->kind == PluginChoice::Kind::item)
                                          return view.playPlugin(choice->text, std::nullopt);
                                        if (view.pluginShown_->groupLists)
                                          return view.playLists(*view.pluginShown_->groupLists);
                                        view.playPluginTracks(std::nullopt);
                                      },
                                      menu.get()));
  // A row in the left or right pane without tracks gets only the Play entry, as queueing and
  // liking need track ids. From here on tracks isn't empty, so allLiked below can't be true just
  // for lack of tracks.
  if (tracks.empty() || !plugin_) return menu;
  if (plugin_->canQueue()) {
    menu->addAction(new ClosureMenuItem(QStringLiteral("Add to Queue"),
                                        [weak, tracks] {
                                          if (auto self = weak.lock()) (*self)->queuePlugin(tracks);
                                        },
                                        menu.get()));
  }
  if (plugin_->isRunning() && plugin_->features().count("like")) {
    // Points into the current layout and is used only while the menu is built; the action captures
    // none of it. If a track shows twice, its first row is kept.
    std::unordered_map<std::string, const PluginItem*> rows;
    for (const PluginLayout::TrackRow& row : pluginShown_->rows) rows.try_emplace(row.element->id, row.element);
    const auto liked = [&](const std::string& id) {
      const auto row = rows.find(id);
      // A track that is no longer in the layout counts as not liked.
      return row != rows.end() && pluginTrackLiked(*row->second, plugin_->likes());
    };
    const bool allLiked = std::all_of(tracks.begin(), tracks.end(), liked);
    // Removing is offered only if all tracks are liked; otherwise the entry likes those that
    // aren't yet. With a liked and b chosen twice, only b is sent, once. The set drops repeats but
    // doesn't keep their order.
    std::unordered_set<std::string> change;
    for (const std::string& id : tracks)
      if (allLiked || !liked(id)) change.insert(id);
    std::vector<std::string> ids(change.begin(), change.end());
    // The action is tied to the plugin the menu was opened for and not to the view, so switching
    // sources meanwhile can't send the ids to another one.
    std::weak_ptr<PluginSource> source = plugin_;
    menu->addSeparator();
    menu->addAction(new ClosureMenuItem(allLiked ? QStringLiteral("Remove from Liked Songs") : QStringLiteral("Like"),
                                        [source, ids, allLiked] {
                                          // The source's like: run, remember the ids, send "like".
                                          if (auto plugin = source.lock(); plugin && !ids.empty())
                                            plugin->like(ids, !allLiked);
                                        },
                                        menu.get()));
  }
  return menu;
}

}  // namespace ondrel
