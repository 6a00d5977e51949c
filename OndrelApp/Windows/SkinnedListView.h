// A multi-column list painted in the colours and font of the skin's playlist style, so that it
// matches the playlist editor: a header of column titles, 13-pixel rows, a selection kept by row
// identifier (single or multiple), a keyboard cursor, a focus frame and a thin scroll bar. The
// owner hands it a data source (count, identifier, cells) and hears the user through callbacks,
// all called on the main thread from inside the event that caused them. Nothing is cached: rows
// are asked for by index each time they are drawn or walked.
//
// Skin pixels throughout; in a double-size skinned window drawing and events scale by 2.
// Main thread only; nothing here throws but std::bad_alloc (and what the source's closures throw).
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelCore/Skin/Skin.h"
#include "Platform/Foundation/URL.h"

class QMenu;
class QMimeData;

namespace ondrel {

class SkinnedListView : public QWidget, public ContextMenuSource, public StandardActionTarget {
 public:
  // The owner's row identifiers; compared only, never interpreted.
  using RowID = std::string;

  struct Column {
    std::string title;
    double share = 0;  // fraction of the available width
    bool alignRight = false;
  };
  struct Source {
    int count = 0;
    std::function<RowID(int)> id = [](int row) { return std::to_string(row); };
    std::function<std::vector<std::string>(int)> cells = [](int) { return std::vector<std::string>{}; };
  };

  static constexpr double headerHeight = 13;
  static constexpr double rowHeight = 13;
  static constexpr std::size_t maxDragURLs = 500;

  SkinnedListView(Skin skin, std::vector<Column> columns, QWidget* parent = nullptr);

  void setSkin(Skin skin);
  // Replaces the columns; the header and the cells are drawn again.
  void setColumns(std::vector<Column> columns);
  const std::vector<Column>& columns() const noexcept { return columns_; }
  bool allowsMultiple = false;

  // Assigning reloads: keeps the surviving selection, puts the cursor on the first of it and
  // pulls the offset back within range.
  void setSource(Source source);
  const Source& source() const noexcept { return source_; }

  const std::set<RowID>& selection() const noexcept { return selection_; }
  // Makes the selection without calling onSelect; reveals the cursor.
  void select(std::set<RowID> ids);
  std::vector<RowID> chosenIDs() const;
  std::vector<RowID> allIDs() const;
  // Select All: every row when several may be chosen, then onSelect; otherwise nothing.
  void selectAll();

  std::function<void()> onSelect;
  // A double click (false) or Return/Enter (true with Shift).
  std::function<void(bool)> onActivate;
  std::function<std::unique_ptr<QMenu>()> menuProvider;
  std::function<std::vector<URL>()> dragURLs;
  // First refusal on the keys the list does not handle; true: handled.
  std::function<bool(QKeyEvent&)> onKey;

  double scrollOffset() const noexcept { return scrollOffset_; }
  std::optional<int> cursor() const noexcept { return cursor_; }
  const std::optional<RowID>& anchor() const noexcept { return anchor_; }

  // Derived geometry in skin pixels.
  double factor() const;
  int visibleRows() const;
  double largestOffset() const;
  bool scrolls() const;
  std::optional<int> row(double y) const;
  // x, y, width, height of the scroll thumb.
  QRectF scrollerThumb() const;
  // The widths of the columns for the available width.
  std::vector<double> columnWidths() const;
  void scroll(double target);

  std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent& event) override;

  // The main menu's Select All reaches the list through the command router while it has the
  // focus; it can act only where several rows may be chosen.
  bool handlesStandardAction(std::string_view action) const override;
  bool canPerformStandardAction(std::string_view action) const override;
  void performStandardAction(std::string_view action) override;

 protected:
  // Starts the drag of the files out of the list (a copy); tests replace it.
  virtual void startDrag(std::unique_ptr<QMimeData> mime);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Drag {
    bool scroller = false;
    QPointF start;  // rows: the press point
    double startY = 0;
    double startOffset = 0;
  };

  QPointF point(const QPointF& at) const;
  void press(QMouseEvent& event, int clickCount);
  void keepChosen();
  void reveal(int row);
  std::optional<std::set<RowID>> range(int to) const;
  void click(int row, Qt::KeyboardModifiers modifiers);
  void move(int target, bool extend);

  Skin skin_;
  std::vector<Column> columns_;
  Source source_;
  std::set<RowID> selection_;
  double scrollOffset_ = 0;
  std::optional<RowID> anchor_;
  std::optional<int> cursor_;
  std::optional<Drag> drag_;
};

}  // namespace ondrel
