// The library view's structure: its construction, the geometry of its areas and subviews, the
// styling of the search field, the status texts and the notice.
#include <QFontMetricsF>
#include <QLineEdit>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Library/LibraryPanes.h"
#include "OndrelApp/Library/RevealFiles.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/StyleColour.h"
#include "Platform/Foundation/GroupedNumber.h"

namespace ondrel {

namespace {

// Exactly one takes the singular, so a count of zero reads as plural. The cast is there because
// groupedCount is given a signed 64-bit number.
std::string countText(std::size_t count) {
  return groupedCount(std::int64_t(count)) + (count == 1 ? " track" : " tracks");
}

}  // namespace

// self_ is a shared pointer to the view's own address, and callbacks that may outlive the view
// hold weak copies of it. The order of the body matters: the mode, the three panes and the field
// must exist before wirePanes() connects them, and fill() comes last because it writes into all of
// them.
LibraryView::LibraryView(Skin skin, std::shared_ptr<LibraryBrowser> browser, QWidget* parent)
    : QWidget(parent), skin_(std::move(skin)), browser_(std::move(browser)), self_(std::make_shared<LibraryView*>(this)) {
  // Both modes are built once and owned here. panes_ only points at one of them, so changing the
  // mode in show() redirects a pointer and creates nothing.
  libraryPanes_ = std::make_unique<LocalLibraryPanes>(*this);
  pluginPanes_ = std::make_unique<PluginLibraryPanes>(*this);
  panes_ = libraryPanes_.get();
  artists_ = new SkinnedListView(skin_, {});
  albums_ = new SkinnedListView(skin_, {});
  tracks_ = new SkinnedListView(skin_, {});
  libraryColumns();
  // An empty layout instead of a null pointer: chooseLeft(), retryFailedLists() and pluginStatus()
  // dereference pluginShown_ without a check.
  pluginShown_ = std::make_shared<const PluginLayout>();
  tracks_->allowsMultiple = true;
  // A click in an inactive library window acts at once.
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFocusPolicy(Qt::NoFocus);

  search_ = new QLineEdit(this);
  search_->setFrame(false);
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  search_->installEventFilter(this);
  // textEdited is emitted for typing only, not for setText() or clear(). Clearing the field from
  // code, as show() does, therefore starts no search.
  connect(search_, &QLineEdit::textEdited, this, [this] { panes_->searchEdited(); });
  // Until this point the panes have no parent. From here on Qt deletes them together with the
  // view.
  for (SkinnedListView* pane : {artists_, albums_, tracks_}) pane->setParent(this);
  // The focus that the frame gives its content goes to the field.
  setFocusProxy(search_);
  // Tab order: field, artists, albums, tracks.
  QWidget::setTabOrder(search_, artists_);
  QWidget::setTabOrder(artists_, albums_);
  QWidget::setTabOrder(albums_, tracks_);
  // The view itself refuses focus, so the field and the panes are the places where keys arrive;
  // StrongFocus lets a pane take it by Tab as well as by click.
  for (SkinnedListView* pane : {artists_, albums_, tracks_}) pane->setFocusPolicy(Qt::StrongFocus);

  wirePanes();
  std::weak_ptr<LibraryView*> weak = self_;
  // The browser is shared and can outlive the view, so its callback locks the weak pointer first
  // and does nothing once self_ is gone.
  browser_->setOnChange([weak] {
    if (auto self = weak.lock()) (*self)->fill();
  });
  revealFiles = revealInFileManager;
  // The field takes the skin's font and colours when the view shows (measuring in the list font
  // loads it); until then it only needs its placeholder.
  search_->setPlaceholderText(panes_->searchPlaceholder());
  fill();
}

// Expiring self_ first turns every callback that still holds a weak pointer into a no-op. The
// shown mode leaves last but still inside this body, while the subviews and both mode objects
// exist.
LibraryView::~LibraryView() {
  self_.reset();
  browser_->setOnChange(nullptr);
  panes_->leave();
}

// The numbers of a pane add up to 1, for example 0.62 + 0.16 + 0.22 for the albums. Changing one
// means adjusting its neighbours. Plugin mode sets other columns on the same panes in fillPanes(),
// so these have to be set again when the library returns.
void LibraryView::libraryColumns() {
  artists_->setColumns({{"Artist", 0.78, false}, {"Tracks", 0.22, true}});
  albums_->setColumns({{"Album", 0.62, false}, {"Year", 0.16, true}, {"Tracks", 0.22, true}});
  tracks_->setColumns(trackColumns("Artist", "Album", false));
}

// Without plugin sources there is nothing to pick, so the label is fixed text. labelWidth() tests
// the same condition, and the two must stay in step.
std::string LibraryView::label() const {
  if (sources_.empty()) return "Search:";
  return panes_->label();
}

// The result is in skin units. The fixed 37 belongs to the fixed label and avoids loading the list
// font just to measure it.
double LibraryView::labelWidth() const {
  if (sources_.empty()) return 37;
  QFont font = skinListFont(skin_.playlistStyle().font);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  const double measured = std::ceil(QFontMetricsF(font).horizontalAdvance(QString::fromStdString(label())) + 6);
  // The lower bound is applied first and the upper one last, so half the view's width wins over
  // the 55. At a width of 275 the cap is 137: a measured 40 becomes 55, 70 stays 70 and 200
  // becomes 137. At a width of 100 the result is 50.
  return std::min(std::max(measured, 55.0), std::floor(skinSize().width() / 2));
}

// Any top-level window that isn't a SkinWindow counts as single size, which also covers a view
// that has no parent yet.
double LibraryView::scale() const {
  const auto* window = dynamic_cast<const SkinWindow*>(this->window());
  return window && window->isDoubleSize() ? 2 : 1;
}

// The other geometry methods work in these units and leave the scale out. A view 550 pixels wide
// in a double size window is 275 units wide.
QSizeF LibraryView::skinSize() const {
  const double s = scale();
  return {width() / s, height() / s};
}

// Three buttons of 38 units with gaps of 2, in a strip that ends one unit above the bottom edge.
// The last one ends at 118, which is why statusArea() can begin at 124.
QRectF LibraryView::buttonRect(Button button) const {
  const double x = button == Button::play ? 0 : button == Button::add ? 40 : 80;
  return {x, skinSize().height() - 13, 38, 12};
}

// Shares the strip with the buttons. In a view narrower than 124 units the width is clamped to
// zero instead of going negative.
QRectF LibraryView::statusArea() const {
  const QSizeF s = skinSize();
  return {124, s.height() - 13, std::max(0.0, s.width() - 124), 12};
}

QRectF LibraryView::searchFrame() const {
  const double lw = labelWidth();
  return {lw, 0, std::max(0.0, skinSize().width() - lw), 13};
}

// Lays out in skin units and converts to pixels only in place(). For a view of 275 by 116, f is
// 136 and g is 34: artists take x 0 to 136, albums 138 to 275, both from y 15 to 49, and tracks y
// 51 to 101. That leaves 2 units free above the button strip at 103.
void LibraryView::placeSubviews() {
  const QSizeF sz = skinSize();
  const double W = sz.width(), H = sz.height(), lw = labelWidth(), s = scale();
  // Sizes are clamped at zero because a very small view makes the differences below negative.
  // Rounding happens after scaling, so double size keeps its finer pixel positions.
  const auto place = [s](QWidget* view, double x, double y, double w, double h) {
    view->setGeometry(QRectF(x * s, y * s, std::max(0.0, w) * s, std::max(0.0, h) * s).toRect());
  };
  place(search_, lw + 2, 1, W - lw - 3, 11);
  const double f = std::floor((W - 2) / 2);
  const double g = std::floor((H - 30) * 0.4);
  place(artists_, 0, 15, f, g);
  place(albums_, f + 2, 15, W - f - 2, g);
  place(tracks_, 0, g + 17, W, H - 15 - (g + 17));
  if (window()) styleField();
}

// Size and spacing are in widget pixels, so they depend on the scale and must be set again when it
// changes; placeSubviews() does that along with the geometry.
void LibraryView::styleField() {
  const PlaylistStyle& style = skin_.playlistStyle();
  const double s = scale();
  QFont font = skinListFont(style.font);
  font.setPixelSize(int(std::lround(9 * s)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5 * s);
  search_->setFont(font);
  QPalette palette = search_->palette();
  // All three groups get the same colours, otherwise Qt would use its own for the field in an
  // inactive window.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Text, colour(style.normal));
    palette.setColor(group, QPalette::Base, colour(style.normalBackground));
    palette.setColor(group, QPalette::Window, colour(style.normalBackground));
    palette.setColor(group, QPalette::PlaceholderText, colour(style.normal, 0.5));
    palette.setColor(group, QPalette::Highlight, colour(style.selectedBackground));
    palette.setColor(group, QPalette::HighlightedText, colour(style.current));
  }
  search_->setPalette(palette);
  search_->setAutoFillBackground(true);
  // The placeholder depends on the mode, and show() relies on this call to replace it after a
  // switch.
  search_->setPlaceholderText(panes_->searchPlaceholder());
  search_->setTextMargins(0, 0, 0, 0);
  search_->setContentsMargins(0, 0, 0, 0);
}

// skin_ is replaced before the layout runs, because labelWidth() measures with the new skin's list
// font.
void LibraryView::setSkin(Skin skin) {
  skin_ = std::move(skin);
  for (SkinnedListView* pane : {artists_, albums_, tracks_}) pane->setSkin(skin_);
  placeSubviews();
  styleField();
  update();
}

void LibraryView::setStatus(Status status) {
  if (status == status_) return;
  status_ = std::move(status);
  update();
}

LibraryView::Status LibraryView::status(const Library& library) {
  return status(library.state(), *library.catalog());
}

// The count comes from the catalogue passed in, so during a scan the text shows the tracks it
// holds alongside the scan's own progress. A link other than none is given in two cases: no folder
// chosen, and files left out of a ready library.
LibraryView::Status LibraryView::status(const Library::State& state, const LibraryCatalog& catalog) {
  using Kind = Library::State::Kind;
  const std::string count = countText(catalog.tracks().size());
  switch (state.kind) {
    case Kind::scanning:
      if (state.progress.phase == LibraryScanner::Progress::Phase::walking)
        return {count + " \u00b7 looking for files\u2026", Status::Link::none};
      return {count + " \u00b7 indexing " + groupedCount(state.progress.done) + " of " +
                  groupedCount(state.progress.total) + "\u2026",
              Status::Link::none};
    case Kind::failed:
      return {"The library couldn't open", Status::Link::none};
    case Kind::loading:
      return {"Loading\u2026", Status::Link::none};
    case Kind::noFolder:
      return {"Choose Library Folder\u2026", Status::Link::chooseFolder};
    case Kind::ready:
      if (catalog.leftOut().empty()) return {count, Status::Link::none};
      return {count + " \u00b7 " + groupedCount(std::int64_t(catalog.leftOut().size())) + " left out",
              Status::Link::leftOut};
    case Kind::offline:
      return {count + " \u00b7 disk not connected", Status::Link::none};
    case Kind::needsAccess:
      return {"Allow Ondrel to read the library folder", Status::Link::none};
  }
  // Not reached for the kinds named above. The switch has no default, so a compiler can warn when
  // a new kind is left unhandled.
  return {};
}

// The timer may fire after the view is destroyed, so it holds the weak pointer and touches nothing
// if the lock fails.
void LibraryView::flash(std::string text) {
  notice_ = std::move(text);
  update();
  std::weak_ptr<LibraryView*> weak = self_;
  noticeTimer_ = MainQueue::shared().after(noticeSeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->notice_.reset();
    (*self)->update();
  });
}

void LibraryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSubviews();
}

// Measuring and styling are put off until here for a hidden view. setSources() skips its layout in
// that case and counts on this one.
void LibraryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeSubviews();
  styleField();
}

}  // namespace ondrel
