// The five menu buttons along the bottom edge of the playlist editor and their pop-up entries.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>

namespace ondrel {

// A menu button: PlaylistMenu::add ... PlaylistMenu::list; converts to its enumerator, so it can
// be switched on and compared. Plain value; everything is constexpr and noexcept.
class PlaylistMenu {
 public:
  enum Value { add, remove, select, misc, list };

  // The sixteen pop-up entries, declared in menu order.
  enum class Item {
    addURL,
    addFolder,
    addFile,
    removeMisc,
    removeAll,
    crop,
    removeSelected,
    invertSelection,
    selectNone,
    selectAll,
    sort,
    fileInfo,
    options,
    newList,
    saveList,
    loadList,
  };

  constexpr PlaylistMenu(Value value) noexcept : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const noexcept { return value_; }

  // The entries of this menu's pop-up, top to bottom.
  constexpr std::span<const Item> items() const noexcept {
    switch (value_) {
      case add: return {kItems.data() + 0, 3};
      case remove: return {kItems.data() + 3, 4};
      case select: return {kItems.data() + 7, 3};
      case misc: return {kItems.data() + 10, 3};
      case list: return {kItems.data() + 13, 3};
    }
    return {};
  }

 private:
  // Item's declaration order is exactly the entries of the five menus in sequence.
  static constexpr std::array<Item, 16> kItems{
      Item::addURL,     Item::addFolder, Item::addFile,         Item::removeMisc,
      Item::removeAll,  Item::crop,      Item::removeSelected,  Item::invertSelection,
      Item::selectNone, Item::selectAll, Item::sort,            Item::fileInfo,
      Item::options,    Item::newList,   Item::saveList,        Item::loadList,
  };

  Value value_;
};

inline constexpr std::array<PlaylistMenu, 5> allPlaylistMenus{
    PlaylistMenu::add, PlaylistMenu::remove, PlaylistMenu::select, PlaylistMenu::misc,
    PlaylistMenu::list};

}  // namespace ondrel

template <>
struct std::hash<ondrel::PlaylistMenu> {
  std::size_t operator()(ondrel::PlaylistMenu menu) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<ondrel::PlaylistMenu::Value>(menu)));
  }
};
