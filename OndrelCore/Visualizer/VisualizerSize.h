// The two sizes of the main window's visualizer area, in pixels: the full window and the
// shaded (title-bar) window.
#pragma once

namespace ondrel {

enum class VisualizerSize { full, shade };

constexpr int width(VisualizerSize size) noexcept { return size == VisualizerSize::full ? 76 : 38; }
constexpr int height(VisualizerSize size) noexcept { return size == VisualizerSize::full ? 16 : 5; }

}  // namespace ondrel
