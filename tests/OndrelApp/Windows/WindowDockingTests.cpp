// The docking and placement rules through a window set of plain frames (player's screen space,
// y upwards): no X server, no Qt windows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {
namespace {

struct FakeWindow {
  Rect frame;
  bool visible = true;
  bool shown = true;
  StackPlacement placement;
};

class FakeWindows : public DockingWindows {
 public:
  std::vector<FakeWindow> windows;
  std::vector<Rect> screens;
  std::vector<std::size_t> raised;
  int redraws = 0;

  std::size_t count() const override { return windows.size(); }
  Rect frame(std::size_t i) const override { return windows.at(i).frame; }
  bool isVisible(std::size_t i) const override { return windows.at(i).visible; }
  bool isShown(std::size_t i) const override { return windows.at(i).shown; }
  void setTopLeft(std::size_t i, Point p) override {
    Rect& f = windows.at(i).frame;
    f.x = p.x;
    f.y = p.y - f.height;
  }
  void raiseAboveMain(std::size_t i) override { raised.push_back(i); }
  void raiseMain() override { raised.push_back(0); }
  void apply(std::size_t i, const StackPlacement& p) override { windows.at(i).placement = p; }
  void redrawMain() override { ++redraws; }
  std::vector<Rect> visibleScreenFrames() const override { return screens; }
  std::vector<Rect> screenFrames() const override { return screens; }
  std::optional<Rect> primaryVisibleFrame() const override {
    if (screens.empty()) return std::nullopt;
    return screens.front();
  }
  std::optional<std::size_t> indexOf(const SkinWindow&) const override { return std::nullopt; }

  Point corner(std::size_t i) const { return topLeft(windows.at(i).frame); }
};

// The classic stack: main (0), playlist (1) below the equalizer (2) below the main window.
FakeWindows classicStack() {
  FakeWindows w;
  w.windows = {{{100, 500, 275, 116}}, {{100, 152, 275, 232}}, {{100, 384, 275, 116}}};
  return w;
}

std::vector<std::size_t> attachedOf(const WindowDocking& docking, const FakeWindows& w) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < w.count(); ++i) {
    if (docking.isAttached(i)) out.push_back(i);
  }
  return out;
}

using Indexes = std::vector<std::size_t>;

TEST(WindowDocking, DockedFramesTouchWithinOnePointAlongASharedEdge) {
  struct Case {
    const char* name;
    Rect other;
    bool docked;
  };
  const Rect main{0, 0, 100, 50};
  const Case cases[] = {
      {"0.5 right", {100.5, 10, 50, 20}, true},
      {"1 right", {101, 10, 50, 20}, false},
      {"0.5 below", {20, -30.5, 50, 30}, true},
      {"1 below", {20, -31, 50, 30}, false},
      {"flush above", {0, 50, 100, 10}, true},
      {"corner only", {100, 50, 20, 20}, false},
  };
  for (const Case& c : cases) {
    FakeWindows w;
    w.windows = {{main}, {c.other}};
    WindowDocking docking(w);
    EXPECT_EQ(docking.dockedWindows(0), c.docked ? Indexes{1} : Indexes{}) << c.name;
  }
}

TEST(WindowDocking, DockedWindowsFollowChainsInOrderAndLeaveOutHiddenOnes) {
  FakeWindows w = classicStack();
  w.windows.push_back({{375, 500, 275, 116}});  // 3: right of the main window
  w.windows.push_back({{400, 450, 50, 50}});    // 4: hangs off window 3 only
  WindowDocking docking(w);
  EXPECT_EQ(docking.dockedWindows(0), (Indexes{1, 2, 3, 4}));
  EXPECT_EQ(docking.dockedWindows(1), (Indexes{0, 2, 3, 4}));
  EXPECT_EQ(docking.dockedWindows(9), Indexes{});  // not registered

  w.windows[2].shown = false;  // the equalizer is hidden: the playlist no longer touches the group
  w.windows[3].shown = false;
  EXPECT_EQ(docking.dockedWindows(0), Indexes{});
  EXPECT_EQ(docking.dockedWindows(2), Indexes{});  // a hidden window has none
}

TEST(WindowDocking, RegroupAttachesTheVisibleDockedWindowsOfTheVisibleMainWindow) {
  FakeWindows w = classicStack();
  w.windows.push_back({{375, 500, 275, 116}, /*visible=*/false});  // docked, shown, not on screen
  w.windows.push_back({{900, 900, 50, 50}});                       // apart
  WindowDocking docking(w);
  docking.regroup();
  EXPECT_EQ(attachedOf(docking, w), (Indexes{1, 2}));

  // The equalizer leaves: the playlist, touching only it, goes too.
  w.windows[2].frame.x = 700;
  w.windows[0].visible = false;
  docking.regroup();  // the main window is hidden: nothing changes
  EXPECT_EQ(attachedOf(docking, w), (Indexes{1, 2}));
  w.windows[0].visible = true;
  docking.regroup();
  EXPECT_EQ(attachedOf(docking, w), Indexes{});
}

TEST(WindowDocking, DragsMoveTheMainWindowsGroupOrOneSideWindowAndSnap) {
  FakeWindows w = classicStack();
  w.windows.push_back({{1000, 700, 100, 100}});  // 3: apart
  w.screens = {{0, 0, 1600, 1000}};
  WindowDocking docking(w);
  docking.drag({5, 5});  // no session: nothing
  EXPECT_EQ(w.corner(0), (Point{100, 616}));

  docking.beginDrag(0, {150, 600});
  docking.drag({180, 550});  // +30, -50: nothing within 10 points
  EXPECT_EQ(w.corner(0), (Point{130, 566}));
  EXPECT_EQ(w.corner(2), (Point{130, 450}));
  EXPECT_EQ(w.corner(1), (Point{130, 334}));  // moves though it does not touch the main window
  docking.drag({57, 600});  // main would land at x = 7: the screen's left edge takes it
  EXPECT_EQ(w.corner(0), (Point{0, 616}));
  EXPECT_EQ(w.corner(1), (Point{0, 384}));
  docking.endDrag();

  // A side window moves alone and leaves the group; 9 points off window 3's left edge it snaps
  // flush, at 10 it stays where it was dropped.
  docking.regroup();
  docking.beginDrag(2, {10, 300});
  docking.drag({10 + 1000 - 9 - 275 - 0, 300 + 316});  // right edge 9 left of window 3, tops level
  EXPECT_EQ(w.windows[2].frame.maxX(), 1000);
  EXPECT_EQ(w.corner(0), (Point{0, 616}));
  EXPECT_EQ(w.corner(1), (Point{0, 384}));
  docking.drag({10 + 1000 - 10 - 275, 300 + 316 - 30});
  EXPECT_EQ(w.windows[2].frame.maxX(), 990);
  docking.endDrag();
  EXPECT_EQ(attachedOf(docking, w), Indexes{});
}

TEST(WindowDocking, TheFirstWindowInOrderDecidesAnAxisAndNoScreensMeansWindowsOnly) {
  // Window 1's right edge is at 200 and window 2's at 204: a frame dropped with its left edge at
  // 203 snaps to window 1, the first that offers a snap, though window 2 is nearer.
  FakeWindows w;
  w.windows = {{{500, 500, 50, 50}}, {{100, 0, 100, 300}}, {{104, 230, 100, 300}}, {{0, 0, 0, 0}}};
  w.windows[3].shown = false;
  WindowDocking docking(w);
  docking.beginDrag(0, {0, 0});
  docking.drag({203 - 500, 200 - 500});
  EXPECT_EQ(w.windows[0].frame.x, 200);
  EXPECT_EQ(w.windows[0].frame.y, 200);  // no screens: y stays free

  // A hidden window is not snapped to: window 3 now sits where the drop would snap to it.
  w.windows[3].frame = {300, 200, 10, 300};
  w.windows[1].shown = w.windows[2].shown = false;
  docking.beginDrag(0, {0, 0});
  docking.drag({46, 0});  // right edge at 296, 4 short of the hidden window
  EXPECT_EQ(w.windows[0].frame.x, 246);
}

// Stands in for a window's own resize (which keeps its top-left corner).
void resize(FakeWindows& w, std::size_t i, Size size) {
  const Point corner = w.corner(i);
  w.windows[i].frame.width = size.width;
  w.windows[i].frame.height = size.height;
  w.setTopLeft(i, corner);
}

TEST(WindowDocking, ShadingLiftsTheWindowsHangingBelowAndUnshadingLowersThem) {
  FakeWindows w = classicStack();
  w.windows.push_back({{400, 500, 100, 100}});   // 3: still, right of the stack
  w.windows.push_back({{350, 450, 100, 50}});    // 4: hangs from the main window and window 3
  WindowDocking docking(w);
  docking.keepingStacked(0, [&] { resize(w, 0, {275, 14}); });
  EXPECT_EQ(w.corner(0), (Point{100, 616}));
  EXPECT_EQ(w.corner(2), (Point{100, 616 - 14}));  // up by 102
  EXPECT_EQ(w.corner(1), (Point{100, 616 - 14 - 116}));
  EXPECT_EQ(w.corner(4), (Point{350, 500}));  // held by window 3
  EXPECT_EQ(w.corner(3), (Point{400, 600}));

  docking.keepingStacked(0, [&] { resize(w, 0, {275, 116}); });
  EXPECT_EQ(w.corner(2), (Point{100, 500}));
  EXPECT_EQ(w.corner(1), (Point{100, 384}));
}

TEST(WindowDocking, DoublingKeepsARightDockedWindowAtTwiceItsOffset) {
  FakeWindows w;
  w.windows = {{{100, 500, 275, 116}}, {{375, 416, 275, 150}}};  // top-left offset (275, -50)
  WindowDocking docking(w);
  docking.keepingDocked(0, 2, [&] { resize(w, 0, {550, 232}); });
  EXPECT_EQ(w.corner(1), (Point{100 + 550, 616 - 100}));
  docking.keepingDocked(0, 0.5, [&] { resize(w, 0, {275, 116}); });
  EXPECT_EQ(w.corner(1), (Point{375, 566}));
}

TEST(WindowPlacement, IsOnScreenProbesEightPointsInAndDown) {
  FakeWindows w;
  WindowPlacement placement(w);
  EXPECT_FALSE(placement.isOnScreen({100, 100}));  // no screens
  w.screens = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}};
  struct Case {
    Point topLeft;
    bool on;
  };
  const Case cases[] = {
      {{-8, 8}, true},        // probe at the origin
      {{-9, 8}, false},       // probe left of every screen
      {{1592, 500}, true},    // probe on the first screen's right edge: on the second
      {{2392, 500}, false},   // probe on the second screen's right edge
      {{1700, 608}, false},   // probe on the second screen's top edge
      {{1700, 607}, true},
      {{100, 1008}, false},   // probe on the first screen's top edge
      {{1700, 900}, false},   // right of the first, above the second: no screen
      {{0, 0}, false},        // probe below the primary screen
  };
  for (const Case& c : cases) EXPECT_EQ(placement.isOnScreen(c.topLeft), c.on) << c.topLeft.x << ", " << c.topLeft.y;
}

TEST(WindowPlacement, TheEqualizerGoesBelowTheMainWindowAndPushesADockedPlaylist) {
  struct Case {
    double playlistTop;
    double playlistX;
    Point expected;
  };
  // Main window: x 100..375, bottom at 500. Equalizer after: top 500, bottom 384.
  const Case cases[] = {
      {500, 100, {100, 384}},
      {500.5, 300, {300, 384}},  // within 1 point and overlapping: pushed at its own x
      {501, 100, {100, 501}},    // 1 point away: left alone
      {500, 375, {375, 500}},    // beside, no horizontal overlap: left alone
  };
  for (const Case& c : cases) {
    FakeWindows w;
    w.windows = {{{100, 500, 275, 116}}, {{c.playlistX, c.playlistTop - 232, 275, 232}}, {{900, 900, 275, 116}}};
    WindowPlacement placement(w);
    placement.insertEqualizerBelowMain();
    EXPECT_EQ(w.corner(2), (Point{100, 500}));
    EXPECT_EQ(w.corner(1), c.expected) << c.playlistTop << ", " << c.playlistX;
  }
}

TEST(WindowPlacement, StartPlacesAndTheStackingChoice) {
  const auto folder = std::filesystem::temp_directory_path() / ("ondrel-placement-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  PreferencesStore preferences(folder / "preferences.json");
  FakeWindows w;
  w.screens = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}};
  for (int i = 0; i < 7; ++i) w.windows.push_back({{0, 0, 275, 116}, i < 3});
  w.windows[1].frame.height = 232;
  WindowPlacement placement(w);

  struct Case {
    const char* text;  // nullptr: nothing saved
    Point expected;
  };
  const Point centred{662.5, 1000 - (1000 - 116) / 3.0};
  const Case cases[] = {
      {nullptr, centred},
      {"{1700, 500}", {1700, 500}},  // on the second monitor
      {"{1700, 900}", centred},      // where no monitor is
      {"{40, x}", centred},          // reads (0, 0): below the primary screen
      {"{40, 300}", {40, 300}},
  };
  for (const Case& c : cases) {
    if (c.text) preferences.set("windowTopLeft", c.text);
    placement.placeWindow(preferences);
    EXPECT_EQ(w.corner(0), c.expected) << (c.text ? c.text : "none");
  }

  // First launch, restore order: playlist, equalizer, lumo.
  for (const char* name : {"playlist", "equalizer", "lumo", "art"}) placement.placeByDefault(name);
  EXPECT_EQ(w.corner(2), (Point{40, 184}));
  EXPECT_EQ(w.corner(1), (Point{40, 68}));
  EXPECT_EQ(w.corner(3), (Point{315, 300}));
  EXPECT_EQ(w.corner(4), (Point{590, 300}));  // right of the Lumora window, which is right of the main window

  // The stacking choice reaches every window, hidden ones too, and redraws the main view.
  placement.setPlacement({true, false, true});
  for (const FakeWindow& window : w.windows) EXPECT_EQ(window.placement, (StackPlacement{true, false, true}));
  EXPECT_EQ(w.redraws, 1);
  EXPECT_EQ(placement.placement(), (StackPlacement{true, false, true}));
  std::filesystem::remove_all(folder);
}

// The album art goes right of the Lumora window only when that is shown and stands right of the
// main window; the lyrics right of the rightmost shown one. Top edges level with the main window.
TEST(WindowPlacement, AlbumArtAndLyricsGoRightOfTheShownWindows) {
  struct Case {
    const char* name;
    bool lumoShown, artShown;
    double lumoX;  // the Lumora window's left edge (the main window spans 100 ... 375)
    double artX, lyricsX;
  };
  const Case cases[] = {
      {"nothing shown", false, false, 375, 375, 375},
      {"lumo shown at the right edge", true, false, 375, 750, 750},
      {"lumo within one point", true, false, 374, 749, 749},
      {"lumo further left", true, false, 373.5, 375, 748.5},
      {"lumo hidden", false, true, 375, 375, 650},
      {"both shown", true, true, 375, 750, 1025},
  };
  for (const Case& c : cases) {
    FakeWindows w;
    w.screens = {{0, 0, 3000, 1000}};
    w.windows = {{{100, 500, 275, 116}},           // main
                 {{0, 0, 275, 232}, true, false},  // playlist, equalizer: not shown
                 {{0, 0, 275, 116}, true, false},
                 {{c.lumoX, 326, 375, 290}, true, c.lumoShown},
                 {{0, 0, 275, 290}, true, c.artShown},
                 {{0, 0, 325, 464}, true, false}};
    WindowPlacement placement(w);
    placement.placeByDefault("art");
    placement.placeByDefault("lyrics");
    EXPECT_EQ(w.corner(4), (Point{c.artX, 616})) << c.name;
    EXPECT_EQ(w.corner(5), (Point{c.lyricsX, 616})) << c.name;
  }
}

// The library goes right of the rightmost of the main and the shown Lumora, art and lyrics
// windows, top-aligned, when the screen's visible frame holds it there; otherwise at the main
// window's left edge below the lowest shown window, raised to keep its bottom on screen.
TEST(WindowPlacement, TheLibraryGoesRightOfTheStackOrBelowIt) {
  struct Case {
    const char* name;
    double screenWidth;
    bool lumoShown, artShown, lyricsShown, playlistShown;
    double screenBottom;
    Point expected;
  };
  // Main 100 ... 375 wide, top 816, bottom 700; Lumora 375 ... 750 (bottom 526), art 750 ... 1025
  // (bottom 526), lyrics 1025 ... 1350 (bottom 352), playlist bottom 468; library 475 x 406.
  const Case cases[] = {
      {"nothing shown, room", 3000, false, false, false, false, 0, {375, 816}},
      {"right of the shown lyrics", 3000, true, true, true, false, 0, {1350, 816}},
      {"hidden ones do not count", 3000, false, true, false, false, 0, {1025, 816}},
      {"exactly fits", 1225, true, false, false, false, 0, {750, 816}},
      {"no room: below the lowest shown", 1224, true, false, false, false, 0, {100, 526}},
      {"no room, nothing shown: below the main window", 600, false, false, false, false, 0, {100, 700}},
      {"below the shown playlist", 600, false, false, false, true, 0, {100, 468}},
      {"raised to keep the bottom on screen", 600, false, false, true, false, 0, {100, 406}},
      {"raised above the visible frame's bottom", 600, false, false, true, false, 100, {100, 506}},
  };
  for (const Case& c : cases) {
    FakeWindows w;
    w.screens = {{0, c.screenBottom, c.screenWidth, 1000 - c.screenBottom}};
    w.windows = {{{100, 700, 275, 116}},                          // main
                 {{100, 468, 275, 232}, true, c.playlistShown},  // playlist
                 {{0, 0, 275, 116}, true, false},                // equalizer
                 {{375, 526, 375, 290}, true, c.lumoShown},      // lumo
                 {{750, 526, 275, 290}, true, c.artShown},       // art
                 {{1025, 352, 325, 464}, true, c.lyricsShown},   // lyrics
                 {{0, 0, 475, 406}, true, false}};               // library
    WindowPlacement placement(w);
    placement.placeByDefault("library");
    EXPECT_EQ(w.corner(6), c.expected) << c.name;
  }
}

TEST(WindowDocking, AttachedWindowsFollowTheMainWindowsOtherMovesAndRiseWithIt) {
  FakeWindows w = classicStack();
  w.windows.push_back({{800, 800, 50, 50}});
  WindowDocking docking(w);
  docking.regroup();
  w.raised.clear();
  w.setTopLeft(0, {300, 700});  // moved by the window manager
  docking.mainWindowMoved();
  EXPECT_EQ(w.corner(2), (Point{300, 584}));
  EXPECT_EQ(w.corner(1), (Point{300, 468}));
  EXPECT_EQ(w.corner(3), (Point{800, 850}));
  docking.mainWindowMoved();  // a repeated report moves nothing more
  EXPECT_EQ(w.corner(2), (Point{300, 584}));
  docking.mainWindowActivated();
  EXPECT_EQ(w.raised, (Indexes{0, 1, 2}));
}

}  // namespace
}  // namespace ondrel
