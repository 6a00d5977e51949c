// The records of a Lumora preset: the parameters a preset starts every frame from, the inputs its
// callbacks read, the main wave, custom waves, shapes, borders and the composite settings, and the
// preset itself (a name, its parameters and two callbacks).
//
// Plain values, copied on assignment, usable from any thread; nothing here blocks or throws but
// std::bad_alloc. Every number is a 32-bit float unless its type says otherwise. Colours are red,
// green, blue and alpha in 0...1. Frame positions run 0...1 with x to the right and y downwards.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrel {

// π and π/4 as the angle constants of every Lumora drawing: one float step below the nearest
// float values, so that the pictures of every build agree.
inline constexpr float lumoPi = std::bit_cast<float>(std::uint32_t{0x40490FDA});
inline constexpr float lumoQuarterPi = std::bit_cast<float>(std::uint32_t{0x3F490FDA});

struct LumoColor {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
  friend bool operator==(const LumoColor&, const LumoColor&) = default;
};

// Two floats: a position, a texture coordinate or the aspect pair.
struct LumoPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const LumoPoint&, const LumoPoint&) = default;
};

// A colour from hue (any value; it wraps into one turn), saturation and value.
LumoColor lumoHSV(float h, float s, float v, float alpha) noexcept;

// The warp motion of one mesh vertex.
struct LumoMotion {
  float zoom = 1;     // per frame about the middle (above 1 the picture grows)
  float zoomExp = 1;  // varies the zoom with the distance from the centre
  float rot = 0;      // radians per frame about (cx, cy)
  float warp = 0;     // strength of the built-in animated warp
  float cx = 0.5f;
  float cy = 0.5f;
  float dx = 0;  // translation per frame, subtracted from the sampling position
  float dy = 0;
  float sx = 1;  // stretch about (cx, cy)
  float sy = 1;
  friend bool operator==(const LumoMotion&, const LumoMotion&) = default;
};

// What a per-vertex callback learns about its vertex.
struct LumoVertex {
  float x = 0;    // frame coordinates
  float y = 0;
  float rad = 0;  // distance from the centre, aspect-corrected
  float ang = 0;  // angle about the centre in radians, 0 at the exact centre
};

// What the callbacks read each frame.
struct LumoInputs {
  float time = 0;             // engine seconds, modulo one day
  std::int64_t frame = 0;     // rendered frames, 1 on the first
  float fps = 60;
  float presetTime = 0;       // seconds since the preset started
  float bass = 0, mid = 0, treb = 0;           // immediate band levels
  float bassAtt = 0, midAtt = 0, trebAtt = 0;  // attenuated band levels
  LumoPoint aspect{1, 1};     // LumoMesh::aspect of the drawable
};

// The main wave of the current samples.
struct LumoWave {
  enum class Mode : std::int64_t { circle = 0, scatter = 1, line = 2, doubleLine = 3, spiral = 4, burst = 5 };
  static constexpr std::array<Mode, 6> allCases = {Mode::circle, Mode::scatter, Mode::line,
                                                   Mode::doubleLine, Mode::spiral, Mode::burst};
  // None for raw values outside 0...5.
  static std::optional<Mode> modeFromRawValue(std::int64_t rawValue) noexcept;
  static constexpr std::int64_t rawValue(Mode mode) noexcept { return static_cast<std::int64_t>(mode); }

  bool enabled = true;
  Mode mode = Mode::circle;
  LumoColor color{1, 1, 1, 0.8f};  // alpha 0 or below draws nothing
  float x = 0.5f;
  float y = 0.5f;
  float scale = 1;
  float mystery = 0;  // widens the circle; turns and spreads the line modes
  float smoothing = 0.6f;
  bool thick = false;
  bool dots = false;
  bool additive = false;
  bool brighten = true;  // the largest of red, green and blue becomes 1
};

// One point of a custom wave, prepared before the wave's point callback runs.
struct LumoWavePoint {
  float sample = 0;  // i / (n - 1)
  float value1 = 0;  // two readings 32 entries apart, scaled
  float value2 = 0;
  float x = 0;
  float y = 0;
  LumoColor color;
};

// An extra wave shaped point by point by its callback.
struct LumoCustomWave {
  using PointCallback = std::function<void(LumoWavePoint&, const LumoInputs&)>;

  explicit LumoCustomWave(PointCallback pointCallback) : point(std::move(pointCallback)) {}

  std::int64_t count = 256;  // points, used clamped to 2...512
  bool spectrum = false;     // read the spectrum instead of the samples
  LumoColor color{1, 1, 1, 1};
  float scaling = 1;
  float smoothing = 0.5f;  // of the samples; the spectrum is read as it is
  bool thick = false;
  bool dots = false;
  bool additive = false;
  PointCallback point;  // called once per point, in order; empty calls nothing
};

// A filled regular polygon.
struct LumoShape {
  std::int64_t sides = 4;
  float x = 0.5f;
  float y = 0.5f;
  float radius = 0.1f;
  float angle = 0;
  LumoColor inner{1, 1, 1, 1};   // at the centre
  LumoColor outer{1, 1, 1, 0};   // at the rim
  LumoColor border{1, 1, 1, 0};  // the outline; alpha 0 draws none
  bool additive = false;
  bool textured = false;  // the fill is multiplied by the previous frame's picture
  float texZoom = 1;
  float texAngle = 0;
};

struct LumoBorder {
  float size = 0;  // 0 draws nothing
  LumoColor color{0, 0, 0, 0};
};

// The final composite pass, applied in the order of the fields.
struct LumoComposite {
  float gamma = 1;
  float echoAlpha = 0;
  float echoZoom = 1;
  std::int64_t echoOrient = 0;  // bit 0 mirrors the echo horizontally, bit 1 vertically
  float brighten = 0;
  float darken = 0;
  float solarize = 0;
  float invert = 0;

  // The composite at fraction t of the way from this one to `other`. Two visible echoes that face
  // different ways fade out and back in rather than flip.
  LumoComposite mixed(const LumoComposite& other, float t) const noexcept;
  friend bool operator==(const LumoComposite&, const LumoComposite&) = default;
};

struct LumoParams {
  LumoMotion motion;
  float warpSpeed = 1;
  float warpScale = 1;
  float decay = 0.98f;
  bool wrap = true;
  bool darkenCenter = false;  // a faint dark disc at the centre after the main wave
  LumoWave wave;
  std::vector<LumoCustomWave> waves;
  std::vector<LumoShape> shapes;
  LumoBorder outerBorder;
  LumoBorder innerBorder;
  LumoComposite composite;
  std::array<float, 8> q{};  // free values from the per-frame to the per-vertex callback

  // The disc that darkenCenter draws.
  static LumoShape centreDisc() noexcept;
};

// A preset: a name, the parameters every frame starts from and two callbacks. The callbacks keep
// no state, so they may be called from any thread.
class LumoPreset {
 public:
  using Setup = std::function<void(LumoParams&)>;
  using FrameCallback = std::function<void(LumoParams&, const LumoInputs&)>;
  using VertexCallback =
      std::function<void(LumoMotion&, const LumoVertex&, const LumoParams&, const LumoInputs&)>;

  // Starts from the default parameters and lets `setup` change them once; `setup` is not kept.
  LumoPreset(std::string name, const Setup& setup, FrameCallback frameCallback,
             VertexCallback vertexCallback = {});

  const std::string& name() const noexcept { return name_; }

  LumoParams params;
  FrameCallback frame;    // empty changes nothing
  VertexCallback vertex;  // empty means none

 private:
  std::string name_;
};

// One vertex of an overlay triangle, laid out as the renderer's vertex buffer.
struct LumoOverlayVertex {
  LumoColor color;
  LumoPoint position;  // clip space
  LumoPoint uv;        // into the previous frame's picture, v downwards; for textured triangles
  std::array<float, 4> flags{};  // flags[0] is 1 for a textured triangle
};
static_assert(sizeof(LumoOverlayVertex) == 48 && std::is_standard_layout_v<LumoOverlayVertex> &&
              offsetof(LumoOverlayVertex, color) == 0 && offsetof(LumoOverlayVertex, position) == 16 &&
              offsetof(LumoOverlayVertex, uv) == 24 && offsetof(LumoOverlayVertex, flags) == 32);

// What the engine hands the renderer for one frame.
struct LumoFrame {
  std::vector<LumoPoint> samples;  // one per mesh vertex: where the warp pass samples
  float decay = 0.98f;
  bool wrap = true;
  std::vector<LumoOverlayVertex> alphaTriangles;
  std::vector<LumoOverlayVertex> additiveTriangles;
  LumoComposite composite;
};

}  // namespace ondrel
