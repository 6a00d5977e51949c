// The library window's content on Qt's offscreen platform with the fonts pinned to Liberation
// Sans, on the virtual main queue: the status texts, pixel probes of the drawing at 1x and 2x, the
// geometry, the notice, what the panes list, which ids reach onPlay, and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

#include "OndrelTestPaths.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "Platform/Foundation/GroupedNumber.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/OndrelApp/Library/LibraryTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::catalogOf;
using testing::FileSpec;
using testing::texts;
using Link = LibraryView::Status::Link;
using Kind = Library::State::Kind;
using Phase = LibraryScanner::Progress::Phase;

// The coded skin's playlist colours.
constexpr QRgb kNormal = 0xFF00FF00, kCurrent = 0xFFFFFFFF, kBackground = 0xFF000000, kSelected = 0xFF0000FF;

// Alpha (album "First", 2001: Apple 62:05, Banana), Beta (albums "Second": Cherry, Love song;
// "Third", 1999: Date).
std::shared_ptr<const LibraryCatalog> twoArtists() {
  // The second list holds seconds and is matched to the files by index, so Apple gets 3725 = 62 *
  // 60 + 5, which the tracks pane lists as "62:05" with no hours part. The number before the year
  // is the track number: Love song is the fifth file but track 2 of "Second".
  return catalogOf({{"1.mp3", std::string("Apple"), std::string("Alpha"), std::string("First"), {}, 1, 2001},
                    {"2.mp3", std::string("Banana"), std::string("Alpha"), std::string("First"), {}, 2, 2001},
                    {"3.mp3", std::string("Cherry"), std::string("Beta"), std::string("Second"), {}, 1},
                    {"4.mp3", std::string("Date"), std::string("Beta"), std::string("Third"), {}, 1, 1999},
                    {"5.mp3", std::string("Love song"), std::string("Beta"), std::string("Second"), {}, 2}},
                   {3725, 200, 180, 240, 100});
}

// Notes the order of docking calls and moves no window. A test reads from it whether a press went
// through the view to the window's frame ("begin") or was taken by the view itself (no calls).
class DockingRecorder final : public DockingDrag {
 public:
  std::vector<std::string> calls;
  void beginDrag(SkinWindow&, Point) override { calls.push_back("begin"); }
  void drag(Point) override { calls.push_back("drag"); }
  void endDrag() override { calls.push_back("end"); }
};

// One call of onPlay, with the ids as texts. Equality is memberwise, and the ids are a vector, so
// a comparison also checks the order in which the view sent them.
struct Play {
  std::vector<std::string> ids;
  bool add = false, next = false;
  friend bool operator==(const Play&, const Play&) = default;
};

// The view and the tests share one browser. Changes made through it reach the panes only once the
// queue has run, which is why the helpers below end with runUntilIdle. Nothing sounds here: onPlay
// only appends to plays.
class LibraryViewTest : public ::testing::Test {
 protected:
  LibraryViewTest() {
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    browser = std::make_shared<LibraryBrowser>(twoArtists());
    view = std::make_unique<LibraryView>(testing::loadCodedSkin(), browser);
    view->resize(450, 366);
    view->onPlay = [this](std::vector<LibraryItemID> ids, bool add, bool next) {
      plays.push_back({texts(ids), add, next});
    };
  }

  // Asks for the catalogue the panes list, and does so on each call, so the id helpers below match
  // the rows on show even after the browser was given another catalogue.
  const LibraryCatalog& catalog() const { return *browser->panesCatalog(); }
  // Gives the first track with that title. An unknown title gives "?", which makes the comparison
  // in the test fail and does not stop the run.
  std::string trackID(const std::string& title) const {
    for (const auto& track : catalog().tracks())
      if (track.title == title) return LibraryCatalog::id(track).description();
    return "?";
  }
  std::string artistID(const std::string& name) const {
    for (const auto& artist : catalog().artists())
      if (artist.name == name) return LibraryCatalog::id(artist).description();
    return "?";
  }
  // Walks the catalogue and keeps the tracks named in ids, so the order of the argument does not
  // matter. An id that is not a track of the catalogue, such as the "?" of a failed lookup, drops
  // out.
  std::vector<std::string> inCatalogueOrder(std::vector<std::string> ids) const {
    std::vector<std::string> out;
    for (const auto& track : catalog().tracks()) {
      const std::string id = LibraryCatalog::id(track).description();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(id);
    }
    return out;
  }
  std::vector<std::string> cells(SkinnedListView& pane, int row) const { return pane.source().cells(row); }
  // Does what a user's choice does: it selects the rows, calls onSelect by hand and lets the
  // browser publish the panes that follow. Tests that only need a pane's selection call select
  // directly.
  void choose(SkinnedListView& pane, std::set<std::string> ids) {
    pane.select(std::move(ids));
    if (pane.onSelect) pane.onSelect();
    queue.runUntilIdle();
  }
  // Sets the query on the browser and leaves the search field alone, then runs the queue so that
  // the panes hold the matching rows when this returns.
  void query(const std::string& text) {
    browser->setQuery(text);
    queue.runUntilIdle();
  }
  // RGB32 pixels read back with alpha 0xFF, so they can be compared directly with constants such
  // as kNormal.
  QImage render() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Sends the event straight to the view, with no lookup of a child widget under the point. As in
  // Qt's own events, a release reports no button as still held, while a press reports the left
  // one.
  void mouse(QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &event);
  }
  // Sends a press without a release to the given widget, whether or not it has the focus. The text
  // is passed apart from the key code, so a test can give a character such as "é" to any key.
  void key(QWidget* target, int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(target, &press);
  }

  // Declared first because widgets need the application object: members are built in this order
  // and destroyed in reverse, so the view goes before the browser, the queue and the application.
  testing::OffscreenApp app;
  TestMainQueue queue;
  std::shared_ptr<LibraryBrowser> browser;
  std::unique_ptr<LibraryView> view;
  std::vector<Play> plays;
};

// The status function is called without a view. The test changes the process's locale variables,
// and the guard puts LANG back however the test ends.
TEST(LibraryViewStatus, EachStateHasItsTextAndLink) {
  const char* lang = std::getenv("LANG");
  // The value is copied because the pointer from getenv may no longer hold once setenv changes the
  // environment.
  const std::optional<std::string> savedLang = lang ? std::optional<std::string>(lang) : std::nullopt;
  auto restore = qScopeGuard([savedLang] {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_NUMERIC");
    if (savedLang)
      ::setenv("LANG", savedLang->c_str(), 1);
    else
      ::unsetenv("LANG");
  });
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  const auto one = catalogOf({{"a.mp3", std::string("T"), std::string("A")}});
  const auto many = testing::syntheticCatalog(1234, 10);
  const auto twelve = testing::syntheticCatalog(12, 3, 3);
  const auto none = LibraryCatalog::empty();
  // The rows hold plain pointers; the shared pointers above own the catalogues and outlive the
  // table.
  struct Row {
    Library::State state;
    const LibraryCatalog* catalog;
    std::string text;
    Link link;
  };
  // The track count comes from the catalogue and the progress numbers from the scan, so 1,234
  // tracks can stand beside "1,000 of 2,345". The failed row shows a fixed text in place of its
  // error message. Only a missing folder and left-out files carry a link.
  const Row rows[] = {
      {Library::State::scanning({Phase::walking, 0, 0}), one.get(), "1 track \u00b7 looking for files\u2026", Link::none},
      {Library::State::scanning({Phase::reading, 1000, 2345}), many.get(),
       "1,234 tracks \u00b7 indexing 1,000 of 2,345\u2026", Link::none},
      {Library::State::failed("disk I/O error"), one.get(), "The library couldn't open", Link::none},
      {Library::State::of(Kind::loading), none.get(), "Loading\u2026", Link::none},
      {Library::State::of(Kind::noFolder), none.get(), "Choose Library Folder\u2026", Link::chooseFolder},
      {Library::State::of(Kind::ready), none.get(), "0 tracks", Link::none},
      {Library::State::of(Kind::ready), twelve.get(), "12 tracks \u00b7 3 left out", Link::leftOut},
      {Library::State::of(Kind::offline), one.get(), "1 track \u00b7 disk not connected", Link::none},
      {Library::State::of(Kind::needsAccess), one.get(), "Allow Ondrel to read the library folder", Link::none},
  };
  for (const Row& row : rows) {
    const LibraryView::Status status = LibraryView::status(row.state, *row.catalog);
    EXPECT_EQ(status.text, row.text);
    EXPECT_EQ(status.link, row.link) << row.text;
  }
  // The grouping is the locale's.
  EXPECT_EQ(groupedCount(1234, "en_US"), "1,234");
  // A codeset suffix in the locale's name is accepted. The "C" locale still groups by commas, and
  // a number under a thousand gets no separator.
  EXPECT_EQ(groupedCount(1234, "de_DE.UTF-8"), "1.234");
  EXPECT_EQ(groupedCount(1234567, "C"), "1,234,567");
  EXPECT_EQ(groupedCount(7, "de_DE"), "7");
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The same catalogue now reads "1.234": the locale is looked up at each call and not kept from
  // the first one.
  EXPECT_EQ(LibraryView::status(Library::State::of(Kind::ready), *many).text, "1.234 tracks");
  ::unsetenv("LC_ALL");
  ::setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  // LC_ALL had to be unset first, since it takes precedence over both other variables. The name
  // comes back without its ".UTF-8".
  EXPECT_EQ(numberLocaleName(), "de_DE") << "LC_NUMERIC before LANG";
  ::unsetenv("LC_NUMERIC");
}

// Each case resizes the same view, so it also checks that nothing of the earlier size remains in
// the geometry.
TEST_F(LibraryViewTest, GeometryFollowsTheSizeAndClampsNegativeSizes) {
  struct Case {
    QSize size;
    QRect search, artists, albums, tracks;
  };
  // At 450 x 366 the field is 450 - 40 = 410 wide, each upper pane (450 - 2) / 2 = 224, and the
  // tracks start at 15 + 134 + 2 = 151 and end 15 above the bottom. The upper heights agree with
  // 40 % of the height less 30: 134.4 and 18.4, cut to whole pixels. At 20 x 20 that is -4, which
  // gives an empty pane but still puts the tracks at 15 - 4 + 2 = 13.
  const Case cases[] = {
      {{450, 366}, {39, 1, 410, 11}, {0, 15, 224, 134}, {226, 15, 224, 134}, {0, 151, 450, 200}},
      {{250, 76}, {39, 1, 210, 11}, {0, 15, 124, 18}, {126, 15, 124, 18}, {0, 35, 250, 26}},
      {{20, 20}, {39, 1, 0, 11}, {0, 15, 9, 0}, {11, 15, 9, 0}, {0, 13, 20, 0}},
  };
  // Qt holds back the resize event of a hidden widget until it is shown, so the view is shown
  // first and each resize below takes effect at once.
  view->show();
  for (const Case& c : cases) {
    view->resize(c.size);
    EXPECT_EQ(view->search().geometry(), c.search) << c.size.width();
    EXPECT_EQ(view->artists().geometry(), c.artists) << c.size.width();
    EXPECT_EQ(view->albums().geometry(), c.albums) << c.size.width();
    EXPECT_EQ(view->tracks().geometry(), c.tracks) << c.size.width();
  }
  EXPECT_EQ(view->label(), "Search:");
  EXPECT_EQ(view->labelWidth(), 37);
}

// The default skin's list font fits "Search:" into the label's 36 units: the label ends in its
// colon (two dots, one above the other, in the rightmost ink column) rather than in an ellipsis.
TEST_F(LibraryViewTest, TheDefaultSkinShowsTheSearchLabelWhole) {
  const Skin skin = Skin::load(URL::fileURL(std::string(ONDREL_BINARY_DIR) + "/share/ondrel/Skins/Devezivu.wsz"));
  view->setSkin(skin);
  auto* frame = new GenWindowView(skin, "Library");
  frame->setContent(view.get());
  GenWindow window(frame, "Library");
  // The view is now the content of the frame and goes with the window, so the fixture's unique_ptr
  // has to give it up, or it would be deleted twice. The guard does this on an early return from a
  // failed assertion too. After it has run, view is null.
  auto owned = qScopeGuard([&] { view.release(); });
  window.setSteps({8, 10});
  window.show();
  const PlaylistStyle::RGB current = skin.playlistStyle().current;
  for (const double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    window.setDoubleSize(s == 2);
    window.applySize();
    QApplication::processEvents();
    const QImage shot = render();
    // The label's ink: pixels nearer the current colour than the background, left of the frame.
    const auto ink = [&](int x, int y) {
      const QRgb p = shot.pixel(x, y);
      return std::abs(qRed(p) - current.red) + std::abs(qGreen(p) - current.green) + std::abs(qBlue(p) - current.blue) < 350;
    };
    // Columns are scanned from left to right, so the last hit is the rightmost one. The start
    // value -1 makes a label without ink fail the assertion below.
    int right = -1;
    for (int x = 0; x < int(37 * s); ++x)
      for (int y = 0; y < int(13 * s); ++y)
        if (ink(x, y)) right = x;
    ASSERT_GT(right, int(20 * s)) << "the label is drawn";
    // Counts the separate vertical runs of ink in the last columns, two of them at 1x and three at
    // 2x, because the outermost column may hold only a faint edge. The colon's stacked dots give
    // two runs in a column, while the dots of an ellipsis lie side by side and give one.
    int spans = 0;
    for (int x = std::max(0, right - int(s)); x <= right; ++x) {
      int here = 0;
      bool inside = false;
      for (int y = 0; y < int(13 * s); ++y) {
        if (ink(x, y) && !inside) ++here;
        inside = ink(x, y);
      }
      spans = std::max(spans, here);
    }
    EXPECT_EQ(spans, 2) << "the colon, not an ellipsis, ends the label";
  }
}

// Each check runs at both sizes with the same unscaled coordinates: the lambdas multiply by s, so
// a probe hits the same spot of the drawing at 1x and 2x.
TEST_F(LibraryViewTest, DrawsInThePlaylistColoursAtOneAndTwiceTheSize) {
  auto* frame = new GenWindowView(testing::loadCodedSkin(), "Library");
  frame->setContent(view.get());
  GenWindow window(frame, "Library");
  auto owned = qScopeGuard([&] { view.release(); });
  window.setSteps({8, 10});
  window.show();
  for (const double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    window.setDoubleSize(s == 2);
    window.applySize();
    QApplication::processEvents();
    ASSERT_EQ(view->scale(), s);
    ASSERT_EQ(view->size(), QSize(int(456 * s), int(372 * s))) << "the frame's content";
    // Back in unscaled units, W is 456 and H is 372 in both passes. The row H - 7 = 365 runs
    // through the buttons.
    const int W = int(view->width() / s), H = int(view->height() / s);
    const auto at = [&](const QImage& image, double x, double y) { return image.pixel(int(x * s), int(y * s)); };

    view->setStatus({"12 tracks", Link::none});
    QImage shot = render();
    EXPECT_EQ(at(shot, 39.2, H - 7), kBackground) << "between the buttons";
    EXPECT_EQ(at(shot, 3, H - 7), kBackground) << "inside Play, not pressed";
    EXPECT_EQ(at(shot, 0, H - 7), kNormal) << "the button's border";
    // The search frame: normal at 40 % over the background.
    bool frameLine = false;
    // Looks through all pixel rows of the top two units, since the row on which the line falls
    // depends on the scale. Green 255 at 40 % over black is 102, with 2 allowed for rounding.
    for (int y = 0; y < int(2 * s); ++y) {
      const QRgb p = shot.pixel(int(200 * s), y);
      frameLine = frameLine || (qRed(p) == 0 && qBlue(p) == 0 && std::abs(qGreen(p) - 102) <= 2);
    }
    EXPECT_TRUE(frameLine);
    // A status without link: normal colour only.
    // Which ink the status area holds: "normal" (pure green) or "current" (white) pixels.
    struct Ink {
      bool normal = false, current = false;
    };
    // Both colours are strong in green, so red and blue tell them apart: low for normal, high for
    // current. Dim pixels at the edges of letters count as neither.
    const auto inkIn = [&](const QImage& image, QRectF area) {
      Ink ink;
      for (int y = int(area.top() * s); y < int(area.bottom() * s); ++y)
        for (int x = int(area.left() * s); x < int(area.right() * s); ++x) {
          const QRgb p = image.pixel(x, y);
          ink.normal = ink.normal || (qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60);
          ink.current = ink.current || (qGreen(p) > 200 && qRed(p) > 200 && qBlue(p) > 200);
        }
      return ink;
    };
    Ink ink = inkIn(shot, view->statusArea());
    EXPECT_TRUE(ink.normal);
    EXPECT_FALSE(ink.current);
    // With a link: the current colour, underlined (a long run of it on one row).
    view->setStatus({"12 tracks \u00b7 3 left out", Link::leftOut});
    shot = render();
    ink = inkIn(shot, view->statusArea());
    EXPECT_TRUE(ink.current);
    EXPECT_FALSE(ink.normal);
    // The run starts again on each pixel row and takes only the exact colour. The strokes of
    // letters are far shorter than 40 units, so only a line under the text can pass.
    int longest = 0;
    const QRectF area = view->statusArea();
    for (int y = int(area.top() * s); y < int(area.bottom() * s); ++y) {
      int run = 0;
      for (int x = int(area.left() * s); x < int(area.right() * s); ++x) {
        run = shot.pixel(x, y) == kCurrent ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    EXPECT_GT(longest, 40 * s) << "the underline";
    // A pressed button is filled with the selected background.
    mouse(QEvent::MouseButtonPress, QPointF(3 * s, (H - 7) * s));
    EXPECT_EQ(view->pressed(), LibraryView::Button::play);
    shot = render();
    EXPECT_EQ(at(shot, 3, H - 7), kSelected);
    // The release at x = 200 is away from Play. It has to clear the pressed state and, as checked
    // after the loop, must not send a play.
    mouse(QEvent::MouseButtonRelease, QPointF(200 * s, (H - 7) * s));
    EXPECT_EQ(view->pressed(), std::nullopt);
    // Frames at twice their coordinates, the field's font at 18 px in double size.
    EXPECT_EQ(view->search().geometry(), QRect(int(39 * s), int(1 * s), int((W - 40) * s), int(11 * s)));
    EXPECT_EQ(view->search().font().pixelSize(), int(9 * s));
    EXPECT_EQ(view->artists().geometry().topLeft(), QPoint(0, int(15 * s)));
    const QPalette palette = view->search().palette();
    EXPECT_EQ(palette.color(QPalette::Text).rgb(), kNormal);
    EXPECT_EQ(palette.color(QPalette::Base).rgb(), kBackground);
    EXPECT_NEAR(palette.color(QPalette::PlaceholderText).alphaF(), 0.5, 0.01);
  }
  EXPECT_TRUE(plays.empty()) << "released elsewhere: nothing";
}

TEST_F(LibraryViewTest, TheStatusLineRepaintsOnChangeAndANoticeCoversItForFourSeconds) {
  auto* frame = new GenWindowView(testing::loadCodedSkin(), "Library");
  frame->setContent(view.get());
  GenWindow window(frame, "Library");
  auto owned = qScopeGuard([&] { view.release(); });
  auto docking = std::make_shared<DockingRecorder>();
  window.setDocking(docking);
  window.setSteps({8, 10});
  window.applySize();
  window.show();
  QApplication::processEvents();

  int paints = 0;
  // Returning false lets the event go on to the view, so counting does not change what is drawn.
  struct Counter : QObject {
    int* count;
    explicit Counter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter(&paints);
  view->installEventFilter(&counter);
  view->setStatus({"Choose Library Folder\u2026", Link::chooseFolder});
  QApplication::processEvents();
  // The paints caused by showing the window and by the first status have been handled by now, so
  // only what follows is counted.
  paints = 0;
  view->setStatus({"Choose Library Folder\u2026", Link::chooseFolder});
  QApplication::processEvents();
  EXPECT_EQ(paints, 0) << "an equal status does not repaint";
  // Both calls differ from the status before them, so a repaint is due although the final status
  // equals the one last painted. Qt may merge the two requests into one paint, hence the check for
  // more than none and not for a number.
  view->setStatus({"Choose Library Folder\u2026", Link::none});
  view->setStatus({"Choose Library Folder\u2026", Link::chooseFolder});
  QApplication::processEvents();
  EXPECT_GT(paints, 0);

  std::vector<Link> links;
  view->onStatusLink = [&](Link link) { links.push_back(link); };
  // This one point serves all the clicks below. What changes is who takes them: the link, or the
  // frame when a notice covers the link or the status has none.
  const QPoint status = view->statusArea().center().toPoint();
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, status);
  EXPECT_EQ(links, std::vector<Link>{Link::chooseFolder});
  EXPECT_TRUE(docking->calls.empty());

  // "a" would end at 4 s and "b", shown at 3 s, at 7 s. The check at 6.9 s therefore lies past the
  // end of "a", whose timer must not take "b" away; the later step to 7.1 s ends "b".
  view->flash("a");
  queue.advance(3);
  view->flash("b");
  queue.advance(3.9);
  EXPECT_EQ(view->notice(), "b") << "the newer notice gets its own four seconds";
  // During a notice the click reaches the frame: a drag there moves the window.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, status);
  QTest::mouseMove(view.get(), status + QPoint(10, 0));
  QTest::mouseMove(view.get(), status + QPoint(20, 0));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, status + QPoint(20, 0));
  EXPECT_EQ(links.size(), 1u);
  EXPECT_FALSE(docking->calls.empty());
  EXPECT_EQ(docking->calls.front(), "begin");
  queue.advance(0.2);
  EXPECT_EQ(view->notice(), std::nullopt) << "and \"a\" never comes back";
  queue.advance(10);
  EXPECT_EQ(view->notice(), std::nullopt);

  // A status without a link lets the click through too.
  docking->calls.clear();
  view->setStatus({"5 tracks", Link::none});
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, status);
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(docking->calls.front(), "begin");
  window.hide();
}

TEST_F(LibraryViewTest, ThePanesListTheBrowsersPanes) {
  SkinnedListView& artists = view->artists();
  SkinnedListView& albums = view->albums();
  SkinnedListView& tracks = view->tracks();
  // Two artists and the "All" row make three. The albums pane has such a row as well, while the
  // tracks pane has none and counts exactly its five tracks.
  ASSERT_EQ(artists.source().count, 3);
  EXPECT_EQ(cells(artists, 0), (std::vector<std::string>{"All (2 artists)", ""}));
  EXPECT_EQ(cells(artists, 2), (std::vector<std::string>{"Beta", "3"}));
  EXPECT_EQ(artists.source().id(0), "all");
  EXPECT_EQ(artists.selection(), std::set<std::string>{"all"});
  EXPECT_EQ(cells(albums, 0), (std::vector<std::string>{"All (3 albums)", "", ""}));
  const auto first = cells(albums, 1);
  EXPECT_EQ(first, (std::vector<std::string>{"First", "2001", "2"}));
  ASSERT_EQ(tracks.source().count, 5);
  EXPECT_EQ(cells(tracks, 0), (std::vector<std::string>{"Alpha", "Apple", "First", "1", "62:05"}));

  // A search that leaves one artist: singular, and its track count stays the catalogue's.
  query("cherry");
  EXPECT_EQ(cells(artists, 0), (std::vector<std::string>{"All (1 artist)", ""}));
  EXPECT_EQ(cells(artists, 1), (std::vector<std::string>{"Beta", "3"}));

  // A search that hides the chosen artist: "All" shows selected, the browser keeps the artist.
  query("");
  choose(artists, {artistID("Alpha")});
  EXPECT_EQ(browser->artist()->description(), artistID("Alpha"));
  EXPECT_EQ(tracks.source().count, 2);
  // Cherry is Beta's, so Alpha has no row to select. The pane's selection and the browser's chosen
  // artist are separate values, and the search may change only the first.
  query("cherry");
  EXPECT_EQ(artists.selection(), std::set<std::string>{"all"});
  EXPECT_EQ(browser->artist()->description(), artistID("Alpha"));
}

// The browser takes a new catalogue at once but publishes its panes later on the queue. This fills
// the view in between.
TEST_F(LibraryViewTest, AFillBeforePublicationReadsOnlyThePanesOwnCatalogue) {
  browser->setCatalog(testing::syntheticCatalog(1000, 40));
  queue.runUntilIdle();
  ASSERT_EQ(view->tracks().source().count, 1000);
  // The panes still hold 1000 rows while the new catalogue has 10 tracks. Rows looked up in the
  // new one would run past its end from row 10 on.
  browser->setCatalog(testing::syntheticCatalog(10, 2));
  view->fill();  // before the browser publishes the panes of the new catalogue
  for (SkinnedListView* pane : {&view->artists(), &view->albums(), &view->tracks()})
    for (int row = 0; row < pane->source().count; ++row) {
      // The results are dropped on purpose; reading each row is the test, as a wrong index would
      // show here.
      pane->source().id(row);
      pane->source().cells(row);
    }
  EXPECT_EQ(view->tracks().source().count, 1000);
  queue.runUntilIdle();
  EXPECT_EQ(view->tracks().source().count, 10);
}

TEST_F(LibraryViewTest, PanesButtonsAndMenusSendTheIdsTheyStandFor) {
  SkinnedListView& artists = view->artists();
  SkinnedListView& tracks = view->tracks();
  const std::string apple = trackID("Apple"), banana = trackID("Banana"), cherry = trackID("Cherry"),
                    date = trackID("Date"), love = trackID("Love song"), beta = artistID("Beta");
  // Taken while no search or artist narrows the list, so it stands for all five tracks in the
  // order listed.
  const std::vector<std::string> everything = tracks.allIDs();
  // The menu is built anew for each call, as for a right click, and stays alive until its action
  // has run. A title that is not in the menu is reported as a failure.
  const auto menuItem = [&](SkinnedListView& pane, const QString& title) {
    std::unique_ptr<QMenu> menu = pane.menuProvider();
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
      if (action->text() == title) return action->trigger();
    ADD_FAILURE() << title.toStdString();
  };
  // Press and release are given apart, so the same helper makes a full click (both on one button)
  // and a press that is dragged onto another button before the release.
  const auto button = [&](LibraryView::Button which, LibraryView::Button releasedOver) {
    const double H = view->height();
    const QPoint press = view->buttonRect(which).center().toPoint();
    const QPoint release = view->buttonRect(releasedOver).center().toPoint();
    ASSERT_LT(press.y(), H);
    mouse(QEvent::MouseButtonPress, press);
    mouse(QEvent::MouseButtonRelease, release);
  };
  using B = LibraryView::Button;
  struct Row {
    const char* name;
    std::function<void()> act;
    std::vector<Play> expected;
  };
  // The rows run in order and build on each other: Beta stays chosen until the "All" row is
  // chosen, and each search is cleared by its own row. A selection is a set and has no order, so
  // choosing banana and apple must still send apple first, as listed.
  const std::vector<Row> rows = {
      {"artist menu Play, no search", [&] { choose(artists, {beta}); menuItem(artists, "Play"); },
       {{{beta}, false, false}}},
      {"artist menu Play with a search: its matching tracks only",
       [&] { choose(artists, {beta}); query("cherry"); menuItem(artists, "Play"); query(""); },
       {{{cherry}, false, false}}},
      {"with a search matching several: in catalogue order",
       [&] { choose(artists, {beta}); query("beta"); menuItem(artists, "Play"); query(""); },
       {{inCatalogueOrder({love, date, cherry}), false, false}}},
      {"the All row: every listed track", [&] { choose(artists, {"all"}); menuItem(artists, "Play"); },
       {{everything, false, false}}},
      {"Play with nothing chosen: all listed", [&] { button(B::play, B::play); }, {{everything, false, false}}},
      {"Add: add true", [&] { button(B::add, B::add); }, {{everything, true, false}}},
      {"Play with a choice", [&] { tracks.select({banana, apple}); button(B::play, B::play); },
       {{{apple, banana}, false, false}}},
      {"Play All ignores the choice", [&] { tracks.select({banana}); button(B::playAll, B::playAll); },
       {{everything, false, false}}},
      {"Play Next", [&] { tracks.select({date}); menuItem(tracks, "Play Next"); }, {{{date}, true, true}}},
      {"Add to Playlist", [&] { tracks.select({date}); menuItem(tracks, "Add to Playlist"); }, {{{date}, true, false}}},
      {"a press on Play released over Add", [&] { button(B::play, B::add); }, {}},
      {"a double click on a track plays it", [&] { tracks.select({cherry}); tracks.onActivate(false); },
       {{{cherry}, false, false}}},
      {"Shift+Return adds", [&] { tracks.select({cherry}); tracks.onActivate(true); }, {{{cherry}, true, false}}},
      {"an empty list sends nothing",
       [&] { query("zzzz"); tracks.select({}); button(B::play, B::play); button(B::playAll, B::playAll); query(""); },
       {}},
  };
  // Only the recorded plays and the track selection are reset between rows; the artist choice and
  // the query carry over.
  for (const Row& row : rows) {
    plays.clear();
    tracks.select({});
    row.act();
    EXPECT_EQ(plays, row.expected) << row.name;
  }
  // The track menu ends with the reveal; the reveal gets the files of the chosen tracks.
  std::vector<std::vector<LibraryItemID>> asked;
  std::vector<std::vector<URL>> revealed;
  // Stands in for the lookup from ids to files and notes what it was asked. The view has to hand
  // its result on to revealFiles.
  view->files = [&](std::vector<LibraryItemID> ids) {
    asked.push_back(ids);
    return std::vector<URL>{URL::fileURL("/m/" + ids.front().description())};
  };
  view->revealFiles = [&](const std::vector<URL>& urls) { revealed.push_back(urls); };
  tracks.select({date});
  menuItem(tracks, "Show in File Manager");
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(texts(asked.front()), std::vector<std::string>{date});
}

TEST_F(LibraryViewTest, TypingInAPaneSearchesAndTheFieldKeysActAsTheUserExpects) {
  view->show();
  SkinnedListView& artists = view->artists();
  SkinnedListView& tracks = view->tracks();
  QLineEdit& field = view->search();
  artists.setFocus();
  std::vector<int> passedOn;
  // Returning false says that the owner did not use the key either.
  view->onKey = [&](const QKeyEvent& event) {
    passedOn.push_back(event.key());
    return false;
  };
  // All three keys are sent to the artists pane, even after the first has moved the focus to the
  // field. So each one takes the way from pane to field, and the letters must add up and not
  // replace each other.
  key(&artists, Qt::Key_L, "l");
  key(&artists, Qt::Key_O, "o");
  key(&artists, Qt::Key_E, QString::fromUtf8("\u00e9"));
  EXPECT_EQ(field.text(), QString::fromUtf8("lo\u00e9"));
  EXPECT_EQ(browser->query(), "lo\u00e9");
  EXPECT_EQ(view->focusWidget(), &field);
  // The field and the query are emptied one by one, so the checks below do not depend on one
  // following the other.
  field.clear();
  browser->setQuery("");
  for (const auto& [code, text, modifiers] :
       std::vector<std::tuple<int, QString, Qt::KeyboardModifiers>>{{Qt::Key_Space, " ", {}},
                                                                   {Qt::Key_Comma, ",", {}},
                                                                   {Qt::Key_A, "a", Qt::ControlModifier}}) {
    // Space and comma are no letters, so they must not begin a search. The last key carries the
    // text "a", and only its Ctrl modifier can keep it out of the field.
    key(&artists, code, text, modifiers);
  }
  EXPECT_EQ(field.text(), "");
  EXPECT_EQ(browser->query(), "");
  EXPECT_FALSE(passedOn.empty()) << "the owner hears what the field does not take";

  // Escape empties the field and the query; the selection stays.
  queue.runUntilIdle();
  choose(view->artists(), {artistID("Beta")});
  field.setFocus();
  QTest::keyClicks(&field, "date");
  // The query follows the typing at once; only the panes wait for the queue.
  EXPECT_EQ(browser->query(), "date");
  QTest::keyClick(&field, Qt::Key_Escape);
  EXPECT_EQ(field.text(), "");
  EXPECT_EQ(browser->query(), "");
  EXPECT_EQ(browser->artist()->description(), artistID("Beta"));
  // Back to all artists, so the search below is not narrowed by the choice of Beta.
  choose(view->artists(), {"all"});

  // Return in an empty field goes to the tracks; after a search it plays every listed track.
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(view->focusWidget(), &tracks);
  EXPECT_TRUE(plays.empty());
  field.setFocus();
  QTest::keyClicks(&field, "beta");
  // Without this the panes would still list the tracks from before the search when Return asks for
  // the listed ones.
  queue.runUntilIdle();
  QTest::keyClick(&field, Qt::Key_Return);
  ASSERT_EQ(plays.size(), 1u);
  // "beta" is in no title and matches through the artist, so all three of Beta's tracks are
  // played.
  EXPECT_EQ(plays[0], (Play{inCatalogueOrder({trackID("Cherry"), trackID("Date"), trackID("Love song")}), false, false}));
  EXPECT_EQ(plays[0].ids, tracks.allIDs());
  EXPECT_EQ(view->focusWidget(), &field);

  // Down selects the first track only when none is selected.
  QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(view->focusWidget(), &tracks);
  EXPECT_EQ(tracks.selection(), std::set<std::string>{tracks.allIDs().front()});
  // With Date already chosen, Down must only move the focus and leave the selection as it is.
  tracks.select({trackID("Date")});
  field.setFocus();
  QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(tracks.selection(), std::set<std::string>{trackID("Date")});
}

}  // namespace
}  // namespace ondrel
