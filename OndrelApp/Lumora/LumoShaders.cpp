// The renderer's six shader functions in one GLSL 330 source. Each program compiles it twice, once
// per stage, after "#version 330 core" and a #define that picks the function:
//   MESH_VERTEX + WARP_FRAGMENT              the warp pass
//   OVERLAY_VERTEX + OVERLAY_FRAGMENT        the overlay triangles (both blendings)
//   FULL_SCREEN_VERTEX + COMPOSITE_FRAGMENT  the composite
// Texture coordinates arrive with v downwards; sampling uses t = 1 - v, because GL stores the
// rows of a picture from the bottom.
#include "OndrelApp/Lumora/LumoRenderer.h"

namespace ondrel {

std::string_view LumoRenderer::builtInShaderSource() noexcept {
  return R"glsl(
// The warp stores half floats rounded to the nearest, as designed, also where the driver's own
// conversion would cut towards zero (which makes faint trails fade faster than their decay).
#ifdef GL_ARB_shading_language_packing
#extension GL_ARB_shading_language_packing : enable
vec3 asStored(vec3 c) { return vec3(unpackHalf2x16(packHalf2x16(c.rg)), unpackHalf2x16(packHalf2x16(vec2(c.b, 0.0))).x); }
#else
vec3 asStored(vec3 c) { return c; }
#endif

vec4 picture(sampler2D image, vec2 uv) { return texture(image, vec2(uv.x, 1.0 - uv.y)); }
vec3 towards(vec3 a, vec3 b, float t) { return a + (b - a) * t; }

#ifdef MESH_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 sampleAt;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  sampleAt = uv;
}
#endif

#ifdef WARP_FRAGMENT
in vec2 sampleAt;
uniform sampler2D image;
uniform float decay;
out vec4 colour;
void main() {
  vec3 c = picture(image, sampleAt).rgb * decay - 1.0 / 1024.0;
  colour = vec4(asStored(clamp(c, 0.0, 1.0)), 1.0);
}
#endif

#ifdef OVERLAY_VERTEX
layout(location = 0) in vec4 color;
layout(location = 1) in vec2 position;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 flags;
out vec4 tint;
out vec2 sampleAt;
out float textured;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  tint = color;
  sampleAt = uv;
  textured = flags.x;
}
#endif

#ifdef OVERLAY_FRAGMENT
in vec4 tint;
in vec2 sampleAt;
in float textured;
uniform sampler2D image;
out vec4 colour;
void main() {
  vec4 c = tint;
  if (textured > 0.5) c.rgb *= picture(image, sampleAt).rgb;
  colour = c;
}
#endif

#ifdef FULL_SCREEN_VERTEX
out vec2 sampleAt;
void main() {
  int id = gl_VertexID;
  vec2 p = vec2(float((2 * id) & 2), float(id & 2));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
  sampleAt = vec2(p.x, 1.0 - p.y);
}
#endif

#ifdef COMPOSITE_FRAGMENT
in vec2 sampleAt;
uniform sampler2D image;
uniform float gamma;
uniform float echoAlpha;
uniform float echoZoom;
uniform float echoOrient;
uniform float brighten;
uniform float darken;
uniform float solarize;
uniform float invert;
out vec4 colour;
void main() {
  vec3 c = picture(image, sampleAt).rgb;
  if (echoAlpha > 0.0) {
    vec2 e = (sampleAt - 0.5) / echoZoom + 0.5;
    int o = int(echoOrient);
    if ((o & 1) != 0) e.x = 1.0 - e.x;
    if ((o & 2) != 0) e.y = 1.0 - e.y;
    c = towards(c, picture(image, e).rgb, echoAlpha);
  }
  c = clamp(c * gamma, 0.0, 1.0);
  c = towards(c, sqrt(c), brighten);
  c = towards(c, c * c, darken);
  c = towards(c, 4.0 * c * (1.0 - c), solarize);
  c = towards(c, 1.0 - c, invert);
  colour = vec4(c, 1.0);
}
#endif
)glsl";
}

}  // namespace ondrel
