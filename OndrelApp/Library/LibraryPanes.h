// What differs between the library window's two modes: the library's catalogue and one plugin
// source's lists. The view holds one implementation of each and asks the shown one wherever the
// modes differ: what the panes list, what choosing, activating, dragging and their context menus
// do, what the label, the search field and the status line show, and what the buttons and Return
// in the field do. The view switches between them only in LibraryView::show(source).
//
// Each implementation works on the view that owns it (its panes, field, state and callbacks) and
// lives as long as it. Main thread; nothing here throws but std::bad_alloc.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Library/LibraryView.h"

namespace ondrel {

class LibraryPanes {
 public:
  virtual ~LibraryPanes() = default;

  // Becomes the shown mode, after the view set its plugin state afresh.
  virtual void enter() = 0;
  // Stops being the shown mode (also when the view goes).
  virtual void leave() = 0;
  // Fills the three panes from what the mode shows.
  virtual void fill() = 0;
  // The label's text while the window offers sources.
  virtual std::string label() const = 0;
  virtual QString searchPlaceholder() const = 0;
  // The user changed the field's text (typed, edited or cleared it).
  virtual void searchEdited() = 0;
  // Return in the field.
  virtual void searchReturn() = 0;
  // The status line under the notice that may cover it.
  virtual LibraryView::Status status() const = 0;
  // A button was clicked.
  virtual void press(LibraryView::Button button) = 0;
  // The selection of the left or right pane changed.
  virtual void selected(SkinnedListView& pane) = 0;
  // A row of a pane was double-clicked or took Return; with Shift, it adds or queues.
  virtual void activated(SkinnedListView& pane, bool shift) = 0;
  // The files a drag out of a pane carries.
  virtual std::vector<URL> dragURLs(const SkinnedListView& pane) const = 0;
  // A pane's context menu; none: no menu.
  virtual std::unique_ptr<QMenu> menu(const SkinnedListView& pane) = 0;
};

// The library: the browser's panes; the ids chosen go to the owner's onPlay.
class LocalLibraryPanes final : public LibraryPanes {
 public:
  explicit LocalLibraryPanes(LibraryView& view) : view_(view) {}
  void enter() override;
  void leave() override {}
  void fill() override;
  std::string label() const override { return "Library \u25be"; }
  QString searchPlaceholder() const override { return QStringLiteral("Artist, album or title"); }
  void searchEdited() override;
  void searchReturn() override;
  LibraryView::Status status() const override { return view_.status(); }
  void press(LibraryView::Button button) override;
  void selected(SkinnedListView& pane) override;
  void activated(SkinnedListView& pane, bool shift) override;
  std::vector<URL> dragURLs(const SkinnedListView& pane) const override;
  std::unique_ptr<QMenu> menu(const SkinnedListView& pane) override;

 private:
  LibraryView& view_;
};

// The plugin the view shows (LibraryView::plugin(), set while this mode is shown): its lists laid
// out, its search, and playing and queueing on it. Nothing is dragged out: no library ids are chosen.
class PluginLibraryPanes final : public LibraryPanes {
 public:
  explicit PluginLibraryPanes(LibraryView& view) : view_(view) {}
  void enter() override;
  void leave() override;
  void fill() override;
  std::string label() const override;
  QString searchPlaceholder() const override;
  void searchEdited() override { fill(); }
  void searchReturn() override;
  LibraryView::Status status() const override;
  void press(LibraryView::Button button) override;
  void selected(SkinnedListView& pane) override;
  void activated(SkinnedListView& pane, bool shift) override;
  std::vector<URL> dragURLs(const SkinnedListView&) const override { return {}; }
  std::unique_ptr<QMenu> menu(const SkinnedListView& pane) override;

 private:
  LibraryView& view_;
};

}  // namespace ondrel
