// The playlist view's five button menus (drawn from the skin while their button is held) and the
// two text menus of remove and sort choices.
#include <QMenu>

#include <cmath>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

using Entries = std::vector<std::pair<QString, std::function<void(Playback&)>>>;

namespace {

// Each entry pairs a title with an action that receives the Playback when it is chosen, so the
// list itself holds no reference to a view or player.
Entries removeEntries() {
  return {
      {QStringLiteral("Remove Duplicates"), [](Playback& p) { p.removeDuplicates(); }},
      {QStringLiteral("Remove Missing Files"),
       [](Playback& p) {
         // It checks the files on disk; the menu does not wait for it.
         startDetached(p.removeMissingFiles(), [](std::exception_ptr error) {
           logError("Removing missing files failed: {}", errorText(error, "Unknown error"));
         });
       }},
  };
}

// Adding a choice takes only a new pair here, since popUp() builds its menu from whatever entries
// it is given.
Entries sortEntries() {
  return {
      {QStringLiteral("Sort by Title"), [](Playback& p) { p.sort(Playlist::SortKey::title); }},
      {QStringLiteral("Sort by File Name"), [](Playback& p) { p.sort(Playlist::SortKey::fileName); }},
      {QStringLiteral("Sort by Path"), [](Playback& p) { p.sort(Playlist::SortKey::path); }},
      {QStringLiteral("Reverse List"), [](Playback& p) { p.reverse(); }},
      {QStringLiteral("Randomize List"), [](Playback& p) { p.randomize(); }},
  };
}

}  // namespace

// Carries out a chosen menu item, called by the mouse release with the item highlighted last.
// Changes to the playlist come back through the playback observer, which prunes the selection and
// clamps the scroll offset; changes to the selection alone rely on the caller's update() for their
// redraw.
void PlaylistView::perform(PlaylistMenu::Item item, PlaylistMenu menu) {
  using Item = PlaylistMenu::Item;
  PlayerController& controller = *controller_;
  Playback& playback = controller.playback();
  // Taken once as row numbers, before any case alters the playlist or the selection.
  const Playlist::IndexSet rows = selectedRows();
  switch (item) {
    case Item::addURL:
    case Item::options:
      if (beep) beep();
      break;
    case Item::addFolder: controller.addToPlaylist(true, std::nullopt); break;
    case Item::addFile: controller.addToPlaylist(false, std::nullopt); break;
    case Item::removeMisc: popUp(removeEntries(), menu); break;
    case Item::removeAll:
    case Item::newList: playback.removeAll(); break;
    case Item::crop: {
      // Crop removes the complement of the selection: of five rows with 1 and 3 selected, rows 0,
      // 2 and 4 go. The indices are collected in ascending order, so the end is the right
      // insertion hint.
      Playlist::IndexSet unselected;
      for (std::size_t i = 0; i < count(); ++i)
        if (!rows.count(i)) unselected.insert(unselected.end(), i);
      playback.remove(unselected);
      break;
    }
    case Item::removeSelected: playback.remove(rows); break;
    case Item::invertSelection: {
      // The result is built in a separate set because the loop still reads the old selection.
      Playlist::IDSet inverted;
      for (const auto& row : playlist().items())
        if (!selection_.count(row.id())) inverted.insert(row.id());
      selection_ = std::move(inverted);
      break;
    }
    case Item::selectNone: selection_.clear(); break;
    case Item::selectAll: selectAll(); break;
    case Item::sort: popUp(sortEntries(), menu); break;
    case Item::fileInfo: showFileInfo(); break;
    case Item::saveList: controller.savePlaylist(); break;
    case Item::loadList: controller.loadPlaylist(); break;
  }
}

// A new menu of closure items each time, shown with its top-left corner at the button's top-left.
void PlaylistView::popUp(const Entries& entries, PlaylistMenu menu) {
  QMenu popup(this);
  // The action may run when the view is already gone, as the menu runs its own event loop; the
  // weak pointer then fails to lock and nothing happens.
  std::weak_ptr<PlaylistView*> weak = self_;
  for (const auto& [title, action] : entries) {
    popup.addAction(new ClosureMenuItem(title, [weak, action] {
      if (auto self = weak.lock()) action((*self)->controller_->playback());
    }, &popup));
  }
  const PlaylistLayout l = layout();
  const double s = scaleFactor();
  const Rect button = l.menuButton(menu);
  // The button is in skin pixels while the menu is placed in widget pixels, so both coordinates
  // are scaled and rounded: 14 at a scale of 1.5 becomes 21.
  const QPoint at(static_cast<int>(std::lround(button.x * s)), static_cast<int>(std::lround(button.y * s)));
  // The menu lives on this stack frame, so popUpMenu must be done with it on return. The default
  // set in the constructor uses exec(), which blocks until the menu closes.
  if (popUpMenu) popUpMenu(popup, at);
}

// The topmost selected row, else the current one; nothing without either.
void PlaylistView::showFileInfo() {
  std::optional<PlaylistItem> item;
  for (const auto& row : playlist().items()) {
    if (selection_.count(row.id())) {
      // Rows are walked from the top, so the first match is the topmost selected one.
      item = row;
      break;
    }
  }
  if (!item) item = playlist().current();
  if (!item || !revealFile) return;
  revealFile(item->url());
}

}  // namespace ondrel
