/*
 * Feeds a picture back into itself: encode() warps the latest of two shared textures into the
 * other, blends overlays on it, composites it into the caller's framebuffer and swaps the two.
 * make() builds the GL objects in a context of the renderer's own and leaves no context current,
 * so a caller makes one of the share group current, then calls prepare() for the textures before
 * encode() or redraw(). Vertex arrays and the framebuffer are looked up per current context and
 * made on first use there. The passes hand GL state on to one another, so their order matters.
 */
#include "OndrelApp/Lumora/LumoRenderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <algorithm>
#include <cstring>

#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"
#include "Platform/Foundation/Log.h"

// QtGui's application-wide share context. QGuiApplication makes one itself only when the
// sharing attribute is set before it is constructed, and making it loads the GL driver (with a
// software renderer: tens of megabytes resident) at every launch; it is made here instead when
// the first renderer is.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
// Qt exports both functions but declares them in private headers, so these declarations have to
// match the signatures of the Qt that is linked.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace ondrel {

namespace {

// Starts from the default format, so depth, swap and other settings already chosen are kept. The
// version is a request; setUp() checks what was actually granted.
QSurfaceFormat coreFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  return format;
}

// Bytes from one overlay vertex to the next. Together with the offsetof values in contextObjects()
// it keeps the attribute layout in step with the struct.
constexpr GLsizei kOverlayStride = sizeof(LumoOverlayVertex);

}  // namespace

// shareContexts() reads this default format back for the share context, so both ask for the same
// kind of context.
void LumoRenderer::prepareApplication() { QSurfaceFormat::setDefaultFormat(coreFormat()); }

namespace {

// Non-null only while a share context made here exists; one that Qt made itself is used but not
// owned.
QOpenGLContext* ownSharedContext = nullptr;

// Goes with the application object, as the application's own share context would.
void dropSharedContext() {
  // The global pointer is cleared before the delete so that it does not dangle, and only if it
  // still points at this context.
  if (ownSharedContext && qt_gl_global_share_context() == ownSharedContext) qt_gl_set_global_share_context(nullptr);
  delete ownSharedContext;
  ownSharedContext = nullptr;
}

}  // namespace

// Can be called again: a share context that exists is kept, and the attribute is set once.
void LumoRenderer::shareContexts() {
  if (!qt_gl_global_share_context()) {
    auto* shared = new QOpenGLContext;
    shared->setFormat(QSurfaceFormat::defaultFormat());
    // On failure neither the global context nor the attribute is set, and setUp() goes on with a
    // context that shares with none.
    if (!shared->create()) {
      delete shared;
      return;
    }
    ownSharedContext = shared;
    qt_gl_set_global_share_context(shared);
    // Post routines run while the application object is being destroyed, before static
    // destruction.
    qAddPostRoutine(dropSharedContext);
  }
  // A view moved to another window (full screen) keeps its context and GL objects. Qt warns that
  // the attribute comes after the application object, which is meant here (the share context it
  // would have made then is the one made above): the warning is not passed on.
  if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) return;
  // The handler is process-wide and drops whatever arrives, so just the one call that warns stands
  // between installing it and restoring the previous one.
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(previous);
}

// 1920 x 1080 becomes 1600 x 900, 1000 x 500 stays as it is, and 0 x 0 becomes 16 x 16.
LumoRenderer::Size LumoRenderer::targetSize(std::int64_t width, std::int64_t height) noexcept {
  std::int64_t longest = std::max(width, height);
  if (longest < 2) longest = 1;
  // w · min(1, 1600 / longest), computed as w · 1600 / longest so that exact sizes stay exact.
  const auto scaled = [longest](std::int64_t side) {
    const double value = longest > 1600 ? static_cast<double>(side) * 1600.0 / static_cast<double>(longest)
                                        : static_cast<double>(side);
    // The cast truncates: 3840 x 100 gives 1600 x 41 (from 41.67). The floor of 16 is applied per
    // side, so a very flat view loses its proportions: 4000 x 10 gives 1600 x 16.
    return std::max<std::int64_t>(16, static_cast<std::int64_t>(value));
  };
  return {scaled(width), scaled(height)};
}

// The constructor is private, hence the plain new. When setUp() fails, the destructor runs on a
// half-built renderer, so it has to cope with each stage setUp() can stop at.
std::unique_ptr<LumoRenderer> LumoRenderer::make(std::string_view shaderSource) {
  shareContexts();
  std::unique_ptr<LumoRenderer> renderer(new LumoRenderer());
  if (!renderer->setUp(shaderSource)) return nullptr;
  return renderer;
}

// Looked up per call, since the current context may be a window's or the renderer's own. Null
// without a current context.
QOpenGLFunctions_3_3_Core* LumoRenderer::functions() const {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  return context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context) : nullptr;
}

// Each failure returns false and make() then discards the renderer. Later steps need the context
// made current here.
bool LumoRenderer::setUp(std::string_view shaderSource) {
  context_ = std::make_unique<QOpenGLContext>();
  context_->setFormat(coreFormat());
  // Sharing is fixed when the context is created, so this has to come before create().
  context_->setShareContext(QOpenGLContext::globalShareContext());
  // create() can succeed with less than was asked for, so the granted format is checked. Versions
  // compare as pairs: (3, 2) is refused, (4, 1) passes.
  if (!context_->create() || context_->isOpenGLES() || context_->format().version() < qMakePair(3, 3) ||
      context_->format().profile() != QSurfaceFormat::CoreProfile)
    return false;
  surface_ = std::make_unique<QOffscreenSurface>();
  // Uses the format the context was granted, not the requested one, so that context and surface
  // are compatible.
  surface_->setFormat(context_->format());
  surface_->create();
  if (!surface_->isValid() || !context_->makeCurrent(surface_.get())) return false;
  QOpenGLFunctions_3_3_Core* gl = functions();
  if (!gl || !gl->initializeOpenGLFunctions()) return false;
  if (const auto* name = gl->glGetString(GL_RENDERER)) rendererName_ = reinterpret_cast<const char*>(name);

  // One source text serves all stages; the defined name selects the part to compile. `shader` is
  // set even when compiling fails, so that link() can delete it.
  const auto compile = [&](GLenum stage, const char* function, unsigned& shader) {
    // GLSL wants #version ahead of everything but comments and blanks, so it is put in front of
    // the define and the source.
    const std::string text = std::string("#version 330 core\n#define ") + function + "\n" + std::string(shaderSource);
    const char* pointer = text.c_str();
    shader = gl->glCreateShader(stage);
    gl->glShaderSource(shader, 1, &pointer, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    // Longer logs are cut to the buffer. GL reports the length without the closing null, and
    // resizing to it drops the unused rest.
    std::string info(4096, '\0');
    GLsizei length = 0;
    gl->glGetShaderInfoLog(shader, static_cast<GLsizei>(info.size()), &length, info.data());
    info.resize(static_cast<std::size_t>(std::max<GLsizei>(0, length)));
    logError("Lumora: OpenGL setup failed: {}: {}", function, info);
    return false;
  };
  // `program` refers to a member, so a program that fails to link is still recorded there and the
  // destructor deletes it.
  const auto link = [&](const char* vertex, const char* fragment, unsigned& program) {
    unsigned shaders[2] = {0, 0};
    // If the vertex stage fails, the fragment stage is not compiled and its name stays 0, which
    // the clean-up below skips.
    bool ok = compile(GL_VERTEX_SHADER, vertex, shaders[0]) && compile(GL_FRAGMENT_SHADER, fragment, shaders[1]);
    if (ok) {
      program = gl->glCreateProgram();
      gl->glAttachShader(program, shaders[0]);
      gl->glAttachShader(program, shaders[1]);
      gl->glLinkProgram(program);
      GLint linked = 0;
      gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (!linked) {
        std::string info(4096, '\0');
        GLsizei length = 0;
        gl->glGetProgramInfoLog(program, static_cast<GLsizei>(info.size()), &length, info.data());
        info.resize(static_cast<std::size_t>(std::max<GLsizei>(0, length)));
        logError("Lumora: OpenGL setup failed: {}", info);
        ok = false;
      }
    }
    // A shader attached to a program is only marked for deletion here and goes when the program
    // does.
    for (unsigned shader : shaders) {
      if (shader) gl->glDeleteShader(shader);
    }
    // The sampler uniform is tied to texture unit 0, where all three passes bind their source.
    // glUniform acts on the program in use, hence the brief glUseProgram.
    if (ok) {
      gl->glUseProgram(program);
      gl->glUniform1i(gl->glGetUniformLocation(program, "image"), 0);
      gl->glUseProgram(0);
    }
    return ok;
  };
  if (!link("MESH_VERTEX", "WARP_FRAGMENT", programs_.warp) ||
      !link("OVERLAY_VERTEX", "OVERLAY_FRAGMENT", programs_.overlay) ||
      !link("FULL_SCREEN_VERTEX", "COMPOSITE_FRAGMENT", programs_.composite)) {
    context_->doneCurrent();
    return false;
  }
  // A uniform that the linked program does not use yields -1, and GL ignores values set at
  // location -1.
  locations_.decay = gl->glGetUniformLocation(programs_.warp, "decay");
  const unsigned c = programs_.composite;
  locations_.gamma = gl->glGetUniformLocation(c, "gamma");
  locations_.echoAlpha = gl->glGetUniformLocation(c, "echoAlpha");
  locations_.echoZoom = gl->glGetUniformLocation(c, "echoZoom");
  locations_.echoOrient = gl->glGetUniformLocation(c, "echoOrient");
  locations_.brighten = gl->glGetUniformLocation(c, "brighten");
  locations_.darken = gl->glGetUniformLocation(c, "darken");
  locations_.solarize = gl->glGetUniformLocation(c, "solarize");
  locations_.invert = gl->glGetUniformLocation(c, "invert");

  // A sampler object overrides the texture's own filter and wrap settings, so within one frame the
  // same picture can be read wrapped by the warp and clamped by the overlays. The linear minifying
  // filter needs no mipmaps.
  GLuint samplers[2];
  gl->glGenSamplers(2, samplers);
  wrapSampler_ = samplers[0];
  clampSampler_ = samplers[1];
  for (GLuint sampler : samplers) {
    gl->glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint mode = sampler == wrapSampler_ ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, mode);
    gl->glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, mode);
  }
  GLuint buffers[3];
  gl->glGenBuffers(3, buffers);
  indexBuffer_ = buffers[0];
  meshBuffer_ = buffers[1];
  overlayBuffer_ = buffers[2];
  const auto& indices = LumoMesh::indices();
  // Uploaded through GL_ARRAY_BUFFER because the element array binding belongs to a vertex array,
  // and none is bound here. contextObjects() binds the same buffer as the index buffer later.
  gl->glBindBuffer(GL_ARRAY_BUFFER, indexBuffer_);
  gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint16_t)), indices.data(),
                   GL_STATIC_DRAW);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  // One check at the end suffices: GL keeps an error flag until it is read, so a failure in an
  // earlier call still shows here.
  const bool fine = gl->glGetError() == GL_NO_ERROR;
  context_->doneCurrent();
  return fine;
}

LumoRenderer::~LumoRenderer() {
  // After an early failure in setUp() the context or the surface may be missing, and then there
  // are no GL objects to delete.
  if (!context_ || !surface_ || !context_->makeCurrent(surface_.get())) return;
  if (QOpenGLFunctions_3_3_Core* gl = functions()) {
    for (unsigned program : {programs_.warp, programs_.overlay, programs_.composite}) {
      if (program) gl->glDeleteProgram(program);
    }
    const GLuint samplers[2] = {wrapSampler_, clampSampler_};
    // Names still 0 after a failed setup are ignored by GL, here and for the buffers below.
    gl->glDeleteSamplers(2, samplers);
    const GLuint buffers[3] = {indexBuffer_, meshBuffer_, overlayBuffer_};
    gl->glDeleteBuffers(3, buffers);
    if (!textures_.empty()) gl->glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    // The other contexts' vertex arrays and framebuffers go with those contexts.
    if (auto own = contextObjects_.find(context_.get()); own != contextObjects_.end()) {
      const GLuint arrays[3] = {own->second.meshArray, own->second.overlayArray, own->second.emptyArray};
      gl->glDeleteVertexArrays(3, arrays);
      gl->glDeleteFramebuffers(1, &own->second.framebuffer);
    }
  }
  // The handlers capture `this`. Members are destroyed in reverse order, so context_ goes after
  // contextObjects_ and its own signal would otherwise erase from a destroyed map; a window's
  // context may outlive the renderer altogether.
  for (auto& [context, objects] : contextObjects_) QObject::disconnect(objects.destroyed);
  context_->doneCurrent();
}

bool LumoRenderer::makeCurrent() { return context_->makeCurrent(surface_.get()); }

void LumoRenderer::doneCurrent() { context_->doneCurrent(); }

// Returns the current context's record, making it on first use. Map nodes do not move when others
// are added, so the pointer holds until that context is destroyed.
LumoRenderer::ContextObjects* LumoRenderer::contextObjects() {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (!context) return nullptr;
  // Keyed by address: were records not erased with their context, a new one at the same address
  // would be given names that are not its own.
  if (auto found = contextObjects_.find(context); found != contextObjects_.end()) return &found->second;
  QOpenGLFunctions_3_3_Core* gl = functions();
  if (!gl || !gl->initializeOpenGLFunctions()) return nullptr;
  ContextObjects objects;
  GLuint arrays[3];
  gl->glGenVertexArrays(3, arrays);
  objects.meshArray = arrays[0];
  objects.overlayArray = arrays[1];
  objects.emptyArray = arrays[2];
  gl->glGenFramebuffers(1, &objects.framebuffer);

  // glVertexAttribPointer records the buffer bound at that moment in the vertex array. drawMesh()
  // can therefore refill meshBuffer_ under the same name without setting the attributes again.
  gl->glBindVertexArray(objects.meshArray);
  gl->glBindBuffer(GL_ARRAY_BUFFER, meshBuffer_);
  gl->glEnableVertexAttribArray(0);
  // A vertex is four floats, 16 bytes: position at byte 0, sampling position at byte 8. encode()
  // and prepare() fill the buffer in this order.
  gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
  gl->glEnableVertexAttribArray(1);
  gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  // This binding is stored in the bound vertex array, so it has to be made while meshArray is
  // bound; glDrawElements then takes its indices from it.
  gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);

  gl->glBindVertexArray(objects.overlayArray);
  gl->glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer_);
  // Attributes 0 to 3 follow this order, with the number of floats of each in `widths`; both lists
  // have to change together.
  const std::size_t offsets[4] = {offsetof(LumoOverlayVertex, color), offsetof(LumoOverlayVertex, position),
                                  offsetof(LumoOverlayVertex, uv), offsetof(LumoOverlayVertex, flags)};
  const GLint widths[4] = {4, 2, 2, 4};
  for (GLuint i = 0; i < 4; ++i) {
    gl->glEnableVertexAttribArray(i);
    gl->glVertexAttribPointer(i, widths[i], GL_FLOAT, GL_FALSE, kOverlayStride,
                              reinterpret_cast<const void*>(offsets[i]));
  }
  gl->glBindVertexArray(0);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The names die with their context; only the record must go.
  objects.destroyed = QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed,
                                       [this, context] { contextObjects_.erase(context); });
  // The record is copied in with its connection already set, which the destructor needs to
  // disconnect it.
  return &contextObjects_.emplace(context, objects).first->second;
}

// The storage starts undefined, so prepare() clears it. Errors are not read here; prepare() checks
// once for both textures.
unsigned LumoRenderer::newTexture(const Size& size) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  GLuint texture = 0;
  gl->glGenTextures(1, &texture);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  // Level 0 is the only level, so the texture is complete without mipmaps.
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(size.width),
                   static_cast<GLsizei>(size.height), 0, GL_RGBA, GL_FLOAT, nullptr);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Both new textures are made and filled before textures_ and size_ change, so a failed allocation
// leaves the old picture in use.
void LumoRenderer::prepare(std::int64_t width, std::int64_t height) {
  const Size wanted{width, height};
  // The usual case on repeated calls, settled without touching GL. Before the first success size_
  // is empty and equals no size.
  if (size_ == wanted) return;
  QOpenGLFunctions_3_3_Core* gl = functions();
  ContextObjects* objects = contextObjects();
  if (!gl || !objects || width < 1 || height < 1) return;
  // Reads away errors left by earlier calls, one per turn; otherwise the check below would take
  // them for a failed allocation.
  while (gl->glGetError() != GL_NO_ERROR) {
  }
  const unsigned made[2] = {newTexture(wanted), newTexture(wanted)};
  if (gl->glGetError() != GL_NO_ERROR) {
    gl->glDeleteTextures(2, made);
    return;
  }
  gl->glBindFramebuffer(GL_FRAMEBUFFER, objects->framebuffer);
  gl->glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  gl->glDisable(GL_BLEND);
  // glClear obeys the scissor box, so one left enabled in a view's context would leave part of the
  // new textures uncleared.
  gl->glDisable(GL_SCISSOR_TEST);
  gl->glClearColor(0, 0, 0, 1);
  for (unsigned texture : made) {
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!textures_.empty()) {
    // The latest picture, stretched into the new size through the identity warp.
    const auto& positions = LumoMesh::positions();
    // Each vertex samples its own place: clip (-1, 1), top left, gives (0, 0), the centre gives
    // (0.5, 0.5), and (1, -1) gives (1, 1), as v runs downwards.
    std::vector<float> identity;
    identity.reserve(positions.size() * 4);
    for (const LumoPoint& p : positions) {
      identity.insert(identity.end(), {p.x, p.y, (p.x + 1) / 2, (1 - p.y) / 2});
    }
    gl->glBindVertexArray(objects->meshArray);
    // Clamped sampling keeps the opposite edge from being filtered in at the border. made[1] stays
    // black; the next encode() draws into it.
    drawMesh(*objects, made[0], textures_[0], wanted, identity, false, 1.0f);
    gl->glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  }
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  textures_.assign(made, made + 2);
  size_ = wanted;
}

// Leaves the framebuffer bound and the viewport set, and drawOverlays() relies on both. `source`
// must differ from `target`, since reading a texture while drawing into it is undefined in GL.
void LumoRenderer::drawMesh(ContextObjects& objects, unsigned target, unsigned source, const Size& size,
                            std::span<const float> vertices, bool wrap, float decay) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  gl->glBindFramebuffer(GL_FRAMEBUFFER, objects.framebuffer);
  gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  gl->glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  gl->glDisable(GL_BLEND);
  gl->glBindBuffer(GL_ARRAY_BUFFER, meshBuffer_);
  // Replaces the whole store on each draw, so the driver can supply fresh memory instead of
  // waiting for a draw that still reads the old one.
  gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STREAM_DRAW);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl->glUseProgram(programs_.warp);
  gl->glUniform1f(locations_.decay, decay);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, source);
  gl->glBindSampler(0, wrap ? wrapSampler_ : clampSampler_);
  gl->glBindVertexArray(objects.meshArray);
  // The indices are 16-bit, as uploaded in setUp(), and `vertices` must hold four floats for each
  // vertex they refer to.
  gl->glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(LumoMesh::indexCount), GL_UNSIGNED_SHORT, nullptr);
}

// Draws into whatever drawMesh() left bound, so it has to follow it. `source` is the previous
// picture, not the one being drawn.
void LumoRenderer::drawOverlays(ContextObjects& objects, std::span<const LumoOverlayVertex> vertices,
                                unsigned source, bool additive) {
  if (vertices.empty()) return;
  QOpenGLFunctions_3_3_Core* gl = functions();
  gl->glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer_);
  gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STREAM_DRAW);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  // With alpha 0.25, a colour of 1 over 0.5 gives 0.25 + 0.375 = 0.625 when blended and 0.25 + 0.5
  // = 0.75 when additive. Blending is switched off again at the end.
  gl->glEnable(GL_BLEND);
  // Colour by the source's alpha; the picture's alpha keeps the source's alone.
  gl->glBlendFuncSeparate(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  gl->glUseProgram(programs_.overlay);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, source);
  gl->glBindSampler(0, clampSampler_);
  gl->glBindVertexArray(objects.overlayArray);
  gl->glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
  gl->glDisable(GL_BLEND);
}

// Used by encode() and redraw(), which both unbind the vertex array, sampler and program
// afterwards.
void LumoRenderer::composite(ContextObjects& objects, unsigned source, const LumoComposite& composite,
                             const Target& target) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  gl->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  gl->glViewport(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height));
  gl->glDisable(GL_BLEND);
  // Without this a scissor box left on in the view's context would limit both the clear and the
  // picture.
  gl->glDisable(GL_SCISSOR_TEST);
  gl->glClearColor(0, 0, 0, 1);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  gl->glUseProgram(programs_.composite);
  gl->glUniform1f(locations_.gamma, composite.gamma);
  gl->glUniform1f(locations_.echoAlpha, composite.echoAlpha);
  // Zero and negative zooms reach the shader as 0.01.
  gl->glUniform1f(locations_.echoZoom, std::max(composite.echoZoom, 0.01f));
  gl->glUniform1f(locations_.echoOrient, static_cast<float>(composite.echoOrient));
  gl->glUniform1f(locations_.brighten, composite.brighten);
  gl->glUniform1f(locations_.darken, composite.darken);
  gl->glUniform1f(locations_.solarize, composite.solarize);
  gl->glUniform1f(locations_.invert, composite.invert);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, source);
  gl->glBindSampler(0, clampSampler_);
  // The core profile does not draw without a vertex array bound. This one has no attributes
  // enabled, so no vertex buffer is read for the three vertices.
  gl->glBindVertexArray(objects.emptyArray);
  gl->glDrawArrays(GL_TRIANGLES, 0, 3);
}

// All checks come before the first draw, so a refused frame leaves the textures and lastComposite_
// as they were.
bool LumoRenderer::encode(const LumoFrame& frame, const Target& target) {
  if (textures_.size() != 2 || !size_) return false;
  // The index buffer addresses the full mesh; fewer samples would leave vertices without data.
  if (frame.samples.size() != static_cast<std::size_t>(LumoMesh::vertexCount)) return false;
  QOpenGLFunctions_3_3_Core* gl = functions();
  ContextObjects* objects = contextObjects();
  if (!gl || !objects) return false;
  // Source and target are separate textures because GL does not define reading from the one being
  // drawn into.
  const unsigned source = textures_[0];
  const unsigned drawn = textures_[1];

  const auto& positions = LumoMesh::positions();
  // clear() keeps the capacity, so later frames reuse the memory.
  meshVertices_.clear();
  meshVertices_.reserve(positions.size() * 4);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    meshVertices_.insert(meshVertices_.end(),
                         {positions[i].x, positions[i].y, frame.samples[i].x, frame.samples[i].y});
  }
  drawMesh(*objects, drawn, source, *size_, meshVertices_, frame.wrap, frame.decay);
  // Alpha triangles go first: drawn after the additive ones, they would cover the light those add.
  drawOverlays(*objects, frame.alphaTriangles, source, false);
  drawOverlays(*objects, frame.additiveTriangles, source, true);
  composite(*objects, drawn, frame.composite, target);
  gl->glBindVertexArray(0);
  // A sampler left on unit 0 would override the filtering and wrapping of textures that other code
  // draws in this context.
  gl->glBindSampler(0, 0);
  gl->glUseProgram(0);
  // Index 0 is now the picture just drawn, which the next warp, redraw(), prepare() and
  // readTexture(0) take as the latest.
  std::swap(textures_[0], textures_[1]);
  lastComposite_ = frame.composite;
  return true;
}

// Neither warps nor swaps, so repeated calls do not move the feedback on. After a resize by
// prepare() it shows the picture carried over.
void LumoRenderer::redraw(const Target& target) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  ContextObjects* objects = contextObjects();
  if (!gl || !objects) return;
  // Textures can exist before a frame has been encoded; with no composite settings to repeat, the
  // target is just cleared.
  if (!lastComposite_ || textures_.empty()) {
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl->glViewport(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height));
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  composite(*objects, textures_[0], *lastComposite_, target);
  gl->glBindVertexArray(0);
  gl->glBindSampler(0, 0);
  gl->glUseProgram(0);
}

// Empty without a current context, before prepare() or for an index out of range. Unlike drawing,
// reading back waits until the GPU has finished the picture.
std::vector<float> LumoRenderer::readTexture(int index) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  if (!gl || !size_ || index < 0 || index >= static_cast<int>(textures_.size())) return {};
  const auto width = static_cast<std::size_t>(size_->width);
  const auto height = static_cast<std::size_t>(size_->height);
  std::vector<float> bottomUp(width * height * 4);
  // A row is 16 bytes per pixel, so with an alignment of 4 GL adds no padding and the rows fill
  // the vector exactly.
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl->glBindTexture(GL_TEXTURE_2D, textures_[static_cast<std::size_t>(index)]);
  gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, bottomUp.data());
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  std::vector<float> rows(bottomUp.size());
  const std::size_t row = width * 4;
  for (std::size_t y = 0; y < height; ++y) {
    // GL gives the bottom row first. With a height of 3, output row 0 comes from row 2, row 1 from
    // itself and row 2 from row 0.
    std::memcpy(&rows[y * row], &bottomUp[(height - 1 - y) * row], row * sizeof(float));
  }
  return rows;
}

void LumoRenderer::putPicture(std::span<const float> rgba) {
  QOpenGLFunctions_3_3_Core* gl = functions();
  if (!gl || !size_ || textures_.empty()) return;
  const auto width = static_cast<std::size_t>(size_->width);
  const auto height = static_cast<std::size_t>(size_->height);
  // A span of any other length is ignored, as the row copies below would run past its end or leave
  // some of it out. A 16 x 16 picture takes 1024 floats.
  if (rgba.size() != width * height * 4) return;
  std::vector<float> bottomUp(rgba.size());
  const std::size_t row = width * 4;
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(&bottomUp[y * row], &rgba[(height - 1 - y) * row], row * sizeof(float));
  }
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl->glBindTexture(GL_TEXTURE_2D, textures_[0]);
  // Overwrites the existing storage, so size and format stay; GL converts the floats to half
  // floats.
  gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                      GL_FLOAT, bottomUp.data());
  gl->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace ondrel
