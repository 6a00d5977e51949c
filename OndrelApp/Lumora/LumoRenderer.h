// Turns Lumora frames into pixels with OpenGL 3.3 core. The visualizer's picture lives in two
// half-float feedback textures: each frame draws the previous picture through the warp mesh with
// decay and the frame's overlay triangles on top (the warp pass), then composites the result with
// echo and colour effects into the caller's framebuffer (the composite pass).
//
// Coordinates: clip space has y upwards; the frame's texture coordinates have v downwards, as the
// engine gives them. GL keeps rows bottom-up, so every shader samples at t = 1 - v: the picture
// never flips between frames.
//
// Contexts: the renderer makes its own 3.3 core context on an offscreen surface, sharing with the
// application's shared context, and compiles its programs there (a failure gives no renderer).
// Textures, programs, samplers and buffers are shared with every context of that group; vertex
// arrays and framebuffers are not, so they are made anew in each context that draws (a view that
// moves into another window gets a new context; the picture stays in the shared textures).
//
// Main thread only. prepare() and encode() draw in the current context, which must share with the
// renderer's; nothing waits for the GPU. Nothing throws but std::bad_alloc.
#pragma once

#include <QMetaObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace ondrel {

class LumoRenderer {
 public:
  struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // Where the composite pass draws: a framebuffer of the current context and its size in pixels.
  struct Target {
    unsigned framebuffer = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
  };

  // Before the application object exists: new windows ask for 3.3 core contexts. Nothing of GL is
  // loaded here: the contexts' share group is made with the first renderer (shareContexts()).
  static void prepareApplication();
  // Makes the application-wide share context when there is none yet, and lets views keep their
  // contexts when they move to another window. Made by make(); call before any view's window
  // gets its GL context.
  static void shareContexts();

  // None when no 3.3 core context can be made (no GLX, too old a driver), silently; a shader that
  // does not compile or link logs "Lumora: OpenGL setup failed: " with GL's log. `shaderSource`
  // replaces the built-in source (tests).
  static std::unique_ptr<LumoRenderer> make(std::string_view shaderSource = builtInShaderSource());
  ~LumoRenderer();
  LumoRenderer(const LumoRenderer&) = delete;
  LumoRenderer& operator=(const LumoRenderer&) = delete;

  // The feedback picture's size for a drawable of `width` x `height` pixels: at most 1600 on the
  // long side, at least 16 on either.
  static Size targetSize(std::int64_t width, std::int64_t height) noexcept;

  // The size of the feedback textures; none before the first prepare().
  std::optional<Size> size() const noexcept { return size_; }

  // Makes sure the feedback textures have the given size: new ones are cleared to opaque black and
  // the latest picture is carried over, stretched. Nothing changes when they cannot be made.
  void prepare(std::int64_t width, std::int64_t height);
  // Draws `frame` (warp and overlays into the feedback texture, then the composite into `target`,
  // cleared to opaque black first) and swaps the textures. False, with nothing drawn or swapped,
  // before prepare() or for a frame without one sampling position per mesh vertex.
  bool encode(const LumoFrame& frame, const Target& target);
  // Composites the latest picture again, as the last frame did (the window was exposed or its
  // surface made anew between frames); black before the first frame.
  void redraw(const Target& target);

  // The renderer's own context on its offscreen surface, for drawing without a window.
  bool makeCurrent();
  void doneCurrent();
  // GL_RENDERER of the renderer's context ("llvmpipe ..." under Mesa's software renderer).
  const std::string& rendererName() const noexcept { return rendererName_; }

  // Test seams, in the current context. The pixels are RGBA floats, rows from the top.
  // `index` 0 is the latest picture, 1 the one the next warp draws into.
  std::vector<float> readTexture(int index);
  // Replaces the latest picture; `rgba` holds size() pixels.
  void putPicture(std::span<const float> rgba);

  static std::string_view builtInShaderSource() noexcept;

 private:
  struct Programs {
    unsigned warp = 0;
    unsigned overlay = 0;
    unsigned composite = 0;
  };
  // The objects that a context does not share.
  struct ContextObjects {
    unsigned meshArray = 0;
    unsigned overlayArray = 0;
    unsigned emptyArray = 0;
    unsigned framebuffer = 0;
    QMetaObject::Connection destroyed;
  };
  // Uniform locations belong to a program, so they hold in every context of the group.
  struct Locations {
    int decay = -1;
    int gamma = -1, echoAlpha = -1, echoZoom = -1, echoOrient = -1;
    int brighten = -1, darken = -1, solarize = -1, invert = -1;
  };

  LumoRenderer() = default;
  bool setUp(std::string_view shaderSource);
  QOpenGLFunctions_3_3_Core* functions() const;
  ContextObjects* contextObjects();
  // Warp pass into `target`: the mesh through `vertices`, sampling `source`.
  void drawMesh(ContextObjects& objects, unsigned target, unsigned source, const Size& size,
                std::span<const float> vertices, bool wrap, float decay);
  void drawOverlays(ContextObjects& objects, std::span<const LumoOverlayVertex> vertices, unsigned source,
                    bool additive);
  void composite(ContextObjects& objects, unsigned source, const LumoComposite& composite, const Target& target);
  unsigned newTexture(const Size& size);

  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOffscreenSurface> surface_;
  std::string rendererName_;
  Programs programs_;
  Locations locations_;
  unsigned wrapSampler_ = 0;
  unsigned clampSampler_ = 0;
  unsigned indexBuffer_ = 0;
  unsigned meshBuffer_ = 0;
  unsigned overlayBuffer_ = 0;
  std::vector<unsigned> textures_;  // empty, or [latest picture, next target]
  std::optional<Size> size_;
  std::optional<LumoComposite> lastComposite_;  // of the latest encoded frame
  std::vector<float> meshVertices_;  // reused each frame: position x, y, sampling u, v
  std::map<QOpenGLContext*, ContextObjects> contextObjects_;
};

}  // namespace ondrel
