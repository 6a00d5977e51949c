/*
 * Places windows by comparing rectangles. In snap, x and y are settled separately, and other
 * windows take precedence over screen edges. dockedGroup spreads outwards through areDocked, while
 * stackShifts passes a height change down from each window to those hanging beneath it.
 */
#include "OndrelCore/Skin/Snapping.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace ondrel::Snapping {
namespace {

// The strict comparison rejects frames that meet only at a corner: spans 0 to 275 and 275 to 550
// share no length.
bool overlapHorizontally(const Rect& a, const Rect& b) noexcept {
  return std::min(a.maxX(), b.maxX()) > std::max(a.minX(), b.minX());
}

bool overlapVertically(const Rect& a, const Rect& b) noexcept {
  return std::min(a.maxY(), b.maxY()) > std::max(a.minY(), b.minY());
}

bool near(double a, double b) noexcept { return std::fabs(a - b) < distance; }

}  // namespace

Point snap(const Rect& frame, std::span<const Rect> others,
           std::span<const Rect> screens) noexcept {
  const double d = distance;
  std::optional<double> x;
  std::optional<double> y;

  for (const Rect& other : others) {
    if (x) break;
    if (!(frame.minY() <= other.maxY() + d && other.minY() <= frame.maxY() + d)) continue;
    // Edges that would touch are tried before edges that would line up, and the first match wins
    // even if a later one is closer. With a left edge at 280 and another window's right edge at
    // 275, x becomes 275.
    if (near(frame.minX(), other.maxX())) {
      x = other.maxX();
    } else if (near(frame.maxX(), other.minX())) {
      x = other.minX() - frame.width;
    } else if (near(frame.minX(), other.minX())) {
      x = other.minX();
    } else if (near(frame.maxX(), other.maxX())) {
      x = other.maxX() - frame.width;
    }
  }

  // Starts again from the first window and still tests the unsnapped frame, so x and y may come
  // from different windows.
  for (const Rect& other : others) {
    if (y) break;
    if (!(frame.minX() <= other.maxX() + d && other.minX() <= frame.maxX() + d)) continue;
    if (near(frame.minY(), other.maxY())) {
      y = other.maxY();
    } else if (near(frame.maxY(), other.minY())) {
      y = other.minY() - frame.height;
    } else if (near(frame.minY(), other.minY())) {
      y = other.minY();
    } else if (near(frame.maxY(), other.maxY())) {
      y = other.maxY() - frame.height;
    }
  }

  if (!screens.empty()) {
    auto hit = std::find_if(screens.begin(), screens.end(),
                            [&](const Rect& s) { return s.intersects(frame); });
    const Rect& screen = hit != screens.end() ? *hit : screens.front();
    if (!x) {
      if (near(frame.minX(), screen.minX())) {
        x = screen.minX();
      } else if (near(frame.maxX(), screen.maxX())) {
        x = screen.maxX() - frame.width;
      }
    }
    if (!y) {
      if (near(frame.minY(), screen.minY())) {
        y = screen.minY();
      } else if (near(frame.maxY(), screen.maxY())) {
        y = screen.maxY() - frame.height;
      }
    }
  }

  return {x.value_or(frame.minX()), y.value_or(frame.minY())};
}

bool areDocked(const Rect& a, const Rect& b) noexcept {
  // The tolerance of under 1 point lets fractional coordinates still count as touching.
  bool sideBySide = std::fabs(a.maxX() - b.minX()) < 1 || std::fabs(b.maxX() - a.minX()) < 1;
  bool stacked = std::fabs(a.maxY() - b.minY()) < 1 || std::fabs(b.maxY() - a.minY()) < 1;
  return (sideBySide && overlapVertically(a, b)) || (stacked && overlapHorizontally(a, b));
}

std::set<std::size_t> dockedGroup(std::size_t index, std::span<const Rect> frames) {
  std::set<std::size_t> group{index};
  // Must come before the search, which reads frames[w] unchecked.
  if (index >= frames.size()) return group;
  std::vector<std::size_t> stack{index};
  while (!stack.empty()) {
    std::size_t w = stack.back();
    stack.pop_back();
    for (std::size_t j = 0; j < frames.size(); ++j) {
      if (group.count(j) == 0 && areDocked(frames[w], frames[j])) {
        // Marking an index as it is pushed puts each window on the stack at most once, so the loop
        // ends even when windows touch in a ring.
        group.insert(j);
        stack.push_back(j);
      }
    }
  }
  return group;
}

std::vector<double> stackShifts(std::size_t resizing, double rise, std::span<const Rect> frames) {
  std::vector<double> shifts(frames.size(), 0.0);
  std::vector<std::size_t> order(frames.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Highest top edge first, so every window's supports (which stand higher) are computed first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return frames[a].maxY() > frames[b].maxY();
  });
  for (std::size_t i : order) {
    if (i == resizing) continue;
    std::optional<double> smallest;
    for (std::size_t j = 0; j < frames.size(); ++j) {
      if (j == i) continue;
      if (!(std::fabs(frames[j].minY() - frames[i].maxY()) < 1)) continue;
      if (!overlapHorizontally(frames[i], frames[j])) continue;
      // The resized window's own entry stays 0, so its move is taken from rise instead. A window
      // below it with no other support gets the full rise, say 102, and passes that on through
      // shifts. If it also hangs from an unmoved window, the smaller offer, 0, holds it in place;
      // with a rise of -102 it goes down.
      double offer = j == resizing ? rise : shifts[j];
      if (!smallest || offer < *smallest) smallest = offer;
    }
    shifts[i] = smallest.value_or(0.0);
  }
  return shifts;
}

}  // namespace ondrel::Snapping
