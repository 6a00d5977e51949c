// How the classic windows stick to each other and to the screen edges: where a dragged window
// comes to rest, which windows form one docked group, and how the windows of a stack move when
// one of them changes its height.
//
// Frames are window frames in screen points with y growing upwards (a frame's top edge is its
// maxY). Pure functions without state, called on the main thread; they allocate only for their
// results.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <vector>

#include "OndrelCore/Skin/Geometry.h"

namespace ondrel::Snapping {

// The snapping distance in points.
inline constexpr double distance = 10;

// The origin at which a window dragged to `frame` comes to rest. For each axis the first of
// `others` (in order) that offers a snap decides; an axis none decides may align with the edges
// of the screen the frame intersects (else the first screen), from the inside only.
Point snap(const Rect& frame, std::span<const Rect> others, std::span<const Rect> screens) noexcept;

// Whether two frames touch (within 1 point) along an edge that they share for some length.
bool areDocked(const Rect& a, const Rect& b) noexcept;

// The indexes of the windows docked to frames[index], directly or through others, the window
// itself included. An index outside the list gives just that index.
std::set<std::size_t> dockedGroup(std::size_t index, std::span<const Rect> frames);

// One vertical shift per frame when the bottom edge of frames[resizing] rises by `rise` (negative
// when it goes down): each window resting on others moves with the smallest of their moves; the
// resized window's own entry is 0. Frames are as they were before the change.
std::vector<double> stackShifts(std::size_t resizing, double rise, std::span<const Rect> frames);

}  // namespace ondrel::Snapping
