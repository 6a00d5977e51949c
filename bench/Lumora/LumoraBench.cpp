// Lumora's cost per frame, in a private X session on Mesa's software renderer:
// - GL: prepare + encode + glFinish of "Bass Tunnel" at the visualizer window's content size
//   (356 x 256, and 712 x 512 at double size) and at 1600 x 900, beside a pass-through of the same
//   size (one textured full-screen triangle) in the same run. The engine's frames are rendered
//   before the timing and the first frames at each size are not timed (the driver compiles its
//   shaders then). Goal at the window's sizes: at most
//   6x the pass-through and within the 16-ms frame budget; 1600 x 900 is printed only.
// - CPU: LumoEngine::render for each preset, alone and blending, at 1600 x 900 with music-like
//   samples. Goal: the slowest within a quarter of the frame budget (4 ms).
#include <benchmark/benchmark.h>

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OndrelApp/Lumora/LumoRenderer.h"
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"
#include "support/XSession.h"

namespace ondrel {
namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{356, 256}, {712, 512}, {1600, 900}};

LumoRenderer* renderer = nullptr;

// A second of music-like sound: a kick every half second over a chord and a little noise.
std::vector<float> musicBlock(int frame) {
  std::vector<float> samples(1024);
  for (int i = 0; i < 1024; ++i) {
    const double t = (frame * 735 + i) / 44100.0;
    const double beat = std::fmod(t, 0.5);
    const double kick = std::exp(-beat * 18) * std::sin(2 * M_PI * 55 * beat);
    const double chord = 0.2 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277 * t) + std::sin(2 * M_PI * 330 * t));
    samples[static_cast<std::size_t>(i)] = static_cast<float>(0.6 * kick + 0.3 * chord + 0.02 * std::sin(i * 12.9898));
  }
  return samples;
}

std::int64_t indexOf(const std::string& name) {
  const auto& all = LumoPresets::all();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name() == name) return static_cast<std::int64_t>(i);
  return 0;
}

// Two seconds of "Bass Tunnel" at a target size, rendered by the engine ahead of the timing: the
// GL frame time is the renderer's alone (the engine's CPU time is BM_EngineRender's).
std::vector<LumoFrame> bassTunnelFrames(const LumoRenderer::Size& target) {
  LumoEngine engine(LumoPresets::all(), 1, indexOf("Bass Tunnel"));
  engine.autoChange = false;
  std::vector<LumoFrame> frames;
  for (int frame = 0; frame < 120; ++frame)
    frames.push_back(engine.render(musicBlock(frame), 44100, frame / 60.0, target.width, target.height));
  return frames;
}

void BM_LumoraFrame(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  QOpenGLFramebufferObject output(size.width, size.height);
  auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(QOpenGLContext::currentContext());
  const auto target = LumoRenderer::targetSize(size.width, size.height);
  const std::vector<LumoFrame> frames = bassTunnelFrames(target);
  // Untimed: the first frames at a size make the textures and let the driver compile its shader
  // variants (seconds under llvmpipe), which would otherwise swamp the few timed iterations.
  for (std::size_t i = 0; i < 10; ++i) {
    renderer->prepare(target.width, target.height);
    renderer->encode(frames[i], {output.handle(), size.width, size.height});
  }
  gl->glFinish();
  std::size_t frame = 10;
  for (auto _ : state) {
    renderer->prepare(target.width, target.height);
    renderer->encode(frames[frame], {output.handle(), size.width, size.height});
    gl->glFinish();
    frame = (frame + 1) % frames.size();
  }
}

void BM_PassThrough(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  QOpenGLFramebufferObject output(size.width, size.height);
  QOpenGLFramebufferObject source(size.width, size.height);
  auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(QOpenGLContext::currentContext());
  QOpenGLShaderProgram program;
  program.addShaderFromSourceCode(QOpenGLShader::Vertex, R"(#version 330 core
out vec2 uv;
void main() { vec2 p = vec2(float((2 * gl_VertexID) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0); uv = p; })");
  program.addShaderFromSourceCode(QOpenGLShader::Fragment, R"(#version 330 core
in vec2 uv; uniform sampler2D image; out vec4 colour;
void main() { colour = texture(image, uv); })");
  program.link();
  GLuint array = 0;
  gl->glGenVertexArrays(1, &array);
  const auto draw = [&] {
    gl->glBindFramebuffer(GL_FRAMEBUFFER, output.handle());
    gl->glViewport(0, 0, size.width, size.height);
    program.bind();
    gl->glBindTexture(GL_TEXTURE_2D, source.texture());
    gl->glBindVertexArray(array);
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl->glFinish();
  };
  draw();  // untimed, as for the frames
  for (auto _ : state) draw();
  gl->glDeleteVertexArrays(1, &array);
}

void BM_EngineRender(benchmark::State& state) {
  const auto index = state.range(0);
  const bool blending = state.range(1) != 0;
  LumoEngine engine(LumoPresets::all(), 3, index);
  engine.autoChange = false;
  int frame = 0;
  state.SetLabel(LumoPresets::all()[static_cast<std::size_t>(index)].name() + (blending ? " blending" : ""));
  const std::int64_t other = (index + 1) % 15;
  for (auto _ : state) {
    state.PauseTiming();
    // Blending: always on the way between this preset and the next.
    if (blending && !engine.isBlending()) engine.select(engine.current() == index ? other : index, true);
    const auto samples = musicBlock(frame);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.render(samples, 44100, frame / 60.0, 1600, 900));
    ++frame;
  }
}

BENCHMARK(BM_LumoraFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThrough)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRender)->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {0, 1}})->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace ondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ondrel::LumoRenderer::prepareApplication();
  ondrel::testing::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "no X session: %s\n", x.error().c_str());
    return 1;
  }
  x.application();
  auto renderer = ondrel::LumoRenderer::make();
  if (!renderer || !renderer->makeCurrent()) {
    std::fprintf(stderr, "no OpenGL 3.3 core renderer\n");
    return 1;
  }
  std::printf("GL_RENDERER: %s\n", renderer->rendererName().c_str());
  ondrel::renderer = renderer.get();
  ondrel::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < 3; ++i) {
    const auto size = ondrel::kSizes[i];
    const double frame = reporter.times["BM_LumoraFrame/" + std::to_string(i)];
    const double pass = reporter.times["BM_PassThrough/" + std::to_string(i)];
    if (frame > 0 && pass > 0)
      std::printf("Lumora frame at %d x %d: %.2f ms, %.2fx the pass-through%s\n", size.width, size.height, frame, frame / pass,
                  i < 2 ? " (goal at most 6x and under 16 ms)" : "");
  }
  double slowest = 0;
  std::string which;
  for (const auto& [name, time] : reporter.times) {
    if (name.rfind("BM_EngineRender", 0) == 0 && time > slowest) {
      slowest = time;
      which = name;
    }
  }
  std::printf("slowest LumoEngine::render at 1600 x 900: %.2f ms (%s; goal at most 4 ms)\n", slowest, which.c_str());
  ondrel::renderer = nullptr;
  renderer->doneCurrent();
  renderer.reset();
  benchmark::Shutdown();
  return 0;
}
