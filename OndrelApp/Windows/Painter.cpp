#include "OndrelApp/Windows/Painter.h"

#include <QImage>
#include <QPainter>

#include "Platform/Foundation/SkinText.h"

namespace ondrel {

void Painter::sprite(const Sprite& sprite, Point at) const {
  const QImage image = skin.image(sprite);
  if (image.isNull()) return;
  // At its own size: a sprite that reaches past its sheet draws only the part on the sheet.
  context.drawImage(QPointF(at.x, at.y), image);
}

void Painter::text(std::string_view utf8, Point at) const {
  double x = at.x;
  for (std::string_view character : skintext::characters(utf8)) {
    sprite(Sprite::Font::glyph(character), {x, at.y});
    x += Sprite::Font::glyphWidth;
  }
}

}  // namespace ondrel
