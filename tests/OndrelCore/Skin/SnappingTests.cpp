#include "OndrelCore/Skin/Snapping.h"

#include <gtest/gtest.h>

#include "OndrelCore/Skin/GeometryPrinting.h"

#include <vector>

namespace ondrel {
namespace {

using Frames = std::vector<Rect>;

Point snap(const Rect& frame, const Frames& others, const Frames& screens = {}) {
  return Snapping::snap(frame, others, screens);
}

TEST(SnappingTest, SnapsSideBySideWithinTheDistanceOnly) {
  const Frames other{{0, 0, 100, 100}};
  EXPECT_EQ(snap({109, 20, 50, 30}, other), (Point{100, 20}));   // left edge to right edge
  EXPECT_EQ(snap({91, 20, 50, 30}, other), (Point{100, 20}));
  EXPECT_EQ(snap({110, 20, 50, 30}, other), (Point{110, 20}));   // exactly 10: no snap
  EXPECT_EQ(snap({-55, 20, 50, 30}, other), (Point{-50, 20}));   // right edge to left edge
  EXPECT_EQ(snap({4, 148, 50, 30}, {{0, 0, 100, 140}}), (Point{0, 140}));  // left edges, on top
  EXPECT_EQ(snap({46, -35, 50, 30}, other), (Point{50, -30}));   // right edges, below
  EXPECT_EQ(snap({20, 105, 50, 30}, other), (Point{20, 100}));   // bottom edge to top edge
  EXPECT_EQ(snap({20, -38, 50, 30}, other), (Point{20, -30}));   // top edge to bottom edge
}

TEST(SnappingTest, NearnessAcrossTheOtherAxisIsInclusive) {
  const Frames other{{0, 0, 100, 100}};
  // Ten points above the other's top still counts as near; ten and a half does not.
  EXPECT_EQ(snap({105, 110, 50, 30}, other).x, 100);
  EXPECT_EQ(snap({105, 110.5, 50, 30}, other).x, 105);
  EXPECT_EQ(snap({105, -40, 50, 30}, other).x, 100);
  EXPECT_EQ(snap({105, -40.5, 50, 30}, other).x, 105);
}

TEST(SnappingTest, TheFirstListedWindowDecidesEachAxis) {
  const Rect a{0, 0, 100, 100};
  const Rect b{0, 0, 105, 100};
  EXPECT_EQ(snap({108, 20, 50, 30}, {a, b}).x, 100);  // b is closer but comes later
  EXPECT_EQ(snap({108, 20, 50, 30}, {b, a}).x, 105);
  // The axes are decided independently: x by the first window, y by the second.
  const Rect left{0, 0, 100, 100};
  const Rect above{150, 118, 100, 100};
  EXPECT_EQ(snap({105, 80, 50, 30}, {left, above}), (Point{100, 88}));
  // A window that is not near on the other axis offers nothing, and the next one may decide.
  const Rect far{0, 500, 100, 100};
  EXPECT_EQ(snap({105, 20, 50, 30}, {far, a}).x, 100);
}

TEST(SnappingTest, ScreensSnapFromTheInsideOnly) {
  const Frames screen{{0, 0, 1000, 800}};
  EXPECT_EQ(snap({5, 300, 50, 30}, {}, screen), (Point{0, 300}));
  EXPECT_EQ(snap({-5, 300, 50, 30}, {}, screen), (Point{0, 300}));
  EXPECT_EQ(snap({945, 300, 50, 30}, {}, screen), (Point{950, 300}));
  EXPECT_EQ(snap({955, 300, 50, 30}, {}, screen), (Point{950, 300}));
  EXPECT_EQ(snap({300, 775, 50, 30}, {}, screen), (Point{300, 770}));
  EXPECT_EQ(snap({300, -9, 50, 30}, {}, screen), (Point{300, 0}));
  // The right edge near the screen's left edge: outer edges never snap to the screen's.
  EXPECT_EQ(snap({-45, 300, 50, 30}, {}, screen), (Point{-45, 300}));
  // An axis decided by a window is not overridden by the screen.
  EXPECT_EQ(snap({5, 300, 50, 30}, {{-92, 300, 100, 30}}, screen).x, 8);
}

TEST(SnappingTest, TheScreenIsTheFirstOneTheFrameIntersectsElseTheFirst) {
  const Rect s1{0, 0, 1000, 800};
  const Rect s2{1000, 100, 1000, 800};
  EXPECT_EQ(snap({1003, 300, 50, 30}, {}, {s1, s2}).x, 1000);
  EXPECT_EQ(snap({3000, 105, 50, 30}, {}, {s1, s2}), (Point{3000, 105}));  // s1: nothing near
  EXPECT_EQ(snap({3000, 105, 50, 30}, {}, {s2, s1}), (Point{3000, 100}));  // s2: its bottom
}

TEST(SnappingTest, NothingToSnapToKeepsTheOrigin) {
  EXPECT_EQ(snap({12.5, 34.5, 50, 30}, {}, {}), (Point{12.5, 34.5}));
}

TEST(SnappingTest, DockedFramesTouchAlongAnEdge) {
  const Rect a{0, 0, 100, 100};
  EXPECT_FALSE(Snapping::areDocked(a, {100, 100, 50, 50}));  // corner only
  EXPECT_FALSE(Snapping::areDocked(a, {-50, -50, 50, 50}));
  EXPECT_TRUE(Snapping::areDocked(a, {100, 99, 50, 50}));    // one point of overlap
  EXPECT_TRUE(Snapping::areDocked(a, {100.5, 0, 50, 50}));   // within a point
  EXPECT_TRUE(Snapping::areDocked(a, {-50.9, 0, 50, 50}));
  EXPECT_FALSE(Snapping::areDocked(a, {101, 0, 50, 50}));
  EXPECT_TRUE(Snapping::areDocked(a, {0, 100, 100, 14}));    // stacked
  EXPECT_TRUE(Snapping::areDocked(a, {50, -116, 275, 116}));
  EXPECT_FALSE(Snapping::areDocked(a, {0, 101, 100, 14}));
  EXPECT_FALSE(Snapping::areDocked(a, {20, 20, 30, 30}));    // inside, not touching
}

TEST(SnappingTest, DockedGroupsFollowChains) {
  const Frames frames{{0, 0, 275, 116}, {0, -116, 275, 116}, {1000, 1000, 275, 116},
                      {0, -232, 275, 116}};
  EXPECT_EQ(Snapping::dockedGroup(0, frames), (std::set<std::size_t>{0, 1, 3}));
  EXPECT_EQ(Snapping::dockedGroup(3, frames), (std::set<std::size_t>{0, 1, 3}));
  EXPECT_EQ(Snapping::dockedGroup(2, frames), (std::set<std::size_t>{2}));
  EXPECT_EQ(Snapping::dockedGroup(7, frames), (std::set<std::size_t>{7}));
}

TEST(SnappingTest, StackShiftsWhenShadingAndUnshading) {
  const Rect mainWindow{0, 500, 275, 116};
  const Rect equalizer{0, 384, 275, 116};
  const Rect playlist{0, 268, 275, 116};
  EXPECT_EQ(Snapping::stackShifts(0, 102, Frames{mainWindow, equalizer, playlist}),
            (std::vector<double>{0, 102, 102}));
  // Listed in another order the result is the same per window.
  EXPECT_EQ(Snapping::stackShifts(2, 102, Frames{playlist, equalizer, mainWindow}),
            (std::vector<double>{102, 102, 0}));
  EXPECT_EQ(Snapping::stackShifts(0, -102, Frames{mainWindow, equalizer, playlist}),
            (std::vector<double>{0, -102, -102}));
  // A window beside the stack and not under the main window does not move.
  const Rect beside{400, 384, 275, 116};
  EXPECT_EQ(Snapping::stackShifts(0, 102, Frames{mainWindow, equalizer, beside}),
            (std::vector<double>{0, 102, 0}));
}

TEST(SnappingTest, TheSmallestOfferWins) {
  const Rect mainWindow{0, 500, 275, 116};
  const Rect equalizer{0, 384, 275, 116};
  const Rect general{275, 384, 275, 116};  // beside the equalizer, not under the main window
  const Rect playlist{0, 268, 550, 116};   // under both
  const Frames frames{mainWindow, equalizer, general, playlist};
  EXPECT_EQ(Snapping::stackShifts(0, 102, frames), (std::vector<double>{0, 102, 0, 0}));
  EXPECT_EQ(Snapping::stackShifts(0, -102, frames), (std::vector<double>{0, -102, 0, -102}));
}

}  // namespace
}  // namespace ondrel
