// The docking and the placement on real windows (Xvfb + openbox): drags given by xdotool, moves
// made by the window manager, positions read back from X.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QDialog>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Foundation/Preferences.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

using testing::idOf;

// A body that hands every drag to its window.
class DragView : public QWidget {
 protected:
  SkinWindow& skinWindow() { return *static_cast<SkinWindow*>(window()); }
  void mousePressEvent(QMouseEvent* event) override { skinWindow().beginUserDrag(*event); }
  void mouseMoveEvent(QMouseEvent* event) override { skinWindow().continueUserDrag(*event); }
  void mouseReleaseEvent(QMouseEvent*) override { skinWindow().endUserDrag(); }
};

class WindowDockingX11Test : public ::testing::Test {
 protected:
  explicit WindowDockingX11Test(testing::XSession::Options options = {}) : x(std::move(options)) {}
  void SetUp() override {
    if (!x.ok()) return;
    x.application();
    queue = std::make_unique<QtMainQueue>();
  }
  void TearDown() override { queue.reset(); }

  // Waits until xwininfo reports each window viewable with its top-left corner at the point given.
  ::testing::AssertionResult at(std::vector<std::pair<QWidget*, QPoint>> expected) {
    std::string report;
    const bool held = x.waitFor([&] {
      report.clear();
      for (auto& [window, pos] : expected) {
        const testing::XWindowGeometry g = x.geometry(idOf(*window));
        if (!g.viewable || g.x != pos.x() || g.y != pos.y() || window->pos() != pos) {
          report += window->windowTitle().toStdString() + " at " + std::to_string(g.x) + ", " + std::to_string(g.y) +
                    " not " + std::to_string(pos.x()) + ", " + std::to_string(pos.y()) + "; ";
        }
      }
      return report.empty();
    });
    return held ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << report;
  }
  void press(QPoint at) {
    ASSERT_EQ(x.run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " mousedown 1"), 0);
  }
  void moveTo(QPoint at) {
    ASSERT_EQ(x.run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y())), 0);
  }
  void release() { ASSERT_EQ(x.run("xdotool mouseup 1"), 0); }

  testing::XSession x;
  std::unique_ptr<QtMainQueue> queue;
};

// A window of another X client, managed by the window manager like any application's window.
class OtherClientWindow {
 public:
  OtherClientWindow(const std::string& display, QRect rect) : connection_(xcb_connect(display.c_str(), nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(rect.x()),
                      std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~OtherClientWindow() { xcb_disconnect(connection_); }
  unsigned long id() const { return window_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

// The managed windows from bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> stacking(const testing::XSession& x) {
  std::vector<unsigned long> ids;
  const std::string text = x.xprop(0, "_NET_CLIENT_LIST_STACKING");
  const std::regex id("0x[0-9a-fA-F]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoul(it->str(), nullptr, 16));
  return ids;
}

SkinWindow* makeWindow(const char* title, Size size) {
  auto* window = new SkinWindow(new DragView, size);
  window->setWindowTitle(title);
  return window;
}

TEST_F(WindowDockingX11Test, GroupsDragSnapFollowAndKeepTheirPlaces) {
  ONDREL_REQUIRE_X(x);
  std::unique_ptr<SkinWindow> main(makeWindow("main", {275, 116}));
  std::unique_ptr<SkinWindow> playlist(makeWindow("playlist", {275, 232}));
  std::unique_ptr<SkinWindow> equalizer(makeWindow("equalizer", {275, 116}));
  std::unique_ptr<SkinWindow> lumo(makeWindow("lumo", {275, 116}));
  std::unique_ptr<SkinWindow> art(makeWindow("art", {100, 100}));
  std::set<const SkinWindow*> hidden{art.get()};  // side windows whose shown flag is off
  SkinWindowSet set([&](const SkinWindow& w) { return !hidden.count(&w); });
  for (SkinWindow* w : {main.get(), playlist.get(), equalizer.get(), lumo.get(), art.get()}) set.add(*w);
  auto docking = std::make_shared<WindowDocking>(set);
  set.setDocking(docking);
  for (SkinWindow* w : {main.get(), playlist.get(), equalizer.get(), lumo.get(), art.get()}) w->setDocking(docking);

  main->move(100, 100);
  equalizer->move(100, 216);
  playlist->move(100, 332);
  lumo->move(900, 100);
  for (SkinWindow* w : {main.get(), playlist.get(), equalizer.get(), lumo.get()}) w->show();
  ASSERT_TRUE(at({{main.get(), {100, 100}}, {equalizer.get(), {100, 216}}, {playlist.get(), {100, 332}},
                  {lumo.get(), {900, 100}}}));
  docking->regroup();
  EXPECT_TRUE(docking->isAttached(1) && docking->isAttached(2) && !docking->isAttached(3));

  // The main window takes the equalizer and, through it, the playlist: together after every step.
  press({200, 150});
  for (QPoint step : {QPoint(10, 5), QPoint(40, 30), QPoint(60, 50)}) {
    moveTo(QPoint(200, 150) + step);
    ASSERT_TRUE(at({{main.get(), QPoint(100, 100) + step},
                    {equalizer.get(), QPoint(100, 216) + step},
                    {playlist.get(), QPoint(100, 332) + step}}));
  }
  release();
  ASSERT_TRUE(at({{lumo.get(), {900, 100}}}));

  // The equalizer dragged out moves alone; at the mouse-up neither it nor the playlist is attached,
  // and the main window's next drag leaves both behind.
  press({200, 300});
  moveTo({500, 400});
  ASSERT_TRUE(at({{equalizer.get(), {460, 366}}, {main.get(), {160, 150}}, {playlist.get(), {160, 382}}}));
  moveTo({700, 700});
  ASSERT_TRUE(at({{equalizer.get(), {660, 666}}, {main.get(), {160, 150}}, {playlist.get(), {160, 382}}}));
  release();
  ASSERT_TRUE(x.waitFor([&] { return !docking->isDragging(); }));
  EXPECT_FALSE(docking->isAttached(1));
  EXPECT_FALSE(docking->isAttached(2));
  press({200, 200});
  moveTo({220, 220});
  ASSERT_TRUE(at({{main.get(), {180, 170}}, {equalizer.get(), {660, 666}}, {playlist.get(), {160, 382}}}));
  release();

  // A side window dropped 10 px from the main window's right edge stays there; at 9 px it lands
  // flush against it and joins the group.
  press({1000, 150});
  moveTo({1000 - 435, 250});
  ASSERT_TRUE(at({{lumo.get(), {465, 200}}}));
  moveTo({1000 - 436, 250});
  ASSERT_TRUE(at({{lumo.get(), {455, 200}}}));
  release();
  ASSERT_TRUE(x.waitFor([&] { return docking->isAttached(3); }));

  // A side window on screen whose shown flag is off is neither snapped to nor carried: the main
  // window moved 4 px right of its left edge stays there.
  art->move(180, 286);
  art->show();
  ASSERT_TRUE(at({{art.get(), {180, 286}}}));
  press({300, 200});
  moveTo({304, 200});
  ASSERT_TRUE(at({{main.get(), {184, 170}}, {lumo.get(), {459, 200}}, {art.get(), {180, 286}}}));
  release();
  art->hide();

  // Moved by the window manager, the main window keeps its attached windows at their offsets.
  ASSERT_TRUE(x.waitFor([&] { return !docking->isDragging(); }));
  ASSERT_EQ(x.run("xdotool windowmove " + std::to_string(idOf(*main)) + " 300 400"), 0);
  ASSERT_TRUE(at({{main.get(), {300, 400}}, {lumo.get(), {575, 430}}}));

  // The equalizer's default place joins the group.
  WindowPlacement placement(set);
  placement.insertEqualizerBelowMain();
  ASSERT_TRUE(at({{equalizer.get(), {300, 516}}, {playlist.get(), {160, 382}}}));
  docking->regroup();
  EXPECT_TRUE(docking->isAttached(2) && docking->isAttached(3) && !docking->isAttached(1));

  // Another client's window over the group, then the main window activated: the other window ends
  // below the main window, and the attached windows directly above it.
  {
    OtherClientWindow other(x.display(), QRect(250, 350, 900, 500));
    auto position = [&](const std::vector<unsigned long>& order, unsigned long id) {
      return std::size_t(std::find(order.begin(), order.end(), id) - order.begin());
    };
    ASSERT_TRUE(x.waitFor([&] {
      const std::vector<unsigned long> order = stacking(x);
      return !order.empty() && order.back() == other.id();
    })) << x.xprop(0, "_NET_CLIENT_LIST_STACKING");
    ASSERT_EQ(x.run("xdotool windowactivate " + std::to_string(idOf(*main))), 0);
    const std::set<unsigned long> attachedIds{idOf(*equalizer), idOf(*lumo)};
    const bool stacked = x.waitFor([&] {
      const std::vector<unsigned long> order = stacking(x);
      const std::size_t m = position(order, idOf(*main));
      if (m + 2 >= order.size() || position(order, other.id()) > m) return false;
      return std::set<unsigned long>{order[m + 1], order[m + 2]} == attachedIds;
    });
    EXPECT_TRUE(stacked) << x.xprop(0, "_NET_CLIENT_LIST_STACKING") << std::hex << " main " << idOf(*main) << " equalizer "
                         << idOf(*equalizer) << " lumo " << idOf(*lumo) << " other " << other.id();
  }
  // Double size, shade and back: the equalizer hangs below, the right-docked window keeps its offset
  // times the factor.
  docking->keepingDocked(0, 2, [&] {
    main->setDoubleSize(true);
    main->applySize();
  });
  ASSERT_TRUE(at({{main.get(), {300, 400}}, {equalizer.get(), {300, 632}}, {lumo.get(), {850, 460}}}));
  docking->keepingStacked(0, [&] {
    main->setShaded(true);
    main->applySize();
  });
  ASSERT_TRUE(at({{main.get(), {300, 400}}, {equalizer.get(), {300, 428}}, {lumo.get(), {850, 460}}}));
  docking->keepingStacked(0, [&] {
    main->setShaded(false);
    main->applySize();
  });
  ASSERT_TRUE(at({{equalizer.get(), {300, 632}}, {lumo.get(), {850, 460}}}));
  docking->keepingDocked(0, 0.5, [&] {
    main->setDoubleSize(false);
    main->applySize();
  });
  ASSERT_TRUE(at({{main.get(), {300, 400}}, {equalizer.get(), {300, 516}}, {lumo.get(), {575, 430}}}));
}

class TwoMonitorX11Test : public WindowDockingX11Test {
 protected:
  TwoMonitorX11Test()
      : WindowDockingX11Test({.width = 2400, .height = 1000, .monitors = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}}}) {}
};

TEST_F(TwoMonitorX11Test, SnapsToEitherMonitorAndStartsWhereItWasLeft) {
  ONDREL_REQUIRE_X(x);
  std::string screens;
  for (QScreen* s : QGuiApplication::screens())
    screens += s->name().toStdString() + " " + std::to_string(s->geometry().x()) + "," +
               std::to_string(s->geometry().y()) + " " + std::to_string(s->geometry().width()) + "x" +
               std::to_string(s->geometry().height()) + "; ";
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << screens;

  // The adapter on both monitors, both ways (the primary screen is 1000 high).
  struct AdapterCase {
    QRect qt;
    Rect space;
  };
  for (const AdapterCase& c : {AdapterCase{{100, 200, 275, 116}, {100, 684, 275, 116}},
                               AdapterCase{{1700, 100, 275, 116}, {1700, 784, 275, 116}},
                               AdapterCase{{1600, 0, 800, 600}, {1600, 400, 800, 600}}}) {
    EXPECT_EQ(screenspace::fromQt(c.qt), c.space);
    EXPECT_EQ(screenspace::topLeftToQt(c.space), QPointF(c.qt.topLeft()));
    EXPECT_EQ(screenspace::fromQt(QPointF(c.qt.topLeft())), topLeft(c.space));
    EXPECT_EQ(screenspace::toQt(topLeft(c.space)), QPointF(c.qt.topLeft()));
  }

  std::set<const SkinWindow*> shown;
  SkinWindowSet set([&](const SkinWindow& w) { return shown.count(&w) > 0; });
  std::vector<std::unique_ptr<SkinWindow>> windows;
  const char* titles[] = {"main", "playlist", "equalizer", "lumo", "art", "lyrics", "library"};
  for (const char* title : titles) {
    windows.emplace_back(makeWindow(title, {275, std::string(title) == "playlist" ? 232.0 : 116.0}));
    set.add(*windows.back());
  }
  SkinWindow& main = *windows[0];
  SkinWindow& playlist = *windows[1];
  SkinWindow& equalizer = *windows[2];
  SkinWindow& lumo = *windows[3];
  auto docking = std::make_shared<WindowDocking>(set);
  set.setDocking(docking);
  for (auto& w : windows) w->setDocking(docking);

  // A window dragged near the second monitor's right and bottom edges snaps to them from inside.
  lumo.move(2000, 100);
  shown.insert(&lumo);
  lumo.show();
  ASSERT_TRUE(at({{&lumo, {2000, 100}}}));
  press({2100, 150});
  moveTo({2100 + 120, 150 + 380});  // right edge 5 short of 2400, bottom 4 short of 600
  ASSERT_TRUE(at({{&lumo, {2125, 484}}}));
  release();
  lumo.hide();
  shown.erase(&lumo);

  // Where the main window starts.
  const auto folder = x.folder() / "preferences";
  PreferencesStore preferences(folder / "preferences.json");
  WindowPlacement placement(set);
  const QPoint centred(663, 295);  // (1600 - 275) / 2; a third of 1000 - 116 above
  struct StartCase {
    const char* text;
    QPoint expected;
  };
  for (const StartCase& c : {StartCase{"{1700, 900}", {1700, 100}},  // on the second monitor
                             StartCase{"{1700, 200}", centred},      // right of the first, below the second
                             StartCase{"{100, 900}", {100, 100}},
                             StartCase{"{oops}", centred}}) {  // reads (0, 0), below the primary screen
    preferences.set("windowTopLeft", c.text);
    placement.placeWindow(preferences);
    main.show();
    ASSERT_TRUE(at({{&main, c.expected}})) << c.text;
  }

  // First launch: the default places in restore order give main, equalizer, playlist, and Lumora
  // to the right.
  for (const char* name : {"playlist", "equalizer", "lumo"}) placement.placeByDefault(name);
  for (auto* w : {&playlist, &equalizer, &lumo}) {
    shown.insert(w);
    w->show();
  }
  ASSERT_TRUE(at({{&equalizer, {663, 411}}, {&playlist, {663, 527}}, {&lumo, {938, 295}}}));
  // The equalizer's saved place is off every screen, the playlist's is valid and not below the
  // main window: only the equalizer moves.
  playlist.move(100, 600);
  equalizer.move(1200, 100);
  ASSERT_TRUE(at({{&playlist, {100, 600}}, {&equalizer, {1200, 100}}}));
  EXPECT_FALSE(placement.isOnScreen(screenspace::fromQt(QPointF(1700, 800))));
  placement.placeByDefault("equalizer");
  ASSERT_TRUE(at({{&equalizer, {663, 411}}, {&playlist, {100, 600}}}));

  // A dialog open beside the player, which followed it while nothing was chosen.
  QDialog dialog;
  dialog.setWindowTitle("dialog");
  dialog.setGeometry(300, 700, 200, 100);
  followOndrelsPlacement(dialog);
  dialog.show();
  const unsigned long dialogId = idOf(dialog);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(dialogId).viewable; }));
  EXPECT_FALSE(x.isAbove(dialogId));

  // The stacking choice reaches every native window, the hidden ones' too (a window that has none
  // yet takes it at its first show), and the open dialog; it shows or hides nothing.
  for (auto& w : windows) (void)idOf(*w);
  placement.setPlacement({.alwaysOnTop = true, .allDesktops = true});
  for (auto& w : windows) {
    const unsigned long id = idOf(*w);
    EXPECT_TRUE(x.waitFor([&] { return x.isAbove(id) && x.desktop(id) == 0xFFFFFFFFll; }))
        << w->windowTitle().toStdString();
  }
  EXPECT_TRUE(x.waitFor([&] { return x.isAbove(dialogId) && x.desktop(dialogId) == 0xFFFFFFFFll; }));
  for (std::size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(windows[i]->isVisible(), i < 4) << i;
  EXPECT_TRUE(dialog.isVisible());
  // Taken back, it leaves the dialog too, which stays open where it was.
  const testing::XWindowGeometry before = x.geometry(dialogId);
  placement.setPlacement({});
  EXPECT_TRUE(x.waitFor([&] { return !x.isAbove(dialogId) && x.desktop(dialogId) == 0; }));
  EXPECT_TRUE(x.waitFor([&] { return !x.isAbove(idOf(main)) && x.desktop(idOf(main)) == 0; }));
  const testing::XWindowGeometry after = x.geometry(dialogId);
  EXPECT_TRUE(after.viewable);
  EXPECT_EQ(QPoint(after.x, after.y), QPoint(before.x, before.y));
}

}  // namespace
}  // namespace ondrel
