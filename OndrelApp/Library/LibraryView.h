// The content of the library window: a search row at the top (a label and the search field), three
// skinned list panes (artists left, albums right, tracks below), and a bottom row of three buttons
// ("Play", "Add", "Play All") with the library's status line to their right. Everything but the
// panes and the field is drawn here, in the skin's playlist colours and font.
//
// The panes always show the browser's last published panes, read against the catalogue they were
// computed from (LibraryBrowser::panesCatalog()), so no index ever reaches a list it was not
// computed for. Row ids are the LibraryItemID text forms, and "all" for the "All (…)" rows.
//
// Split by aspect: structure and layout (LibraryViewLayout.cpp), drawing (LibraryViewDrawing.cpp),
// panes, selection and menus (LibraryViewPanes.cpp), mouse and keys (LibraryViewInput.cpp).
//
// The same view shows one plugin source instead (plugin mode, LibraryViewPlugin.cpp and
// LibraryViewPluginActions.cpp). Wherever the two modes differ the view asks the shown mode's
// LibraryPanes (LibraryPanes.h), and only show(source) switches between them. A source menu under the label switches between the library, the
// plugins and their top-level views; the panes follow the plugin's browse lists through
// pluginLayout(); playing, queueing and liking go to the plugin. Plugin row ids are PluginChoice
// texts in the left and right panes and "r<offset>:<item id>" in the tracks pane.
//
// Units: skin units throughout (view pixels / scale); the scale is 2 in a double-size skinned
// window. Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Library/PluginLayout.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinnedListView.h"
#include "OndrelCore/Library/Library.h"
#include "OndrelCore/Library/LibraryBrowser.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/URL.h"

class QLineEdit;
class QMenu;

namespace ondrel {

class LibraryPanes;
class PluginSource;

class LibraryView final : public QWidget, public ContextMenuSource {
  friend class LocalLibraryPanes;
  friend class PluginLibraryPanes;

 public:
  struct Status {
    enum class Link { none, chooseFolder, leftOut };
    std::string text;
    Link link = Link::none;
    friend bool operator==(const Status&, const Status&) = default;
  };
  enum class Button { play, add, playAll };

  // The row id of the "All (…)" rows; never a LibraryItemID text.
  static constexpr const char* all = "all";
  static constexpr double noticeSeconds = 4;

  LibraryView(Skin skin, std::shared_ptr<LibraryBrowser> browser, QWidget* parent = nullptr);
  ~LibraryView() override;

  const Skin& skin() const noexcept { return skin_; }
  void setSkin(Skin skin);
  const Status& status() const noexcept { return status_; }
  // Redraws only when the status differs.
  void setStatus(Status status);
  // The status line for the library's state.
  static Status status(const Library& library);
  static Status status(const Library::State& state, const LibraryCatalog& catalog);
  // Covers the status line with `text` for 4 seconds; a newer notice replaces an older one.
  void flash(std::string text);
  const std::optional<std::string>& notice() const noexcept { return notice_; }

  LibraryBrowser& browser() const noexcept { return *browser_; }
  QLineEdit& search() const noexcept { return *search_; }
  SkinnedListView& artists() const noexcept { return *artists_; }
  SkinnedListView& albums() const noexcept { return *albums_; }
  SkinnedListView& tracks() const noexcept { return *tracks_; }
  const std::optional<Button>& pressed() const noexcept { return pressed_; }

  // --- Callbacks of the owner
  std::function<void(std::vector<LibraryItemID>, bool add, bool next)> onPlay;
  std::function<void(Status::Link)> onStatusLink;
  std::function<std::vector<URL>(std::vector<LibraryItemID>)> files;
  std::function<bool(const QKeyEvent&)> onKey;
  // The owner's context menu (the caller owns it); none: no menu.
  std::function<QMenu*()> menuProvider;
  // Shows files in the file manager; default: org.freedesktop.FileManager1 on the session bus,
  // else the first file's folder opened.
  std::function<void(const std::vector<URL>&)> revealFiles;

  // --- Plugin sources
  // The plugins the window offers. Setting them switches back to the library when the shown
  // plugin is no longer among them (by identity), then lays out and redraws.
  const std::vector<std::shared_ptr<PluginSource>>& sources() const noexcept { return sources_; }
  void setSources(std::vector<std::shared_ptr<PluginSource>> sources);
  // Called just before the view asks a plugin to play.
  std::function<void(const std::shared_ptr<PluginSource>&)> onPluginPlay;

  const std::shared_ptr<PluginSource>& plugin() const noexcept { return plugin_; }
  const std::optional<std::string>& pluginView() const noexcept { return pluginView_; }
  const std::optional<PluginChoice>& pluginLeft() const noexcept { return pluginLeft_; }
  const std::optional<PluginChoice>& pluginRight() const noexcept { return pluginRight_; }
  const PluginLayout& pluginShown() const noexcept { return *pluginShown_; }
  const std::optional<std::vector<std::string>>& pendingLists() const noexcept { return pendingLists_; }
  const PreparedTracksCache& preparedTracks() const noexcept { return preparedTracks_; }

  using QWidget::show;
  // Shows a plugin (its view state afresh, the plugin started and asked for its top level), or
  // with none the library again. The plugin already shown and running: nothing.
  void show(std::shared_ptr<PluginSource> source);
  // Shows a plugin with one of its views.
  void show(const std::string& view, std::shared_ptr<PluginSource> source);
  // The user chose a row (none: nothing selected) in the left or right pane.
  void chooseLeft(std::optional<PluginChoice> choice);
  void chooseRight(std::optional<PluginChoice> choice);
  // Lays the plugin's lists out into the three panes and asks for missing lists.
  void fillPlugin(PluginSource& source);
  PluginLayout pluginLayout(const PluginSource& source);
  // Shows a layout in the three panes (columns, rows, cells, the chosen rows) without calling the
  // panes' callbacks; the tracks' hearts follow the lists' likes while the plugin can like.
  static void fillPanes(SkinnedListView& left, SkinnedListView& right, SkinnedListView& tracks,
                        std::shared_ptr<const PluginLayout> layout, std::shared_ptr<const PluginListsView> lists);
  // The shown view's item; none when no plugin or view is shown or the view is gone.
  std::optional<PluginItem> pluginViewItem() const;
  // The status line while a plugin is shown.
  std::string pluginStatus(const PluginSource& source) const;
  // The source menu: "Library", then each offered plugin with its views indented below it.
  std::unique_ptr<QMenu> sourceMenu();
  // Pops the source menu up under the label.
  void showSourceMenu();
  static std::vector<SkinnedListView::Column> trackColumns(const std::string& artist, const std::string& album,
                                                           bool hearts) {
    return ondrel::trackColumns(artist, album, hearts);
  }

  // --- Plugin actions
  // Opens a list or item (an empty list held: nothing).
  void playPlugin(const std::string& id, const std::optional<std::string>& start);
  // Plays what the tracks pane shows: its ids when it hides some of the list, else the list.
  void playPluginTracks(const std::optional<std::string>& start);
  // Plays the tracks of up to 50 lists once they have all arrived.
  void playLists(std::vector<std::string> ids);
  void playPendingLists();
  // Queues tracks on the plugin; a plugin without a queue: a notice.
  void queuePlugin(const std::vector<std::string>& ids);
  // The item ids of the tracks pane's chosen rows (or all rows), in row order.
  std::vector<std::string> chosenPluginTracks(bool allRows = false) const;
  // The context menu of a left or right pane choice, or of tracks.
  std::unique_ptr<QMenu> pluginMenu(const std::optional<PluginChoice>& choice, const std::vector<std::string>& tracks);

  // --- Geometry (skin units)
  double scale() const;
  // 37 without sources; else the label's text width + 6, at least 55, at most half the width.
  double labelWidth() const;
  // "Search:" without sources, "Library ▾" in library mode, the plugin and view in plugin mode.
  std::string label() const;
  // The label's clickable area while there are sources.
  QRectF labelArea() const { return {0, 0, labelWidth(), 13}; }
  QRectF buttonRect(Button button) const;
  QRectF statusArea() const;
  QRectF searchFrame() const;

  // Refills the panes from the browser's published panes.
  void fill();
  // The context menu of library ids (what the panes' menus are made of).
  std::unique_ptr<QMenu> menu(const std::vector<LibraryItemID>& ids, bool withFiles);

  std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent& event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The bounds in skin units.
  QSizeF skinSize() const;
  void placeSubviews();
  void styleField();
  void wirePanes();
  // Whether a point on the view's own surface is the view's (a button, a linked status).
  bool claims(QPointF point) const;
  std::vector<LibraryItemID> paneIDs(const SkinnedListView& pane) const;
  std::vector<LibraryItemID> chosenTracks(bool allRows) const;
  bool typeIntoSearch(const QKeyEvent& event);
  bool fieldCommand(const QKeyEvent& event);
  void selected(SkinnedListView& pane);
  void activated(SkinnedListView& pane, bool shift);
  void play(std::vector<LibraryItemID> ids, bool add, bool next);
  // Plugin mode (LibraryViewPlugin.cpp, LibraryViewPluginActions.cpp)
  void libraryColumns();
  void retryFailedLists();
  void pluginReturn();
  void pluginActivated(SkinnedListView& pane, bool shift);
  void pluginButton(Button button);
  std::optional<PluginChoice> paneChoice(const SkinnedListView& pane) const;

  Skin skin_;
  Status status_;
  std::optional<std::string> notice_;
  ScopedTimer noticeTimer_;
  std::shared_ptr<LibraryBrowser> browser_;
  QLineEdit* search_ = nullptr;
  SkinnedListView* artists_ = nullptr;
  SkinnedListView* albums_ = nullptr;
  SkinnedListView* tracks_ = nullptr;
  std::optional<Button> pressed_;
  std::vector<std::shared_ptr<PluginSource>> sources_;
  std::shared_ptr<PluginSource> plugin_;
  // The two modes, and the one shown (the plugin's while plugin_ is set).
  std::unique_ptr<LibraryPanes> libraryPanes_, pluginPanes_;
  LibraryPanes* panes_ = nullptr;
  std::optional<std::string> pluginView_;
  std::optional<PluginChoice> pluginLeft_, pluginRight_;
  std::shared_ptr<const PluginLayout> pluginShown_;
  PreparedTracksCache preparedTracks_;
  std::optional<std::vector<std::string>> pendingLists_;
  // Held weakly by the browser's onChange and the notice timer.
  std::shared_ptr<LibraryView*> self_;
};

}  // namespace ondrel
