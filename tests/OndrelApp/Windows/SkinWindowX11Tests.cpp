// Skinned windows on a real X server with a window manager (Xvfb + openbox): sizes and outlines as
// X reports them and as the screen shows them, stacking and desktops by their EWMH properties,
// dialogs that follow the player, and view timers that stop while nobody can see the window.
// Each test walks many steps in one X session.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/Windows/CodedView.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

using testing::CodedPixel;
using testing::decodeCodedPixel;

using testing::idOf;

// Compares the screen under the window (at `origin` on the root) with the main sheet seen through
// `outline` at `scale`: the root colour outside, the sheet pixel inside (black inside `hole`).
// Empty when they agree, else the first difference.
std::string screenDiffers(const QImage& shot, QPoint origin, QSize size, int scale,
                          const std::optional<WindowShape>& outline, QRect hole = {}) {
  if (shot.isNull()) return "no screenshot";
  int outside = 0;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const QRgb pixel = shot.pixel(origin.x() + x, origin.y() + y);
      const int sx = x / scale;
      const int sy = y / scale;
      bool right;
      if (outline && !outline->contains(sx, sy)) {
        ++outside;
        right = pixel == testing::kCodedRootColour;
      } else if (hole.contains(sx, sy)) {
        right = pixel == qRgb(0, 0, 0);
      } else {
        right = decodeCodedPixel(pixel) == CodedPixel{SkinSheet::main, sx, sy};
      }
      if (!right) {
        return "pixel " + std::to_string(x) + ", " + std::to_string(y) + " is " +
               QColor(pixel).name().toStdString();
      }
    }
  }
  if (outline && outside < 4 * scale * scale) return "too few pixels cut";
  return {};
}

class SkinWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) return;
    x.application();
    queue = std::make_unique<QtMainQueue>();
  }
  void TearDown() override { queue.reset(); }

  // Waits until xwininfo reports the window viewable at `pos` with `size`.
  ::testing::AssertionResult placed(QWidget& window, QPoint pos, QSize size) {
    testing::XWindowGeometry g;
    if (x.waitFor([&] {
          g = x.geometry(idOf(window));
          return g.viewable && g.x == pos.x() && g.y == pos.y() && g.width == size.width() && g.height == size.height();
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "X shows " << g.width << "x" << g.height << " at " << g.x << ", " << g.y
                                         << (g.viewable ? "" : ", not viewable") << "; Qt has " << window.width() << "x"
                                         << window.height() << " at " << window.x() << ", " << window.y();
  }

  testing::XSession x;
  std::unique_ptr<QtMainQueue> queue;
};

TEST_F(SkinWindowX11Test, SizesOutlinesAndDragsAsXShowsThem) {
  ONDREL_REQUIRE_X(x);
  const Skin coded = testing::loadCodedSkin();
  const SkinWindow::Shapes shapes{coded.shapes().at(SkinRegion::Window::main),
                                  coded.shapes().at(SkinRegion::Window::mainShade)};
  auto* view = new testing::CodedView(coded);
  MainWindow main(view);
  main.move(100, 100);
  main.applySize();
  main.show();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));
  const unsigned long id = idOf(main);

  // Every toggle keeps the top-left corner on its screen point.
  struct Step {
    bool doubleSize;
    bool shaded;
    QSize size;
  };
  for (const Step& step : {Step{false, true, {275, 14}}, Step{true, true, {550, 28}}, Step{true, false, {550, 232}},
                           Step{false, false, {275, 116}}}) {
    main.setDoubleSize(step.doubleSize);
    main.setShaded(step.shaded);
    main.applySize();
    ASSERT_TRUE(placed(main, {100, 100}, step.size)) << step.size.width() << "x" << step.size.height();
  }
  PlaylistWindow playlist(new QWidget);
  playlist.move(700, 400);  // clear of the main window at double size
  playlist.show();
  ASSERT_TRUE(placed(playlist, {700, 400}, {275, 232}));
  playlist.setSteps({2, 6});
  ASSERT_TRUE(placed(playlist, {700, 400}, {325, 290}));
  playlist.setShaded(true);
  playlist.applySize();
  ASSERT_TRUE(placed(playlist, {700, 400}, {325, 14}));

  // Dragged by its body without a docking group: it stays where it is.
  ASSERT_EQ(x.run("xdotool mousemove 150 150 mousedown 1 mousemove 200 190 mousemove 260 230 mouseup 1"), 0);
  x.waitFor([] { return false; }, 0.3);
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));

  // The outline: a bounding shape; the root shows exactly where the outline leaves pixels out.
  EXPECT_FALSE(x.hasBoundingShape(id));
  main.setShapes(shapes);
  ASSERT_TRUE(x.waitFor([&] { return x.hasBoundingShape(id); }));
  std::string difference;
  auto screenShows = [&](QSize size, int scale, const std::optional<WindowShape>& outline, QRect hole = {}) {
    x.waitFor([&] { return (difference = screenDiffers(x.screenshot(), {100, 100}, size, scale, outline, hole)).empty(); });
    return difference;
  };
  EXPECT_EQ(screenShows({275, 116}, 1, shapes.full), "");
  main.setDoubleSize(true);
  main.applySize();
  ASSERT_TRUE(placed(main, {100, 100}, {550, 232}));
  EXPECT_EQ(screenShows({550, 232}, 2, shapes.full), "");
  main.setDoubleSize(false);
  main.applySize();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));

  // A skin without region data: rectangular, and black where nothing is painted.
  view->hole = QRect(100, 50, 50, 10);
  main.setShapes({});
  ASSERT_TRUE(x.waitFor([&] { return !x.hasBoundingShape(id); }));
  EXPECT_EQ(screenShows({275, 116}, 1, std::nullopt, view->hole), "");
  view->hole = QRect();

  // An equal pair changes nothing; a hidden window reshaped is not painted, and its outline holds
  // when it is shown again.
  main.setShapes({});
  QCoreApplication::processEvents();
  int paints = view->paints;
  main.setShapes({});
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paints, paints);
  main.hide();
  ASSERT_TRUE(x.waitFor([&] { return !x.geometry(id).viewable; }));
  paints = view->paints;
  main.setShapes(shapes);
  x.waitFor([] { return false; }, 0.2);
  EXPECT_EQ(view->paints, paints);
  main.show();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));
  EXPECT_TRUE(x.hasBoundingShape(id));
  EXPECT_EQ(screenShows({275, 116}, 1, shapes.full), "");
}

TEST_F(SkinWindowX11Test, StackingDesktopsAndDialogsThatFollowThePlayer) {
  ONDREL_REQUIRE_X(x);
  MainWindow main(new QWidget);
  main.move(100, 100);
  main.show();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));
  const unsigned long id = idOf(main);

  // Visible: always on top and all desktops come and go; the window keeps its id and its place.
  main.apply({.alwaysOnTop = true});
  ASSERT_TRUE(x.waitFor([&] { return x.isAbove(id); }));
  main.apply({.alwaysOnTop = true, .allDesktops = true});
  ASSERT_TRUE(x.waitFor([&] { return x.desktop(id) == 0xFFFFFFFFll; }));
  main.apply({});
  ASSERT_TRUE(x.waitFor([&] { return !x.isAbove(id) && x.desktop(id) == 0; }));
  EXPECT_EQ(idOf(main), id);
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));

  // Set while hidden, they hold after show().
  main.hide();
  ASSERT_TRUE(x.waitFor([&] { return !x.geometry(id).viewable; }));
  main.apply({.alwaysOnTop = true, .allDesktops = true});
  main.show();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));
  x.waitFor([] { return false; }, 0.3);
  EXPECT_TRUE(x.isAbove(id));
  EXPECT_EQ(x.desktop(id), 0xFFFFFFFFll);
  EXPECT_EQ(idOf(main), id);

  // An alert that follows while always on top carries ABOVE from its first show (its native window,
  // made by the show, takes it before it is mapped).
  main.apply({.alwaysOnTop = true});
  QMessageBox alert(QMessageBox::Information, QStringLiteral("Ondrel"), QStringLiteral("Hello"));
  followOndrelsPlacement(alert);
  bool sawAbove = false;
  queue->after(0.05, [&] {
    sawAbove = x.waitFor([&] { return x.geometry(idOf(alert)).viewable && x.isAbove(idOf(alert)); });
    alert.done(0);
  });
  alert.exec();
  EXPECT_TRUE(sawAbove);

  // A visible open panel loses ABOVE at once when always on top goes, and stays mapped in place.
  QFileDialog panel;
  panel.setOption(QFileDialog::DontUseNativeDialog);
  followOndrelsPlacement(panel);
  panel.move(300, 300);
  panel.show();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(panel)).viewable && x.isAbove(idOf(panel)); }));
  const testing::XWindowGeometry before = x.geometry(idOf(panel));
  main.apply({});
  refollowOndrelsPlacement();
  ASSERT_TRUE(x.waitFor([&] { return !x.isAbove(idOf(panel)); }));
  const testing::XWindowGeometry after = x.geometry(idOf(panel));
  EXPECT_TRUE(after.viewable);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  panel.hide();

  // Moving a window onto the main window's desktop.
  QWidget side;
  side.setGeometry(600, 500, 200, 100);
  side.show();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(side)).viewable; }));
  auto putOnDesktop2 = [&] {
    moveToDesktopNumber(side, 2);
    return x.waitFor([&] { return x.desktop(idOf(side)) == 2; });
  };
  ASSERT_TRUE(putOnDesktop2());
  moveToOndrelsDesktop(side);
  ASSERT_TRUE(x.waitFor([&] { return x.desktop(idOf(side)) == 0; }));

  // Each case of "nothing happens" leaves it on desktop 2.
  QWidget hiddenReference;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> move;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"the window is the reference", [] {}, [&] { moveToDesktop(side, side); }, [] {}},
      {"the reference is hidden", [] {}, [&] { moveToDesktop(side, hiddenReference); }, [] {}},
      {"the window is attached to another", [] { setAttachedWindowTest([](const QWidget&) { return true; }); },
       [&] { moveToOndrelsDesktop(side); }, [] { setAttachedWindowTest(nullptr); }},
      {"the reference is on all desktops", [&] { main.apply({.allDesktops = true}); },
       [&] { moveToOndrelsDesktop(side); }, [&] { main.apply({}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(putOnDesktop2());
    c.arrange();
    c.move();
    x.waitFor([] { return false; }, 0.2);
    EXPECT_EQ(x.desktop(idOf(side)), 2);
    c.undo();
  }
  // Both on the current desktop: nothing to do.
  moveToDesktopNumber(side, 0);
  ASSERT_TRUE(x.waitFor([&] { return x.desktop(idOf(side)) == 0; }));
  moveToOndrelsDesktop(side);
  x.waitFor([] { return false; }, 0.2);
  EXPECT_EQ(x.desktop(idOf(side)), 0);
}

// A second X client's window that covers a rectangle of the screen while it lives.
class CoveringWindow {
 public:
  CoveringWindow(const std::string& display, QRect rect) : connection_(xcb_connect(display.c_str(), nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(rect.x()),
                      std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~CoveringWindow() { xcb_disconnect(connection_); }
  void unmap() {
    xcb_unmap_window(connection_, window_);
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

TEST_F(SkinWindowX11Test, ViewTimersStopWhileNobodyCanSeeTheWindow) {
  ONDREL_REQUIRE_X(x);
  auto* view = new QWidget;
  MainWindow main(view);
  main.move(100, 100);
  int ticks = 0;
  ViewTimer timer(*view, 0.05, nullptr, [&] { ++ticks; });
  timer.windowChanged();
  main.show();
  ASSERT_TRUE(placed(main, {100, 100}, {275, 116}));
  const unsigned long id = idOf(main);
  auto ticking = [&] {
    const int from = ticks;
    return x.waitFor([&] { return ticks >= from + 3; });
  };
  auto stopped = [&] { return x.waitFor([&] { return !timer.isRunning(); }); };
  ASSERT_TRUE(ticking());

  ASSERT_EQ(x.run("xdotool windowminimize " + std::to_string(id)), 0);
  ASSERT_TRUE(stopped());
  const int whileMinimised = ticks;
  x.waitFor([] { return false; }, 0.2);
  EXPECT_EQ(ticks, whileMinimised);
  ASSERT_EQ(x.run("xdotool windowmap " + std::to_string(id)), 0);
  ASSERT_TRUE(x.waitFor([&] { return timer.isRunning(); }));
  ASSERT_TRUE(ticking());

  {
    CoveringWindow cover(x.display(), QRect(50, 50, 400, 300));
    ASSERT_TRUE(stopped());
    cover.unmap();
    ASSERT_TRUE(x.waitFor([&] { return timer.isRunning(); }));
    ASSERT_TRUE(ticking());
  }
  {
    CoveringWindow partly(x.display(), QRect(50, 50, 100, 100));  // partly covered: still visible
    x.waitFor([] { return false; }, 0.3);
    EXPECT_TRUE(timer.isRunning());
  }

  ASSERT_EQ(x.run("wmctrl -s 1"), 0);
  ASSERT_TRUE(stopped());
  ASSERT_EQ(x.run("wmctrl -s 0"), 0);
  ASSERT_TRUE(x.waitFor([&] { return timer.isRunning(); }));

  // Ticks go on while a menu is open in its own loop: it closes after five of them (or 10 s).
  QMenu menu;
  menu.addAction(QStringLiteral("One"));
  int opened = -1;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    opened = ticks;
    queue->after(10, [&] { menu.close(); });
  });
  ViewTimer closer(*view, 0.05, nullptr, [&] {
    if (opened >= 0 && ticks - opened >= 5) menu.close();
  });
  closer.windowChanged();
  menu.exec(QPoint(120, 120));
  const int ticksWhileOpen = ticks - opened;
  EXPECT_GE(ticksWhileOpen, 5);
}

}  // namespace
}  // namespace ondrel
