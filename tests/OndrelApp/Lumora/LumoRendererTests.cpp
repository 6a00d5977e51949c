// The OpenGL renderer on a real 3.3 core context (Mesa's llvmpipe under Xvfb), each pass against a
// CPU reference: the warp at pixel centres with bilinear sampling, decay, the 1/1024 step, clamping
// and half-float rounding; the overlays' blending; the composite's formula in its order; the
// engine's blend patterns as the warp draws them.
#include <QOpenGLFramebufferObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Lumora/LumoRenderer.h"
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"
#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"
#include "Platform/Foundation/Log.h"
#include "support/XSession.h"

namespace ondrel {
namespace {

// Checks rendered pictures against predictions worked out on the CPU. Pictures travel as rows of
// four floats per pixel, top row first: resetTo loads one, draw renders a frame built by
// frameSampling or by an engine, and texture 0 is read back for worst to compare with what sample
// and warped predict. The 8-bit output that follows the warp and the overlays is read separately
// through composite. The sections of the large test share one renderer and its textures, so each
// section that draws loads its own picture first.
constexpr int W = 96;
constexpr int H = 54;

struct RGB {
  float r = 0, g = 0, b = 0;
};

// A picture whose every pixel tells where it is, different along each axis and each diagonal.
// Values k/256 and k/128 are exact in half floats.
std::vector<float> codedPicture(int width, int height) {
  // At 96 x 54 the largest values are 95/128 red, 53/64 green and 96/128 blue. All stay below 1,
  // so the warp's upper clamp never alters this picture and a difference points to a wrong
  // position or a wrong formula.
  std::vector<float> p;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.insert(p.end(), {static_cast<float>(x) / 128.0f, static_cast<float>(y) / 64.0f,
                         static_cast<float>((x + 2 * y) % 97) / 128.0f, 1.0f});
    }
  }
  return p;
}

// A value stored as a half float, rounded to the nearest or (as Mesa's software renderer does)
// towards zero.
float toHalf(float v, bool towardsZero = false) {
  if (v == 0) return 0;
  // frexp gives a mantissa from 0.5 up to 1, and scaling by 2^11 leaves the 11 significant bits of
  // a half float in front of the point. For 0.3 that is 0.6 * 2048 = 1228.8 with exponent -1:
  // nearest gives 1229/4096 = 0.30005, towards zero gives 1228/4096 = 0.29980.
  int exponent = 0;
  const double mantissa = std::ldexp(std::frexp(static_cast<double>(v), &exponent), 11);
  return static_cast<float>(std::ldexp(towardsZero ? std::trunc(mantissa) : std::nearbyint(mantissa), exponent - 11));
}

// Bilinear sampling of a top-first picture at (u, v), v downwards, with repeat or clamp.
RGB sample(const std::vector<float>& p, int width, int height, float u, float v, bool wrap) {
  // The half pixel puts whole numbers on pixel centres: with a width of 96, u = 10.5/96 gives x =
  // 10 and fx = 0, so a sample taken at a centre returns that pixel unmixed.
  const double x = static_cast<double>(u) * width - 0.5;
  const double y = static_cast<double>(v) * height - 0.5;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  const auto at = [&](double xi, double yi) {
    long ix = static_cast<long>(xi), iy = static_cast<long>(yi);
    if (wrap) {
      // The remainder of a negative number is negative in C++, hence the second step: -1 becomes
      // -1 + 96 = 95, the last column. The outer remainder brings values that were already
      // positive back below the width.
      ix = ((ix % width) + width) % width;
      iy = ((iy % height) + height) % height;
    } else {
      // Without wrapping, a neighbour beyond the border is the border pixel itself, so -1 reads
      // column 0 and 96 reads column 95.
      ix = std::clamp<long>(ix, 0, width - 1);
      iy = std::clamp<long>(iy, 0, height - 1);
    }
    const float* c = &p[static_cast<std::size_t>((iy * width + ix) * 4)];
    return RGB{c[0], c[1], c[2]};
  };
  const RGB a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
  // Mixes along x within the upper and the lower row, then along y between the two results. Alpha
  // is not sampled, because the references compare colour only.
  const auto mixed = [&](float ca, float cb, float cc, float cd) {
    return static_cast<float>((ca * (1 - fx) + cb * fx) * (1 - fy) + (cc * (1 - fx) + cd * fx) * fy);
  };
  return {mixed(a.r, b.r, c.r, d.r), mixed(a.g, b.g, c.g, d.g), mixed(a.b, b.b, c.b, d.b)};
}

// A frame whose every vertex samples at `where` of its own identity position.
LumoFrame frameSampling(const std::function<LumoPoint(LumoPoint)>& where, float decay = 1, bool wrap = true) {
  LumoFrame frame;
  // Mesh positions run from -1 to 1 with y upwards, while `where` works from 0 to 1 with v
  // downwards: the top left corner (-1, 1) arrives as (0, 0). The samples must stay in the order
  // of the mesh positions, one for each vertex.
  for (const LumoPoint& p : LumoMesh::positions()) frame.samples.push_back(where({(p.x + 1) / 2, (1 - p.y) / 2}));
  frame.decay = decay;
  frame.wrap = wrap;
  return frame;
}

LumoPoint identity(LumoPoint uv) { return uv; }

// Keeps a renderer, its current context and a framebuffer for the composite together for one test.
// The renderer is null when no context could be set up, so a test checks it before calling
// anything else here. The X session has to be declared before this object, so that it is destroyed
// after it.
class Renderer {
 public:
  explicit Renderer(testing::XSession& x) {
    // The application has to exist before the renderer is made, since Qt's OpenGL classes need
    // one.
    x.application();
    renderer = LumoRenderer::make();
    if (renderer) {
      renderer->makeCurrent();
      std::printf("GL_RENDERER: %s\n", renderer->rendererName().c_str());
    }
  }
  ~Renderer() {
    // The framebuffer's GL objects are released while the context is still current. Left to the
    // member's own destructor, this would happen only after doneCurrent.
    output.reset();
    if (renderer) renderer->doneCurrent();
  }

  // Sets the size first and then replaces the latest picture, which the next draw warps. The
  // picture must hold width * height * 4 floats.
  void resetTo(const std::vector<float>& picture, int width = W, int height = H) {
    renderer->prepare(width, height);
    renderer->putPicture(picture);
  }
  // Needs an earlier prepare, because the size is dereferenced unchecked; the check for drawing
  // before any prepare therefore calls encode directly. The framebuffer is kept between frames and
  // replaced only when the renderer's size changes. Returns false when encode refuses the frame.
  bool draw(const LumoFrame& frame) {
    const auto size = *renderer->size();
    if (!output || output->width() != size.width || output->height() != size.height)
      output = std::make_unique<QOpenGLFramebufferObject>(int(size.width), int(size.height));
    return renderer->encode(frame, {output->handle(), size.width, size.height});
  }
  // toImage turns the framebuffer upright, so row 0 is the top row here just as in the pictures
  // read back from the textures. The conversion gives pixels that qRed, qGreen and qBlue can take
  // apart.
  QImage composite() const { return output->toImage().convertToFormat(QImage::Format_RGB32); }

  std::unique_ptr<LumoRenderer> renderer;
  std::unique_ptr<QOpenGLFramebufferObject> output;
};

// The largest channel difference of the latest picture against `expected(x, y)`.
float worst(const std::vector<float>& picture, int width, int height, const std::function<RGB(int, int)>& expected) {
  // Starting from 0 means that a result of exactly 0 proves every colour channel equal, which the
  // checks for black rely on. Alpha is left out and has to be checked on its own.
  float most = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const RGB e = expected(x, y);
      const float* c = &picture[static_cast<std::size_t>((y * width + x) * 4)];
      most = std::max({most, std::abs(c[0] - e.r), std::abs(c[1] - e.g), std::abs(c[2] - e.b)});
    }
  }
  return most;
}

float warped(float channel, float decay) { return toHalf(std::clamp(toHalf(channel) * decay - 1.0f / 1024, 0.0f, 1.0f)); }

TEST(LumoRendererTest, TargetSizes) {
  struct Case {
    std::int64_t w, h, tw, th;
  };
  // The longer side is limited to 1600 and the other follows in proportion: 3840 x 2160 is scaled
  // by 1600/3840, which makes 1600 x 900. Smaller views keep their size. Neither side goes below
  // 16, even where that gives up the proportions, as with 1600 x 1.
  for (const Case& c : {Case{3840, 2160, 1600, 900}, Case{1280, 800, 1280, 800}, Case{0, 0, 16, 16},
                        Case{10, 10, 16, 16}, Case{4000, 1000, 1600, 400}, Case{1000, 4000, 400, 1600},
                        Case{1600, 1, 1600, 16}}) {
    EXPECT_EQ(LumoRenderer::targetSize(c.w, c.h), (LumoRenderer::Size{c.tw, c.th})) << c.w << " x " << c.h;
  }
}

TEST(LumoRendererTest, PassesMatchTheirReferences) {
  // This comes before the X session creates the application, because Qt takes its OpenGL settings
  // into account when the application starts.
  LumoRenderer::prepareApplication();
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  Renderer r(x);
  ASSERT_TRUE(r.renderer) << "no OpenGL 3.3 core context";
  LumoRenderer& renderer = *r.renderer;
  const std::vector<float> picture = codedPicture(W, H);

  // Nothing to draw into before the first prepare; then both textures are opaque black.
  EXPECT_FALSE(renderer.encode(frameSampling(identity), {0, W, H}));
  renderer.prepare(W, H);
  // worst ignores alpha, so the first pixel's alpha is read separately to tell opaque black from
  // an entirely zeroed texture.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(worst(renderer.readTexture(i), W, H, [](int, int) { return RGB{}; }), 0.0f);
    const auto t = renderer.readTexture(i);
    EXPECT_EQ(t[3], 1.0f);
  }
  // One sample fewer than the mesh has vertices: the frame has to be refused, not drawn with a
  // vertex lacking its sample.
  LumoFrame short_ = frameSampling(identity);
  short_.samples.pop_back();
  EXPECT_FALSE(r.draw(short_));

  {
    SCOPED_TRACE("warp table");
    const float aspect = static_cast<float>(W) / H;
    struct Case {
      const char* name;
      std::function<LumoPoint(LumoPoint)> where;
      bool wrap;
      float decay;
    };
    // Each mapping is a shift, a scaling or a rotation, which linear interpolation across a mesh
    // triangle reproduces. The reference may therefore evaluate `where` at the pixel itself; a
    // curved mapping would differ from it between the vertices.
    const std::vector<Case> cases = {
        {"identity", identity, true, 0.98f},
        {"zoom 1.1", [](LumoPoint p) { return LumoPoint{(p.x - 0.5f) / 1.1f + 0.5f, (p.y - 0.5f) / 1.1f + 0.5f}; },
         true, 1},
        {"rotation 0.3",
         [aspect](LumoPoint p) {
           // Scaling x by the aspect ratio makes both axes equally long per unit, so the rotation
           // does not shear the picture; dividing by it afterwards returns to picture coordinates.
           const float dx = (p.x - 0.5f) * aspect, dy = p.y - 0.5f;
           const float c = std::cos(0.3f), s = std::sin(0.3f);
           return LumoPoint{(c * dx - s * dy) / aspect + 0.5f, s * dx + c * dy + 0.5f};
         },
         false, 1},
        {"past the edge, wrapped", [](LumoPoint p) { return LumoPoint{p.x + 0.3f, p.y - 0.2f}; }, true, 1},
        {"past the edge, clamped", [](LumoPoint p) { return LumoPoint{p.x + 0.3f, p.y - 0.2f}; }, false, 1},
    };
    for (const Case& c : cases) {
      // Every case starts again from the coded picture, as a draw leaves its own result behind as
      // the next frame's input.
      r.resetTo(picture);
      ASSERT_TRUE(r.draw(frameSampling(c.where, c.decay, c.wrap))) << c.name;
      const auto result = renderer.readTexture(0);
      EXPECT_LT(worst(result, W, H,
                      [&](int px, int py) {
                        // The mapping is applied at the pixel's centre. For a shift of 0.3, u =
                        // 0.8 becomes 1.1, which reads near 0.1 when wrapped and the last column
                        // when clamped. The limit of 0.004 is about four darkening steps of
                        // 1/1024.
                        const LumoPoint at = c.where({(px + 0.5f) / W, (py + 0.5f) / H});
                        const RGB s = sample(picture, W, H, at.x, at.y, c.wrap);
                        return RGB{warped(s.r, c.decay), warped(s.g, c.decay), warped(s.b, c.decay)};
                      }),
                0.004f)
          << c.name;
    }
  }

  {
    SCOPED_TRACE("identity through 100 frames: the picture stays in place, 100/1024 darker");
    // Asymmetric, below 1 (the first store clamps), and smooth, so that the filter's sub-texel
    // rounding shows as no more than a rounding step.
    std::vector<float> smooth;
    // Red is the largest channel at 0.2 + 95/128 = 0.94 and the smallest value anywhere is 0.2.
    // After losing 100/1024 the darkest pixel is still near 0.1, so neither end of the clamp hides
    // an error.
    for (int y = 0; y < H; ++y)
      for (int xx = 0; xx < W; ++xx)
        smooth.insert(smooth.end(), {0.2f + xx / 128.0f, 0.2f + y / 80.0f, 0.2f + (xx + y) / 256.0f, 1.0f});
    r.resetTo(smooth);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(r.draw(frameSampling(identity, 1, false)));
    // Each frame's store may round to the nearest half float or towards zero: the result lies
    // between the two references (a flip would be off by up to half the picture's range).
    const auto result = renderer.readTexture(0);
    float outside = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
      if (i % 4 == 3) continue;
      // Both references take the picture's own first store into account, then repeat each frame's
      // subtraction and rounding, because rounding errors add up over 100 frames and cannot be
      // applied once at the end.
      float nearest = toHalf(smooth[i]), down = toHalf(smooth[i], true);
      for (int f = 0; f < 100; ++f) {
        nearest = toHalf(std::clamp(nearest - 1.0f / 1024, 0.0f, 1.0f));
        down = toHalf(std::clamp(down - 1.0f / 1024, 0.0f, 1.0f), true);
      }
      // Measures how far a value lies above the upper or below the lower reference. Inside the
      // band both differences are zero or negative and leave `outside` as it is.
      outside = std::max({outside, result[i] - nearest, down - result[i]});
    }
    EXPECT_LT(outside, 0.002f);
    // A fixed point that does not depend on toHalf: green at column 10, row 20 starts at 0.2 +
    // 0.25 and loses 0.0977, which leaves about 0.352.
    EXPECT_NEAR(result[static_cast<std::size_t>((20 * W + 10) * 4 + 1)], 0.2f + 20 / 80.0f - 100 / 1024.0f, 0.002f);

    // White loses 1/1024 a frame and is black after 1024 frames.
    r.resetTo(std::vector<float>(static_cast<std::size_t>(W * H * 4), 1.0f));
    // Every value on the way down is a whole multiple of 1/1024 no greater than 1, which a half
    // float holds exactly. No rounding takes place in either mode, so the checks after 1023 and
    // 1024 frames can ask for equality.
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(r.draw(frameSampling(identity)));
    EXPECT_EQ(renderer.readTexture(0)[0], 1.0f / 1024);
    ASSERT_TRUE(r.draw(frameSampling(identity)));
    EXPECT_EQ(renderer.readTexture(0)[0], 0.0f);
  }

  {
    SCOPED_TRACE("overlays on grey");
    const std::vector<float> grey(static_cast<std::size_t>(W * H * 4), 0.5f);
    // Builds a rectangle over the full height from two triangles, given in mesh coordinates from
    // -1 to 1. The empty last members leave it untextured, so only the vertex colour counts.
    const auto quad = [](LumoColor colour, float left, float right) {
      std::vector<LumoOverlayVertex> v;
      for (LumoPoint p : {LumoPoint{left, -1}, LumoPoint{right, -1}, LumoPoint{right, 1}, LumoPoint{left, -1},
                          LumoPoint{right, 1}, LumoPoint{left, 1}})
        v.push_back({colour, p, {}, {}});
      return v;
    };
    LumoFrame frame = frameSampling(identity);
    frame.alphaTriangles = quad({1, 0, 0, 0.5f}, -1, 0);  // left half
    frame.additiveTriangles = quad({0, 0, 1, 0.5f}, 0, 1);  // right half, twice over its right half
    const auto more = quad({0, 0, 1, 0.5f}, 0.5f, 1);
    frame.additiveTriangles.insert(frame.additiveTriangles.end(), more.begin(), more.end());
    r.resetTo(grey);
    ASSERT_TRUE(r.draw(frame));
    // The overlays are drawn over the warped picture, so they blend with grey that has already
    // lost one step: g = 0.49902.
    const float g = 0.5f - 1.0f / 1024;
    const auto result = renderer.readTexture(0);
    EXPECT_LT(worst(result, W, H,
                    [&](int px, int) {
                      // Alpha blending takes half of the colour and half of what lies below: red
                      // becomes 0.5 + 0.2495 = 0.7495, the other channels 0.2495. Adding leaves
                      // red and green alone and raises blue by 0.5 for each layer, up to about
                      // 1.499 from column 72 on, where two layers overlap. The texture has to hold
                      // this value above 1.
                      if (px < W / 2) return RGB{0.5f + g * 0.5f, g * 0.5f, g * 0.5f};
                      if (px < W * 3 / 4) return RGB{g, g, g + 0.5f};
                      return RGB{g, g, g + 1.0f};
                    }),
              0.003f);
    // The next warp clamps the 1.5 back to 1.
    ASSERT_TRUE(r.draw(frameSampling(identity)));
    EXPECT_NEAR(renderer.readTexture(0)[static_cast<std::size_t>((10 * W + W - 2) * 4 + 2)], 1.0f - 1.0f / 1024,
                0.002f);
  }

  {
    SCOPED_TRACE("a textured overlay samples the previous picture");
    r.resetTo(picture);
    // The warp reads one and the same point for every vertex, which turns the warped picture into
    // a single flat colour. The opaque textured rectangle drawn over it can show the coded picture
    // only if it samples the previous texture and not the one being drawn.
    LumoFrame frame = frameSampling([](LumoPoint) { return LumoPoint{0.99f, 0.99f}; }, 1, false);
    for (LumoPoint p : {LumoPoint{-1, -1}, LumoPoint{1, -1}, LumoPoint{1, 1}, LumoPoint{-1, -1}, LumoPoint{1, 1},
                        LumoPoint{-1, 1}})
      frame.alphaTriangles.push_back({{1, 1, 1, 1}, p, {(p.x + 1) / 2, (1 - p.y) / 2}, {1, 0, 0, 0}});
    ASSERT_TRUE(r.draw(frame));
    EXPECT_LT(worst(renderer.readTexture(0), W, H,
                    [&](int px, int py) {
                      // The expected value is the picture without the warp's darkening, since the
                      // overlay replaces the warped pixels completely.
                      const float* c = &picture[static_cast<std::size_t>((py * W + px) * 4)];
                      return RGB{c[0], c[1], c[2]};
                    }),
              0.003f);
  }

  {
    SCOPED_TRACE("composite table");
    struct Case {
      const char* name;
      LumoComposite composite;
    };
    // Starts from a default composite and changes only the named settings, so a case with one edit
    // tests that one step of the formula.
    const auto with = [](auto edit) {
      LumoComposite c;
      edit(c);
      return c;
    };
    const std::vector<Case> cases = {
        {"plain", {}},
        {"gamma 2", with([](LumoComposite& c) { c.gamma = 2; })},
        {"echo", with([](LumoComposite& c) { c.echoAlpha = 0.5f, c.echoZoom = 1.3f; })},
        {"echo mirrored both ways", with([](LumoComposite& c) { c.echoAlpha = 0.4f, c.echoZoom = 0.8f, c.echoOrient = 3; })},
        {"echo zoom 0 acts as 0.01", with([](LumoComposite& c) { c.echoAlpha = 0.5f, c.echoZoom = 0; })},
        {"echo alpha 0 skips the echo", with([](LumoComposite& c) { c.echoAlpha = 0, c.echoZoom = 0; })},
        {"brighten", with([](LumoComposite& c) { c.brighten = 1; })},
        {"darken", with([](LumoComposite& c) { c.darken = 0.7f; })},
        {"solarize", with([](LumoComposite& c) { c.solarize = 1; })},
        {"invert", with([](LumoComposite& c) { c.invert = 1; })},
        {"all in order", with([](LumoComposite& c) {
           c.echoAlpha = 0.3f, c.echoZoom = 1.2f, c.echoOrient = 1, c.gamma = 1.5f, c.brighten = 0.5f, c.darken = 0.3f,
           c.solarize = 0.4f, c.invert = 0.2f;
         })},
    };
    for (const Case& c : cases) {
      r.resetTo(picture);
      LumoFrame frame = frameSampling(identity);
      frame.composite = c.composite;
      ASSERT_TRUE(r.draw(frame)) << c.name;
      // The reference starts from the picture actually stored by this draw, not from a predicted
      // one, so deviations of the warp do not count against the composite.
      const std::vector<float> image = renderer.readTexture(0);
      const QImage shot = r.composite();
      int worstStep = 0;
      for (int py = 0; py < H; ++py) {
        for (int px = 0; px < W; ++px) {
          const float u = (px + 0.5f) / W, v = (py + 0.5f) / H;
          // The composite's samples are clamped at the border, whatever wrapping the warp uses; an
          // echo zoomed out below 1 repeats the edge pixels.
          const auto at = [&](float su, float sv) { return sample(image, W, H, su, sv, false); };
          const auto towards = [](float a, float b, float t) { return a + (b - a) * t; };
          RGB col = at(u, v);
          const LumoComposite& k = c.composite;
          float rgb[3] = {col.r, col.g, col.b};
          if (k.echoAlpha > 0) {
            // The echo is scaled about the centre, and the lower limit of 0.01 keeps a zoom of 0
            // from dividing by zero: the offset from the centre is then multiplied by 100, and
            // nearly all pixels read the border.
            float ex = (u - 0.5f) / std::max(k.echoZoom, 0.01f) + 0.5f, ey = (v - 0.5f) / std::max(k.echoZoom, 0.01f) + 0.5f;
            // Bit 1 mirrors the echo left to right and bit 2 top to bottom, so an orientation of 3
            // does both.
            if (k.echoOrient & 1) ex = 1 - ex;
            if (k.echoOrient & 2) ey = 1 - ey;
            const RGB e = at(ex, ey);
            const float echo[3] = {e.r, e.g, e.b};
            for (int i = 0; i < 3; ++i) rgb[i] = towards(rgb[i], echo[i], k.echoAlpha);
          }
          for (float& ch : rgb) {
            // The clamp has to come first: the square root needs a value that is not negative, and
            // the later curves map 0 to 1 onto itself. Their order matters too. With both at full
            // strength, 0.25 brightened to 0.5 and then solarized gives 1, while solarizing first
            // gives 0.75 and then 0.866.
            ch = std::clamp(ch * k.gamma, 0.0f, 1.0f);
            ch = towards(ch, std::sqrt(ch), k.brighten);
            ch = towards(ch, ch * ch, k.darken);
            ch = towards(ch, 4 * ch * (1 - ch), k.solarize);
            ch = towards(ch, 1 - ch, k.invert);
          }
          const QRgb got = shot.pixel(px, py);
          const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
          // Compares in steps of the 8-bit output, so that the limit below is counted in 1/255.
          for (int i = 0; i < 3; ++i)
            worstStep = std::max(worstStep, std::abs(channels[i] - static_cast<int>(std::lround(rgb[i] * 255))));
        }
      }
      // One step of rounding plus the filtering of the echo's sample.
      EXPECT_LE(worstStep, 3) << c.name;
    }
  }

  {
    SCOPED_TRACE("blends: real engine frames halfway from a still preset to one shifting by a quarter");
    // Neither preset draws anything of its own; both keep the picture at full strength.
    const auto plain = [](LumoParams& p) {
      p.decay = 1;
      p.wave.enabled = false;
    };
    // The second preset's function calls `plain` by reference, so `plain` must outlive the presets
    // and the engines that use them. At full weight its dx of 0.25 moves the picture by 24 of the
    // 96 columns.
    const std::vector<LumoPreset> presets = {
        LumoPreset("Still", plain, {}),
        LumoPreset("Quarter",
                   [&](LumoParams& p) {
                     plain(p);
                     p.motion.dx = 0.25f;
                   },
                   {})};
    const std::vector<float> silence(1024, 0.0f);
    const auto halfway = [&](LumoEngine::Pattern pattern) -> std::optional<LumoFrame> {
      // The pattern is the engine's seeded draw: the first seed that draws this one.
      for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // A new engine for each seed starts on the still preset. Automatic changes are off, so
        // that select alone begins the blend, and a frame is rendered at time 0 before it. Returns
        // nothing when none of the 200 seeds draws the pattern.
        LumoEngine engine(presets, seed, 0);
        engine.autoChange = false;
        engine.render(silence, 44100, 0, W, H);
        engine.select(1, true);
        if (!engine.blend() || engine.blend()->pattern != pattern) continue;
        // Halfway through the blend the eased fraction is 0.5 too.
        return engine.render(silence, 44100, engine.blendDuration / 2, W, H);
      }
      return std::nullopt;
    };
    // Where the incoming preset fully holds a pixel (1), where the outgoing one does (0), or
    // neither (none: the ramp between them, or a mesh cell across its ends). Weights at t = 0.5
    // are 1 up to d = 0.35 and 0 from d = 0.65; one mesh cell of margin each side.
    const auto holder = [](LumoEngine::Pattern pattern, float u, float v) -> std::optional<float> {
      // d is the place along the pattern's direction from 0 to 1: the distance from the centre
      // over that of a corner, the column, or the row. For the sweep, the incoming preset holds u
      // up to 0.35 - 0.021 = 0.329, columns 0 to 31, and the outgoing one holds u from 0.671,
      // columns 64 to 95.
      const float x = 2 * u - 1, y = 1 - 2 * v;
      float d = 0, margin = 0;
      switch (pattern) {
        case LumoEngine::Pattern::even:
          // The even pattern has no regions: both presets count half everywhere, which shifts the
          // picture by half the distance, 12 columns.
          return 0.5f;
        case LumoEngine::Pattern::outward:
          d = std::sqrt(x * x + y * y) / std::numbers::sqrt2_v<float>;
          margin = 0.05f;
          break;
        case LumoEngine::Pattern::sweep:
          d = u;
          margin = 1.0f / 48;
          break;
        case LumoEngine::Pattern::wipe:
          d = v;
          margin = 1.0f / 36;
          break;
      }
      if (d <= 0.35f - margin) return 1.0f;
      if (d >= 0.65f + margin) return 0.0f;
      return std::nullopt;
    };
    for (LumoEngine::Pattern pattern : LumoEngine::allPatterns) {
      const auto name = std::to_string(static_cast<int>(pattern));
      const std::optional<LumoFrame> frame = halfway(pattern);
      ASSERT_TRUE(frame) << "no seed draws pattern " << name;
      r.resetTo(picture);
      ASSERT_TRUE(r.draw(*frame)) << name;
      const auto result = renderer.readTexture(0);
      int incoming = 0, outgoing = 0;
      float most = 0;
      for (int py = 0; py < H; ++py) {
        for (int px = 0; px < W; ++px) {
          const float u = (px + 0.5f) / W, v = (py + 0.5f) / H;
          const std::optional<float> weight = holder(pattern, u, v);
          if (!weight) continue;
          incoming += *weight == 1;
          outgoing += *weight == 0;
          // The weight scales the quarter shift, so the reference reads 24, 12 or 0 columns to the
          // left. These are whole pixels and need no mixing, and wrapping brings the columns lost
          // on one side back on the other.
          const RGB e = sample(picture, W, H, u - 0.25f * *weight, v, true);
          const float* c = &result[static_cast<std::size_t>((py * W + px) * 4)];
          most = std::max({most, std::abs(c[0] - warped(e.r, 1)), std::abs(c[1] - warped(e.g, 1)),
                           std::abs(c[2] - warped(e.b, 1))});
        }
      }
      EXPECT_LT(most, 0.004f) << name;
      if (pattern != LumoEngine::Pattern::even) {
        // Skipped pixels are not compared, so a pattern with hardly any held pixels would pass the
        // check above without testing much. Of 5184 pixels, more than 259 must belong to the
        // incoming preset and more than 103 to the outgoing one. The even pattern has neither
        // kind.
        EXPECT_GT(incoming, W * H / 20) << name;
        EXPECT_GT(outgoing, W * H / 50) << name;
      }
    }
  }

  {
    SCOPED_TRACE("a resize carries the picture over, stretched");
    r.resetTo(picture);
    // 53 x 27 is not the same fraction of both sides. Each new row lies exactly between two old
    // ones, as v = 0.5/27 gives y = 0.5, so the stretch has to filter and not merely pick pixels.
    renderer.prepare(W / 2 + 5, H / 2);
    ASSERT_EQ(renderer.size(), (LumoRenderer::Size{W / 2 + 5, H / 2}));
    const int w2 = W / 2 + 5, h2 = H / 2;
    EXPECT_LT(worst(renderer.readTexture(0), w2, h2,
                    [&](int px, int py) {
                      // The carried picture is expected one darkening step lower and clamped at
                      // its borders, as after one warp with a decay of 1. Only texture 0 receives
                      // it; texture 1 must be black.
                      const RGB s = sample(picture, W, H, (px + 0.5f) / w2, (py + 0.5f) / h2, false);
                      return RGB{warped(s.r, 1), warped(s.g, 1), warped(s.b, 1)};
                    }),
              0.004f);
    EXPECT_EQ(worst(renderer.readTexture(1), w2, h2, [](int, int) { return RGB{}; }), 0.0f);
  }

  {
    SCOPED_TRACE("a broken shader gives no renderer and says why");
    LogCapture log;
    // The added text is invalid only where WARP_FRAGMENT is defined, so a single broken shader
    // must be enough to make the whole setup fail. The log capture is created beforehand to catch
    // the message.
    EXPECT_EQ(LumoRenderer::make("#ifdef WARP_FRAGMENT\nthis is not GLSL\n#endif\n"), nullptr);
    EXPECT_TRUE(log.contains("Lumora: OpenGL setup failed: ", LogLevel::error));
  }
}

TEST(LumoRendererTest, BassTunnelMovesOnATone) {
  LumoRenderer::prepareApplication();
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  Renderer r(x);
  ASSERT_TRUE(r.renderer);
  constexpr int w = 320, h = 180;
  r.renderer->prepare(w, h);
  const auto& presets = LumoPresets::all();
  // The search stops only at a preset of exactly this name, so a renamed preset needs the new name
  // here as well.
  std::int64_t index = 0;
  while (presets[static_cast<std::size_t>(index)].name() != "Bass Tunnel") ++index;
  // The fixed seed and the switched-off automatic change keep the run on this preset and
  // repeatable.
  LumoEngine engine(presets, 7, index);
  engine.autoChange = false;
  std::vector<float> samples(1024);
  double phase = 0;
  QImage previous;
  int differing = 0;
  std::vector<double> radius;
  for (int f = 0; f < 120; ++f) {
    for (float& s : samples) {
      s = 0.6f * static_cast<float>(std::sin(phase));
      // The phase runs on from frame to frame, so the 80 Hz tone has no jump between blocks. One
      // period is about 551 samples, and each block of 1024 holds nearly two.
      phase += 2 * std::numbers::pi * 80 / 44100;
    }
    ASSERT_TRUE(r.draw(engine.render(samples, 44100, f / 60.0, w, h)));
    const QImage shot = r.composite();
    // The first frame has nothing to be compared with, so 120 frames give at most 119 differences,
    // and up to nine frames may equal the one before.
    if (!previous.isNull() && shot != previous) ++differing;
    previous = shot;
    // The brightness-weighted distance of the picture from its centre.
    double weight = 0, sum = 0;
    // Every second pixel in each direction is enough for an average and saves three quarters of
    // the reads.
    for (int y = 0; y < h; y += 2) {
      for (int xx = 0; xx < w; xx += 2) {
        const double b = qGray(shot.pixel(xx, y));
        weight += b;
        sum += b * std::hypot(xx - w / 2.0, y - h / 2.0);
      }
    }
    // A completely black frame has no weight to divide by and counts as radius 0.
    radius.push_back(weight > 0 ? sum / weight : 0);
  }
  EXPECT_GE(differing, 110);
  int lit = 0;
  for (int y = 0; y < h; ++y)
    for (int xx = 0; xx < w; ++xx) lit += qGray(previous.pixel(xx, y)) > 40;
  EXPECT_GT(lit, w * h / 50) << "the picture is black";
  // Bright parts moving outwards raise the average distance: one second in, at frame 60, it must
  // be more than 5 pixels greater than at frame 5.
  EXPECT_GT(radius[60], radius[5] + 5) << "nothing drifts away from the centre";
}

// On an X server without GLX, make has to report failure by returning null, so that a caller can
// go on without the visualizer's renderer.
TEST(LumoRendererTest, NoRendererWithoutGLX) {
  LumoRenderer::prepareApplication();
  testing::XSession x({.glx = false});
  ONDREL_REQUIRE_X(x);
  x.application();
  EXPECT_EQ(LumoRenderer::make(), nullptr);
}

}  // namespace
}  // namespace ondrel
