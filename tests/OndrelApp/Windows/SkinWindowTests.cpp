// Skinned windows on Qt's offscreen platform: sizes, outlines and their clipping (rendered with
// the coordinate-coded skin), the undo stack, drags, the window registry, closure menu items and
// the levels that dialogs take from the player. What needs a real X server is in SkinWindowX11Tests.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QUndoStack>

#include <chrono>

#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/Painter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "tests/OndrelApp/Windows/CodedView.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::CodedView;

// Processes Qt's events until `done` holds or 10 s pass.
bool waitUntil(const std::function<bool()>& done) {
  // The steady clock does not jump when the system time is changed, so the limit holds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // This handles what is pending, for at most about 20 ms, and returns, so the condition is
    // tested again soon after it can have changed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(SkinWindowTest, SizesFollowShadeDoubleSizeAndStepsKeepingTheTopLeftCorner) {
  // Declared before the windows so that it is built first and destroyed last: Qt widgets cannot
  // exist without an application.
  testing::OffscreenApp app;
  MainWindow main(new QWidget);
  EqualizerWindow equalizer(new QWidget);
  PlaylistWindow playlist(new QWidget);
  EXPECT_EQ(main.windowTitle(), "Ondrel");
  EXPECT_EQ(equalizer.windowTitle(), "Ondrel Equalizer");
  EXPECT_EQ(playlist.windowTitle(), "Ondrel Playlist");
  EXPECT_EQ(playlist.size(), QSize(275, 232));
  EXPECT_EQ(playlist.steps(), (SteppedWindow::Steps{0, 4}));

  struct Case {
    SkinWindow* window;
    bool doubleSize;
    bool shaded;
    QSize size;
  };
  // The windows carry their state from one case to the next, so each case sets both flags. Shading
  // replaces the height with 14 skin pixels, and double size then doubles both directions: 275 x
  // 14 becomes 550 x 28.
  const Case cases[] = {
      {&main, false, false, {275, 116}}, {&main, false, true, {275, 14}},     {&main, true, false, {550, 232}},
      {&main, true, true, {550, 28}},    {&equalizer, true, false, {550, 232}}, {&playlist, false, false, {275, 232}},
      {&playlist, false, true, {275, 14}}, {&playlist, true, true, {550, 28}},
  };
  for (const Case& c : cases) {
    c.window->move(123, 45);
    c.window->setDoubleSize(c.doubleSize);
    c.window->setShaded(c.shaded);
    c.window->applySize();
    EXPECT_EQ(c.window->size(), c.size) << c.window->windowTitle().toStdString();
    EXPECT_EQ(c.window->contentView()->size(), c.size);
    EXPECT_EQ(c.window->pos(), QPoint(123, 45));
  }

  // The last case left the playlist doubled and shaded. No applySize is needed after these two, as
  // setSteps resizes by itself: 275 + 2 * 25 = 325 and 116 + 6 * 29 = 290.
  playlist.setDoubleSize(false);
  playlist.setShaded(false);
  playlist.setSteps({2, 6});
  EXPECT_EQ(playlist.size(), QSize(325, 290));
  // Shading keeps the width that the steps gave and only hides their height.
  playlist.setShaded(true);
  playlist.applySize();
  EXPECT_EQ(playlist.size(), QSize(325, 14));
  // Steps are still taken and clamped while the window is shaded.
  playlist.setSteps({-3, 2});
  EXPECT_EQ(playlist.steps(), (SteppedWindow::Steps{0, 2}));
}

// Renders the window's content view (which paints the main sheet through clipToWindowShape) and
// checks every pixel: inside the outline the sheet pixel it scales from, outside nothing.
void expectClippedToOutline(SkinWindow& window, const std::optional<WindowShape>& outline) {
  QImage image(window.size(), QImage::Format_RGB32);
  // Black is no coded colour, so a pixel that is still black afterwards was not painted.
  image.fill(Qt::black);
  window.contentView()->render(&image);
  const int scale = int(window.scale());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Whole-number division finds the skin pixel behind an image pixel: at scale 2 both x 4 and
      // x 5 come from column 2. Without an outline every pixel counts as inside.
      const bool inside = !outline || outline->contains(x / scale, y / scale);
      const auto p = testing::decodeCodedPixel(image.pixel(x, y));
      if (inside) {
        ASSERT_EQ(p, (testing::CodedPixel{SkinSheet::main, x / scale, y / scale})) << x << ", " << y;
      } else {
        ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << x << ", " << y;
      }
    }
  }
}

TEST(SkinWindowTest, TheOutlineFollowsTheSkinAndClipsPainting) {
  testing::OffscreenApp app;
  const Skin coded = testing::loadCodedSkin();
  auto* view = new CodedView(coded);
  MainWindow window(view);
  window.applySize();
  const SkinWindow::Shapes shapes{coded.shapes().at(SkinRegion::Window::main),
                                  coded.shapes().at(SkinRegion::Window::mainShade)};
  // Until setShapes is called the window is a plain rectangle, even though the view already holds
  // a skin with regions.
  EXPECT_FALSE(window.shape());
  EXPECT_TRUE(window.mask().isEmpty());
  expectClippedToOutline(window, std::nullopt);

  window.setShapes(shapes);
  ASSERT_TRUE(window.shape());
  EXPECT_EQ(*window.shape(), *shapes.full);
  // Pixel (2, 0) has its centre at 2.5 + 0.5 = 3, inside the cut, while (3, 0) reaches 4 and
  // stays.
  EXPECT_FALSE(window.mask().contains(QPoint(2, 0)));  // the corner cut: pixel centres x + y < 4
  EXPECT_TRUE(window.mask().contains(QPoint(3, 0)));
  expectClippedToOutline(window, shapes.full);

  window.setDoubleSize(true);
  window.applySize();
  // The mask is in window pixels, so the cut grows with the scale: 5 / 2 is column 2, which is
  // cut, and 6 / 2 is column 3, which stays.
  EXPECT_FALSE(window.mask().contains(QPoint(5, 0)));
  EXPECT_TRUE(window.mask().contains(QPoint(6, 0)));
  expectClippedToOutline(window, shapes.full);
  window.setShaded(true);
  window.applySize();
  // Shading switches to the other member of the pair without a new call to setShapes.
  EXPECT_EQ(*window.shape(), *shapes.shaded);
  expectClippedToOutline(window, shapes.shaded);

  // A subview clips to the same outline, moved by its place in the window.
  window.setDoubleSize(false);
  window.setShaded(false);
  window.applySize();
  auto* inner = new CodedView(coded, view);
  // The view covers window rows 100 to 115, the last 16 of 116, so its own pixel (x, y) is the
  // window's (x, 100 + y), both for the outline and for the sheet pixel expected there.
  inner->setGeometry(0, 100, 20, 16);  // over the bottom-left corner
  QImage image(20, 16, QImage::Format_RGB32);
  image.fill(Qt::black);
  inner->render(&image);
  int cut = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) {
      if (shapes.full->contains(x, 100 + y)) {
        ASSERT_EQ(testing::decodeCodedPixel(image.pixel(x, y)), (testing::CodedPixel{SkinSheet::main, x, 100 + y}));
      } else {
        ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0));
        ++cut;
      }
    }
  }
  // Without this the loop would also pass if the outline cut nothing in this corner, and the
  // clipping would go untested.
  EXPECT_GT(cut, 0);
  // Deleting a child also takes it out of its parent, so the parent will not delete it a second
  // time.
  delete inner;

  // A skin without region data: rectangular again; an equal pair changes nothing.
  window.setShapes({});
  EXPECT_FALSE(window.shape());
  EXPECT_TRUE(window.mask().isEmpty());
  expectClippedToOutline(window, std::nullopt);
}

TEST(SkinWindowTest, AssigningAnEqualPairOfShapesRepaintsNothingAndAHiddenWindowIsNotPainted) {
  testing::OffscreenApp app;
  const Skin coded = testing::loadCodedSkin();
  auto* view = new CodedView(coded);
  MainWindow window(view);
  const SkinWindow::Shapes shapes{coded.shapes().at(SkinRegion::Window::main),
                                  coded.shapes().at(SkinRegion::Window::mainShade)};
  // The mask is set at once although nothing is painted, so the outline is ready when the window
  // first shows.
  window.setShapes(shapes);  // hidden: not painted
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paints, 0);
  EXPECT_FALSE(window.mask().isEmpty());
  window.show();
  ASSERT_TRUE(waitUntil([&] { return view->paints > 0; }));
  EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));  // the outline set while hidden holds
  // Read after the first paint, as the baseline for the checks below.
  const int paints = view->paints;
  // A separate copy, so the comparison has to be by value and not by address.
  window.setShapes(SkinWindow::Shapes(shapes));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paints, paints);
  window.setShapes({shapes.full, std::nullopt});  // only the shaded member differs: reshaped
  // Checked without processing events first: a changed pair has to repaint before setShapes
  // returns. The unshaded outline on screen is the same as before.
  EXPECT_GT(view->paints, paints);
}

TEST(SkinWindowTest, TheUndoStackIsTheSharedOneWhenSetElseTheWindowsOwn) {
  testing::OffscreenApp app;
  MainWindow window(new QWidget);
  // The stack takes ownership of the command pushed onto it.
  auto push = [](QUndoStack* stack) { stack->push(new QUndoCommand(QStringLiteral("Edit"))); };
  QUndoStack* own = window.undoStack();
  push(window.undoStack());
  EXPECT_EQ(own->count(), 1);
  {
    // Limited to this block so that it dies while the window still refers to it.
    QUndoStack shared;
    window.setSharedUndoManager(&shared);
    EXPECT_EQ(window.undoStack(), &shared);
    push(window.undoStack());
    EXPECT_EQ(shared.count(), 1);
    EXPECT_EQ(own->count(), 1);
  }
  // Held weakly: gone, the window's own stack answers again.
  EXPECT_EQ(window.sharedUndoManager(), nullptr);
  EXPECT_EQ(window.undoStack(), own);
}

// Records the calls in order, with only the x of each point, which is enough to tell a global
// position from a local one.
struct RecordingDocking final : DockingDrag {
  std::vector<std::string> calls;
  void beginDrag(SkinWindow& window, Point mouse) override {
    calls.push_back(window.windowTitle().toStdString() + " begin " + std::to_string(int(mouse.x)));
  }
  void drag(Point mouse) override { calls.push_back("drag " + std::to_string(int(mouse.x))); }
  void endDrag() override { calls.push_back("end"); }
};

TEST(SkinWindowTest, DragsGoToTheDockingGroupAndWindowsAreListedInCreationOrder) {
  testing::OffscreenApp app;
  auto docking = std::make_shared<RecordingDocking>();
  // The list covers the whole process, so it is empty only if windows made earlier have left it on
  // destruction.
  EXPECT_TRUE(SkinWindow::all().empty());
  // Held by pointer so that it can be destroyed before the windows made after it; the others must
  // then keep their order.
  auto equalizer = std::make_unique<EqualizerWindow>(new QWidget);
  MainWindow main(new QWidget);
  PlaylistWindow playlist(new QWidget);
  EXPECT_EQ(SkinWindow::all(), (std::vector<SkinWindow*>{equalizer.get(), &main, &playlist}));
  equalizer.reset();
  EXPECT_EQ(SkinWindow::all(), (std::vector<SkinWindow*>{&main, &playlist}));

  // Made just before use: Qt's mouse events share their device's point.
  auto press = [] {
    return QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(105, 205), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
  };
  main.beginUserDrag(press());  // no docking group: nothing happens
  main.endUserDrag();
  main.setDocking(docking);
  main.beginUserDrag(press());
  main.continueUserDrag(QMouseEvent(QEvent::MouseMove, QPointF(15, 5), QPointF(115, 205), Qt::NoButton,
                                    Qt::LeftButton, Qt::NoModifier));
  main.endUserDrag();
  // The points are the global ones, 105 and 115, not the local 5 and 15. The begin and end made
  // before setDocking left no trace.
  EXPECT_EQ(docking->calls, (std::vector<std::string>{"Ondrel begin 105", "drag 115", "end"}));
  // This was the last strong reference, so the recorder is gone and the endUserDrag below has to
  // cope without a docking group.
  docking.reset();  // held weakly
  EXPECT_EQ(main.docking(), nullptr);
  main.endUserDrag();
}

TEST(ClosureMenuItemTest, IsEnabledRunsItsHandlerOnceAndOwnsWhatItCaptures) {
  testing::OffscreenApp app;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  QMenu menu;
  menu.setEnabled(true);
  auto* item = new ClosureMenuItem(QStringLiteral("Run"), [captured] { ++*captured; }, &menu);
  menu.addAction(item);
  // A raw pointer adds no owner, so the count can be read without keeping it alive. It is valid
  // only until the item is deleted.
  int* count = captured.get();
  // From here the copy inside the handler is the only owner, which gives the two checks of watch
  // their meaning.
  captured.reset();
  EXPECT_TRUE(item->isEnabled());
  EXPECT_TRUE(item->shortcut().isEmpty());
  EXPECT_FALSE(watch.expired());  // the item keeps it alive
  // Chosen from the open menu with the keyboard.
  QTimer::singleShot(50, &menu, [&] {
    menu.setActiveAction(item);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &enter);
  });
  menu.exec(QPoint(0, 0));
  EXPECT_EQ(*count, 1);
  delete item;
  EXPECT_TRUE(watch.expired());
}

TEST(DialogPlacementTest, FollowersTakeThePlayersLevelAndDesktopBehaviour) {
  testing::OffscreenApp app;
  QWidget alert;
  // The call does not register the widget either, as the empty follower list shows.
  followOndrelsPlacement(alert);  // no skinned window: nothing changes
  EXPECT_EQ(stacking(alert), WindowStacking{});
  EXPECT_TRUE(ondrelFollowers().empty());

  MainWindow main(new QWidget);
  main.apply({.alwaysOnTop = true, .everyStage = true, .allDesktops = true});
  followOndrelsPlacement(alert);
  EXPECT_EQ(stacking(alert), (WindowStacking{windowlevel::floating, true, true, false}));

  QWidget panel;  // a floating panel never drops below floating
  setStacking(panel, {.level = windowlevel::floating, .floatingPanel = true});
  QWidget modal;  // above floating: keeps its level
  setStacking(modal, {.level = 8});
  // The player drops back to the normal level. The alert is not told: it keeps the floating level
  // until it follows again below.
  main.apply({});
  followOndrelsPlacement(panel);
  followOndrelsPlacement(modal);
  EXPECT_EQ(stacking(panel).level, windowlevel::floating);
  EXPECT_EQ(stacking(modal).level, 8);
  // With the player at floating, a level of 8 is still higher, so following does not lower it.
  main.apply({.alwaysOnTop = true});
  followOndrelsPlacement(modal);
  EXPECT_EQ(stacking(modal).level, 8);

  // Refollowing reaches the visible followers only; hidden ones wait until they follow again.
  panel.show();
  main.apply({.allDesktops = true});
  refollowOndrelsPlacement();
  EXPECT_TRUE(stacking(panel).joinsAllDesktops);
  EXPECT_FALSE(stacking(modal).joinsAllDesktops);
  // Still the level from its first follow, as the alert is hidden. Following again then lowers it,
  // so a plain follower goes down with the player as well as up.
  EXPECT_EQ(stacking(alert).level, windowlevel::floating);
  followOndrelsPlacement(alert);
  EXPECT_EQ(stacking(alert).level, windowlevel::normal);

  {
    QWidget gone;
    followOndrelsPlacement(gone);
    // Three earlier followers and this one: following again, as the alert and the modal did, adds
    // no second entry.
    EXPECT_EQ(ondrelFollowers().size(), 4u);
  }
  // A destroyed widget leaves the list by itself, and the rest stay in the order in which they
  // first followed.
  EXPECT_EQ(ondrelFollowers(), (std::vector<QWidget*>{&alert, &panel, &modal}));
}

}  // namespace
}  // namespace ondrel
