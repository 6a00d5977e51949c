// Drawing from the skin in one drawing pass: sprites, and text in the skin's 5 x 6 bitmap font.
//
// The painter draws in skin pixels in the view's own space (y grows downwards); the caller has
// already scaled the QPainter to skin pixels (2 at double size), turned smoothing off so that
// doubled pixels stay sharp, and clipped it. Made at the start of a pass and dropped at its end.
// Main thread (the QPainter's thread).
#pragma once

#include <string_view>

#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/Sprite.h"

class QPainter;

namespace ondrel {

class Painter {
 public:
  Painter(QPainter& context_, Skin skin_) : context(context_), skin(std::move(skin_)) {}

  // Draws the sprite's picture unscaled, upright, with its top-left corner at `at`; nothing when
  // the skin has no picture for it (the sheet is missing or the rectangle lies outside it).
  void sprite(const Sprite& sprite, Point at) const;
  // Draws the text one cell per user-perceived character, the first cell's top-left corner at `at`,
  // each next one 5 pixels on (whether or not a picture was drawn): n characters cover 5 n pixels.
  // Characters without a cell draw the space cell. No clipping, cutting or padding.
  void text(std::string_view utf8, Point at) const;

  QPainter& context;
  Skin skin;
};

}  // namespace ondrel
