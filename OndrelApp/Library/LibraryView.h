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
// Units: skin units throughout (view pixels / scale); the scale is 2 in a double-size skinned
// window. Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

class LibraryView final : public QWidget, public ContextMenuSource {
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

  // --- Geometry (skin units)
  double scale() const;
  double labelWidth() const { return 37; }
  std::string label() const { return "Search:"; }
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
  // Held weakly by the browser's onChange and the notice timer.
  std::shared_ptr<LibraryView*> self_;
};

}  // namespace ondrel
