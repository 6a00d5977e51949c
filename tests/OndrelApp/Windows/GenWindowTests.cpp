// The side windows' skinned frame on Qt's offscreen platform: sizes and steps, the frame painted
// from the coordinate-coded skin, the resize grip, the close box, keys and the context menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <cmath>

#include "OndrelApp/Windows/GenWindow.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace gen_window_tests {

using testing::CodedPixel;
// The sheet that the expected pixels below come from: CodedPixel{gen, x, y} says that this sheet's
// pixel (x, y) landed at the tested place.
constexpr SkinSheet gen = SkinSheet::gen;

// A content view that counts the keys it gets, takes them or not, and offers a menu.
class Content final : public QWidget, public ContextMenuSource {
 public:
  int keys = 0;
  bool takesKeys = false;
  // Weak, because contextMenu hands the menu itself to its caller: this turns null once the new
  // owner deletes the menu, so a test can look at it without keeping it alive.
  QPointer<QMenu> menu;
  std::unique_ptr<QMenu> contextMenu(const QContextMenuEvent&) override {
    auto made = std::make_unique<QMenu>();
    made->addAction(QStringLiteral("Reveal"));
    menu = made.get();
    return made;
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++keys;
    // An ignored key press travels on to the window and an accepted one stops here; the key test
    // uses both.
    if (takesKeys)
      event->accept();
    else
      event->ignore();
  }
};

// Counts the key presses that reach an object.
class KeyCounter final : public QObject {
 public:
  int keys = 0;
  // Returning false lets the event go on to its receiver, so counting does not change delivery.
  // Releases, which QTest::keyClick sends too, are not counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++keys;
    return false;
  }
};

class GenWindowTest : public ::testing::Test {
 protected:
  GenWindowTest() : view(new GenWindowView(testing::loadCodedSkin(), "123456789012")), window(view, "Lyrics") {
    view->onClose = [this] { ++closes; };
  }
  void mouse(QEvent::Type type, QPointF at, QPointF global, Qt::MouseButton button = Qt::LeftButton) {
    // Qt describes a move as caused by no button while the button is held, and a release as caused
    // by a button that is no longer held, so the two button arguments differ by event type.
    const bool up = type == QEvent::MouseButtonRelease, move = type == QEvent::MouseMove;
    QMouseEvent event(type, at, global, move ? Qt::NoButton : button, up ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  }
  void mouse(QEvent::Type type, QPointF at) { mouse(type, at, view->mapToGlobal(at)); }
  std::optional<CodedPixel> at(const QImage& shot, int x, int y) { return testing::decodeCodedPixel(shot.pixel(x, y)); }

  // The order of these members matters: widgets need a living application, and window's
  // initializer uses view. Destruction runs in reverse, so the application goes last.
  testing::OffscreenApp app;
  GenWindowView* view;
  GenWindow window;
  int closes = 0;
};

TEST_F(GenWindowTest, StartsAtFourBySixStepsAndStepsClampKeepingTheTopLeftCorner) {
  // Each step adds 25 across and 29 down to the smallest frame of 275 x 116: 275 + 4 * 25 = 375
  // and 116 + 6 * 29 = 290.
  EXPECT_EQ(window.size(), QSize(375, 290));
  EXPECT_EQ(window.windowTitle(), "Lyrics");
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{4, 6}));
  window.move(40, 30);
  // The two directions clamp separately: -3 becomes 0 while the 1 stays, giving 275 x 145.
  window.setSteps({-3, 1});
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{0, 1}));
  EXPECT_EQ(window.geometry(), QRect(40, 30, 275, 145));
  window.setDoubleSize(true);
  window.applySize();
  EXPECT_EQ(window.size(), QSize(550, 290));
  EXPECT_EQ(window.pos(), QPoint(40, 30));
}

TEST_F(GenWindowTest, TheSmallestFramePaintsItsPiecesAndABlackInnerArea) {
  window.setSteps({0, 0});
  const QImage shot = view->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(275, 116));
  // The bottom edge starts at y 102 and is 14 high: a left piece of 125 pixels, one filler of 25
  // and a right piece of 125 make up the width of 275.
  for (int x : {0, 124}) EXPECT_EQ(at(shot, x, 102), (CodedPixel{gen, x, 42}));
  for (int x : {125, 149}) EXPECT_EQ(at(shot, x, 115), (CodedPixel{gen, 127 + x - 125, 72 + 13}));
  for (int x : {150, 274}) EXPECT_EQ(at(shot, x, 102), (CodedPixel{gen, x - 150, 57}));
  // Even with no steps, the left side below the 20-pixel title bar holds two 29-high tiles (y 20
  // to 77) and one 24-high piece (y 78 to 101), which ends where the bottom edge begins.
  for (int y : {20, 48}) EXPECT_EQ(at(shot, 0, y), (CodedPixel{gen, 127, 42 + y - 20}));
  for (int y : {49, 77}) EXPECT_EQ(at(shot, 10, y), (CodedPixel{gen, 137, 42 + y - 49}));
  for (int y : {78, 101}) EXPECT_EQ(at(shot, 0, y), (CodedPixel{gen, 158, 42 + y - 78}));
  for (int y : {20, 49, 78, 101}) EXPECT_EQ(at(shot, 267, y)->x, y < 78 ? 139 : 170);
  // These points lie on or inside the limits of the inner area, x 11 to 266 and y 20 to 101. The
  // two checks after them show that columns 10 and 267 belong to the frame.
  for (QPoint p : {QPoint(11, 20), QPoint(266, 101), QPoint(140, 60)}) EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0));
  EXPECT_NE(shot.pixel(10, 60), qRgb(0, 0, 0));
  EXPECT_NE(shot.pixel(267, 60), qRgb(0, 0, 0));
}

TEST_F(GenWindowTest, TheTitleSplitsTheBarBetweenTwoFillRuns) {
  // Digits are not in the general font: each advances 5 pixels.
  ASSERT_EQ(view->skin().genFont().width("123456789012", false), 60);
  const QImage shot = view->grab().toImage();
  // The title's left edge is floor((375 - 60) / 2) = 157. Less the corner and the end piece of 25
  // each, that leaves 107 pixels of fill on the left and 108 on the right. Fills repeat every 25
  // pixels: x 131 is 106 into its run, and 106 % 25 = 6 gives sheet column 104 + 6 = 110.
  const std::pair<int, CodedPixel> bar[] = {
      {0, {gen, 0, 21}},     {24, {gen, 24, 21}},   {25, {gen, 104, 21}},  {131, {gen, 110, 21}},
      {132, {gen, 26, 21}},  {156, {gen, 50, 21}},  {157, {gen, 52, 21}},  {216, {gen, 52 + 9, 21}},
      {217, {gen, 78, 21}},  {241, {gen, 102, 21}}, {242, {gen, 104, 21}}, {349, {gen, 104 + 7, 21}},
      {350, {gen, 130, 21}}, {374, {gen, 154, 21}},
  };
  for (const auto& [x, pixel] : bar) EXPECT_EQ(at(shot, x, 0), pixel) << x;

  // A title wider than W - 100 (56 digits, 280 pixels): T = 47, no left fill, the end piece
  // overlaps the corner.
  const Skin skin = testing::loadCodedSkin();
  GenWindowView wide(skin, std::string(56, '7'));
  const QImage wideShot = wide.grab().toImage();
  EXPECT_EQ(at(wideShot, 21, 0), (CodedPixel{gen, 21, 21}));
  // The end piece starts 25 pixels before the title, at 47 - 25 = 22, and so hides the corner's
  // columns 22 to 24.
  EXPECT_EQ(at(wideShot, 22, 0), (CodedPixel{gen, 26, 21}));
  EXPECT_EQ(at(wideShot, 47, 0), (CodedPixel{gen, 52, 21}));

  // Letters of the general font at y 4, from the title's left edge.
  const std::optional<Sprite> a = skin.genFont().sprite("A", false);
  ASSERT_TRUE(a);
  GenWindowView lettered(skin, "A");
  // The same as floor((375 - width) / 2), the view being 375 wide without a window; the 50 stands
  // for a corner and an end piece.
  const int T = int(std::floor((275 - a->width) / 2.0)) + 50;
  EXPECT_EQ(at(lettered.grab().toImage(), T, 4), (CodedPixel{gen, a->x, a->y}));
}

TEST_F(GenWindowTest, TheGripResizesInRoundedStepsAndNeverBelowTheSmallestFrame) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    bool doubleSize;
    QPointF by;
    SteppedWindow::Steps steps;
  };
  // The distance is divided by the step and rounded: 12 / 25 = 0.48 gives no step, 13 / 25 = 0.52
  // gives one and 15 / 29 is just over half. At double size a step is 50 pixels, so 25 is exactly
  // half and rounds up.
  const Case cases[] = {
      {false, {12, 0}, {0, 0}},  {false, {13, 0}, {1, 0}},  {false, {30, 0}, {1, 0}}, {false, {0, 15}, {0, 1}},
      {false, {-80, -80}, {0, 0}}, {true, {24, 0}, {0, 0}}, {true, {25, 0}, {1, 0}},
  };
  for (const Case& c : cases) {
    window.setDoubleSize(c.doubleSize);
    window.setSteps({0, 0});
    const double s = c.doubleSize ? 2 : 1;
    const QPointF grip(270 * s, 110 * s);
    // The global point is taken once, before the drag, so that the later events move by exactly
    // c.by whatever size the window takes meanwhile.
    const QPointF global = view->mapToGlobal(grip);
    mouse(QEvent::MouseButtonPress, grip, global);
    mouse(QEvent::MouseMove, grip + c.by, global + c.by);
    mouse(QEvent::MouseButtonRelease, grip + c.by, global + c.by);
    EXPECT_EQ(window.steps(), c.steps) << c.by.x() << ", " << c.by.y() << " at " << s;
    // The content keeps its place in the inner area.
    ASSERT_TRUE(view->content() == nullptr);
  }
  auto* content = new Content;
  view->setContent(content);
  window.setSteps({2, 1});
  // The last case above left the window at double size, so the inner area's origin (11, 20) and
  // its size are doubled here.
  EXPECT_EQ(content->geometry(), QRect(22, 40, 2 * (325 - 19), 2 * (145 - 34)));
  window.setDoubleSize(false);
  window.applySize();
  EXPECT_EQ(content->geometry(), QRect(11, 20, 325 - 19, 145 - 34));
}

TEST_F(GenWindowTest, TheCloseBoxActsOnReleaseOverIt) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  mouse(QEvent::MouseButtonPress, {368, 6});
  EXPECT_EQ(at(view->grab().toImage(), 364, 3), (CodedPixel{gen, 148, 42}));
  // Dragging off the box while the button is held takes away the pressed look, and the release out
  // there must not close.
  mouse(QEvent::MouseMove, {300, 6});
  EXPECT_NE(at(view->grab().toImage(), 364, 3), (CodedPixel{gen, 148, 42}));
  mouse(QEvent::MouseButtonRelease, {300, 6});
  EXPECT_EQ(closes, 0);
  mouse(QEvent::MouseButtonPress, {368, 6});
  mouse(QEvent::MouseButtonRelease, {368, 6});
  EXPECT_EQ(closes, 1);
}

TEST_F(GenWindowTest, KeysReachTheContentOnceAndTheWindowOnceAndTheFrameGivesTheContentsMenu) {
  auto* content = new Content;
  view->setContent(content);
  KeyCounter counter;
  window.installEventFilter(&counter);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // A widget has the keyboard focus only while its window is active, hence the activation before
  // this.
  view->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));

  QTest::keyClick(view, Qt::Key_A);
  EXPECT_EQ(content->keys, 1);
  EXPECT_EQ(counter.keys, 1);  // ignored by the content: once to the window
  content->takesKeys = true;
  QTest::keyClick(view, Qt::Key_B);
  EXPECT_EQ(content->keys, 2);
  EXPECT_EQ(counter.keys, 1);

  // x 5 lies on the left border, which is 11 wide, so the event goes to the frame and not to the
  // content whose menu is expected.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 100), view->mapToGlobal(QPoint(5, 100)));
  QApplication::sendEvent(view, &event);
  ASSERT_TRUE(content->menu);
  EXPECT_TRUE(QTest::qWaitFor([&] { return content->menu->isVisible(); }));
  content->menu->close();
}

}  // namespace gen_window_tests
}  // namespace ondrel
