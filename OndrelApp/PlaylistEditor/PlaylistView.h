// The playlist editor's content: the classic playlist frame painted from the skin, the visible
// rows (number, title, queue position, duration) with the current row and the selection in the
// skin's playlist colours, the running time of the selection and of the whole list, the small time
// readout, the scroll thumb, pressed title-bar buttons and an open button menu; shaded, a one-line
// bar with the current title and its duration. The list scrolls by whole rows.
//
// Sources: PlaylistView.cpp (state, observers, scrolling, selection model, timer),
// PlaylistDrawing.cpp (painting and the texts it shows), PlaylistInput.cpp (mouse, keys, wheel,
// dropped files), PlaylistMenus.cpp (the five button menus and the two text menus).
//
// Everything is in skin pixels with y growing downwards; the layout in effect is the window's
// when the view sits in a PlaylistWindow, else 0 by 4 steps (275 x 232). The scale factor is the
// view's width over the layout's width (1, or 2 at double size).
//
// Wiring (the application's start-up does this once, right after making the view):
//   auto* view = new PlaylistView(controller, skin);
//   auto* window = new PlaylistWindow(view);        // the window owns the view
//   view->onClose = ...; view->onShade = ...;       // hide the window; toggle its shade mode
//   view->onOpen = ...;                             // skin archives dropped on the list
//   view->showsRemainingTime = [main] { return main->showsRemainingTime; };
//   on a skin change: view->setSkin(newSkin);
// The view never edits the playlist itself: every edit goes through Playback, whose undoable
// edits the controller registers on its undo stack. Edit > Select All and Delete reach it through
// the command router while it has the keyboard focus.
//
// Main thread only. Nothing here throws but std::bad_alloc; failures of the tasks it starts are
// logged.
#pragma once

#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelCore/Playback/PlayerEvent.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/PlaylistLayout.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/URL.h"

class QMenu;
class QFontMetricsF;
class QMimeData;
class QUrl;

namespace ondrel {

class Painter;
class Playback;
class PlayerController;
class WindowVisibility;

class PlaylistView final : public QWidget, public StandardActionTarget {
 public:
  // Frame 275 x 232; accepts dropped files; observes the playback (every change re-checks the
  // selection and the scroll offset; a change of the current row brings it into view) and what
  // plays (a pause starts the blink of the small time). `visibility`: the system's unless a test
  // gives its own (it must outlive the view).
  PlaylistView(std::shared_ptr<PlayerController> controller, Skin skin, WindowVisibility* visibility = nullptr);
  ~PlaylistView() override;

  const Skin& skin() const noexcept { return skin_; }
  // Takes the new skin and repaints.
  void setSkin(Skin skin);
  PlayerController& controller() const noexcept { return *controller_; }

  // --- Set by the owner
  std::function<void()> onClose;
  std::function<void()> onShade;
  std::function<void(std::vector<URL>)> onOpen;
  std::function<bool()> showsRemainingTime = [] { return false; };

  // --- Seams (the application keeps the defaults; tests count or capture)
  // The system's alert sound (QApplication::beep).
  std::function<void()> beep;
  // Shows a text menu modally with its top-left corner at `at` (view coordinates); QMenu::exec.
  std::function<void(QMenu&, QPoint at)> popUpMenu;
  // Shows a file in the file manager: the file manager's ShowItems over the session bus, and when
  // that fails, the parent folder through openURL.
  std::function<void(const URL&)> revealFile;
  // Opens a location with the desktop's handler (QDesktopServices::openUrl).
  std::function<void(const QUrl&)> openURL;

  // --- State
  PlaylistLayout layout() const;
  double scaleFactor() const;
  int scrollOffset() const noexcept { return scrollOffset_; }
  // Clamps to 0 ... max(0, count - visible rows), then repaints. The one way the offset changes.
  void setScrollOffset(long long offset);
  const Playlist::IDSet& selection() const noexcept { return selection_; }
  // The anchor and cursor as the view holds them (they may name removed rows, which count as absent).
  const std::optional<UUID>& anchor() const noexcept { return anchor_; }
  const std::optional<UUID>& cursor() const noexcept { return cursor_; }
  double pendingScroll() const noexcept { return pendingScroll_; }
  // Paint passes so far (tests count repaints).
  int paintCount() const noexcept { return paints_; }
  // What the last paint pass drew (tests check that a tick redraws only what changed).
  const QRegion& lastPaintRegion() const noexcept { return paintedRegion_; }

  // --- Editing actions
  // Every row selected; cursor and anchor stay.
  void selectAll();
  // Removes the selected rows (undo name "Remove"); the cursor goes to the row after them, else
  // to the last row, else nowhere.
  void deleteSelection();
  // The keyboard cursor's move to row t (clamped), extending from the anchor when asked.
  void moveCursor(long long t, bool extend);

  // --- StandardActionTarget: "selectAll:" and "delete:".
  bool handlesStandardAction(std::string_view action) const override;
  void performStandardAction(std::string_view action) override;

  // --- What is drawn (the texts and their rectangles, in skin pixels)
  struct RowText {
    std::size_t index = 0;
    Rect row;                // the row's rectangle
    std::string left;        // number and title, before elision
    QString leftShown;       // what is drawn after elision
    Rect leftBox;            // the box the left text is drawn in
    std::string right;       // "[1] 3:05", or empty
    double rightWidth = 0;
    Point rightAt;           // where the right text starts
    double textTop = 0;
    bool selected = false;
    bool current = false;
  };
  // The visible row r (0 = first visible; one more than fits whole is drawn); none past the list.
  std::optional<RowText> rowText(int r) const;
  std::string runningTimeText() const;
  // The small time of the bottom bar as drawn (padded to 6); none while stopped or blinked off.
  std::optional<std::string> miniTimeText() const;
  std::string shadeTitleText() const;
  std::string shadeTimeText() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  enum class Button { close, shade };
  struct Drag {
    enum class Kind { button, scroll, resize, menu, reorder, window } kind = Kind::window;
    Button button = Button::close;  // button
    bool inside = false;            // button: the pointer is over it
    double grab = 0;                // scroll: pointer y minus the thumb's top
    QPointF startScreen;            // resize: global pointer position at the press
    Size startSize;                 // resize: W and H at the press
    PlaylistMenu menu = PlaylistMenu::add;  // menu
    std::optional<int> highlighted;         // menu
    long long grabbed = 0;                  // reorder: index of the grabbed row
    bool moved = false;                     // reorder
    std::optional<UUID> selectAlone;        // reorder: the row to select alone on a still release
  };

  // --- PlaylistView.cpp
  const Playlist& playlist() const;
  std::size_t count() const;
  // The index of an id, or none when the id is absent or gone.
  std::optional<std::size_t> indexOf(const std::optional<UUID>& id) const;
  PlaybackState state() const;
  double currentTime() const;
  double trackDuration() const;
  bool timeVisible() const;
  bool isShadedPlaylist() const;
  bool isKeyWindow() const;
  ViewTimer& timer();
  void tick();
  void playlistChanged();
  void revealCurrent();
  void playRow(std::size_t index);
  Playlist::IndexSet selectedRows() const;

  // --- PlaylistDrawing.cpp
  void drawFrame(Painter& painter) const;
  std::optional<RowText> rowText(int r, const QFontMetricsF& metrics, std::optional<std::size_t> current) const;
  void drawRows(QPainter& context) const;
  void drawReadouts(Painter& painter) const;
  void drawShade(Painter& painter) const;
  void drawMenu(Painter& painter) const;
  double thumbTop() const;

  // --- PlaylistInput.cpp
  Point skinPoint(const QPointF& position) const;
  void press(QMouseEvent& event, int clickCount);
  void clickList(Point p, Qt::KeyboardModifiers modifiers, int clickCount);
  void beginScroll(double y);
  void scrollToHandleTop(double top);
  void transport(int button);
  void resizeTo(const QPointF& globalPosition);

  // --- PlaylistMenus.cpp
  void perform(PlaylistMenu::Item item, PlaylistMenu menu);
  void popUp(const std::vector<std::pair<QString, std::function<void(Playback&)>>>& entries, PlaylistMenu menu);
  void showFileInfo();

  std::shared_ptr<PlayerController> controller_;
  Skin skin_;
  WindowVisibility* visibility_;
  int scrollOffset_ = 0;
  Playlist::IDSet selection_;
  std::optional<UUID> anchor_;
  std::optional<UUID> cursor_;
  std::optional<Drag> drag_;
  double pendingScroll_ = 0;
  std::unique_ptr<ViewTimer> timer_;
  std::vector<long long> lastTick_;
  double pausedAt_;
  int paints_ = 0;
  QRegion paintedRegion_;
  // Observers hold the view through this; it empties when the view goes.
  std::shared_ptr<PlaylistView*> self_;
};

}  // namespace ondrel
