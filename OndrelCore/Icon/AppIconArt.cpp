#include "OndrelCore/Icon/AppIconArt.h"

#include <QColorSpace>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ondrel::AppIconArt {

// Working memory of an animation's frames, kept from one frame to the next: fresh memory of a
// few hundred kilobytes on every frame costs far more (the first touch of each page) than
// clearing memory already at hand.
struct Scratch {
  std::vector<float> alpha, pass;
  QImage layer, glow, frame;
};

namespace {

constexpr QRectF body{100, 100, 824, 824};
constexpr QRectF panelRect{190, 220, 644, 584};
constexpr double panelRadius = 46;
// The bars' left edge and the panel's inner base line.
constexpr double barsX = 512 - 281;
constexpr double barsBase = 804 - 40;

QColor rgb(unsigned value, double alpha = 1) {
  QColor c((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor rgb255(int r, int g, int b, double alpha = 1) {
  QColor c(r, g, b);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QImage blank(int pixels) {
  QImage image(pixels, pixels, QImage::Format_RGBA8888_Premultiplied);
  image.setColorSpace(QColorSpace::SRgb);
  image.fill(Qt::transparent);
  return image;
}

// `image` made a blank picture of `pixels`, in the memory it already has when it can.
void reuseBlank(QImage& image, int pixels) {
  if (image.width() != pixels || image.height() != pixels || image.format() != QImage::Format_RGBA8888_Premultiplied)
    image = blank(pixels);
  else
    image.fill(Qt::transparent);
}

QPainterPath rounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// A linear gradient from `top` to `bottom` (vertical), colours spread evenly, padded beyond its
// ends (the "extended" gradient).
QLinearGradient vertical(double top, double bottom, std::initializer_list<QColor> colours) {
  QLinearGradient gradient(0, top, 0, bottom);
  const double steps = static_cast<double>(colours.size() - 1);
  int i = 0;
  for (const QColor& c : colours) gradient.setColorAt(i++ / steps, c);
  gradient.setSpread(QGradient::PadSpread);
  return gradient;
}

QLinearGradient metal(double top, double bottom) { return vertical(top, bottom, {rgb(0x4A4D53), rgb(0x232528)}); }
QLinearGradient amber(double top, double bottom) {
  return vertical(top, bottom, {rgb(0xFFE7A8), rgb(0xFFB23A), rgb(0xB8641A)});
}

// out[x] = the sum over i from `from` to `to`, in that order, of kernel[i] * source[x + i * step],
// for x below n. Four pixels at a time: each lane adds its own terms in the same order as one
// pixel alone would, so the sums are the same to the bit.
void blurRun(float* out, const float* source, int n, std::ptrdiff_t step, const float* kernel, int from, int to) {
  typedef float Four __attribute__((vector_size(16)));
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    Four v = {0, 0, 0, 0};
    for (int i = from; i <= to; ++i) {
      Four a;
      std::memcpy(&a, source + x + i * step, sizeof a);
      const float k = kernel[i];
      v = v + Four{k, k, k, k} * a;
    }
    std::memcpy(out + x, &v, sizeof v);
  }
  for (; x < n; ++x) {
    float v = 0;
    for (int i = from; i <= to; ++i) v += kernel[i] * source[x + i * step];
    out[x] = v;
  }
}

// std::lround of a value in 0...255 as a byte: half-way cases away from zero. The float widened
// to double plus one half is exact there, so truncating it rounds exactly as lround does.
uchar roundedByte(float value) { return static_cast<uchar>(static_cast<int>(double(value) + 0.5)); }

// A shadow of the picture's shape: its alpha blurred by a Gaussian of `sigma` pixels, moved by
// `offset` pixels, in `colour` (whose alpha scales it). Premultiplied, the picture's size.
// Only the rectangle around the shape's pixels that the blur can reach is worked out: everywhere
// else every term of the blur is zero, so the result is the same as a blur of the whole picture
// (the glow of a few icon bars costs a fraction of a full 256-pixel blur on every frame).
// `scratch`: working memory kept between calls, or null.
QImage shadowOf(const QImage& shape, double sigma, QPoint offset, const QColor& colour, Scratch* scratch = nullptr) {
  const int w = shape.width(), h = shape.height();
  std::vector<float> ownAlpha, ownPass;
  std::vector<float>& alpha = scratch ? scratch->alpha : ownAlpha;
  std::vector<float>& pass = scratch ? scratch->pass : ownPass;
  alpha.assign(static_cast<std::size_t>(w) * h, 0.0f);
  pass.assign(alpha.size(), 0.0f);
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    const uchar* line = shape.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uchar value = line[4 * x + 3];
      if (value == 0) continue;
      alpha[static_cast<std::size_t>(y) * w + x] = value / 255.0f;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  QImage ownOut;
  QImage& out = scratch ? scratch->glow : ownOut;
  reuseBlank(out, w);
  if (right < 0) return out;
  if (sigma > 0.05) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5f * i * i / float(sigma * sigma));
    for (float& k : kernel) k /= sum;
    // What the blur reaches: the shape's rectangle grown by the kernel's radius.
    const int reachLeft = std::max(0, left - radius), reachRight = std::min(w - 1, right + radius);
    const int reachTop = std::max(0, top - radius), reachBottom = std::min(h - 1, bottom + radius);
    // Pixels whose whole kernel lies inside the picture run four at a time (blurRun).
    const int innerLeft = std::max(reachLeft, radius), innerRight = std::min(reachRight, w - 1 - radius);
    for (int y = top; y <= bottom; ++y) {
      const float* row = alpha.data() + static_cast<std::size_t>(y) * w;
      float* to = pass.data() + static_cast<std::size_t>(y) * w;
      for (int x = reachLeft; x <= reachRight; ++x) {
        if (x == innerLeft && innerLeft <= innerRight) {
          blurRun(to + x, row + x, innerRight - innerLeft + 1, 1, kernel.data() + radius, -radius, radius);
          x = innerRight;
          continue;
        }
        float v = 0;
        for (int i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i) v += kernel[i + radius] * row[x + i];
        to[x] = v;
      }
    }
    for (int y = reachTop; y <= reachBottom; ++y)
      blurRun(alpha.data() + static_cast<std::size_t>(y) * w + reachLeft,
              pass.data() + static_cast<std::size_t>(y) * w + reachLeft, reachRight - reachLeft + 1, w,
              kernel.data() + radius, std::max(-radius, -y), std::min(radius, h - 1 - y));
    left = reachLeft;
    right = reachRight;
    top = reachTop;
    bottom = reachBottom;
  }
  const float a = colour.alphaF();
  const float r = colour.redF(), g = colour.greenF(), b = colour.blueF();
  for (int y = std::max(0, top + offset.y()); y <= std::min(h - 1, bottom + offset.y()); ++y) {
    const int sy = y - offset.y();
    uchar* line = out.scanLine(y);
    for (int x = std::max(0, left + offset.x()); x <= std::min(w - 1, right + offset.x()); ++x) {
      const int sx = x - offset.x();
      const float coverage = std::clamp(alpha[static_cast<std::size_t>(sy) * w + sx] * a, 0.0f, 1.0f);
      line[4 * x + 0] = roundedByte(r * coverage * 255);
      line[4 * x + 1] = roundedByte(g * coverage * 255);
      line[4 * x + 2] = roundedByte(b * coverage * 255);
      line[4 * x + 3] = roundedByte(coverage * 255);
    }
  }
  return out;
}

// A painter in the design space (1024 units across the picture), antialiased.
void designSpace(QPainter& painter, int pixels) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(pixels / 1024.0, pixels / 1024.0);
}

void brushedMetal(QPainter& painter, const QRectF& rect) {
  painter.fillRect(rect, metal(rect.top(), rect.bottom()));
  const QColor white = rgb255(255, 255, 255, 0.025);
  for (double y = rect.top(); y < rect.bottom(); y += 12) painter.fillRect(QRectF(rect.left(), y, rect.width(), 3), white);
}

void lcdPanel(QPainter& painter, bool grid) {
  const QPainterPath panel = rounded(panelRect, panelRadius);
  painter.save();
  painter.fillPath(panel, rgb255(13, 11, 7));
  painter.setClipPath(panel, Qt::IntersectClip);
  if (grid) {
    const QColor line = rgb255(26, 20, 10);
    for (double y = 230; y < 804; y += 46) painter.fillRect(QRectF(panelRect.left(), y, panelRect.width(), 2), line);
    for (double x = 200; x < 834; x += 46) painter.fillRect(QRectF(x, panelRect.top(), 2, panelRect.height()), line);
  }
  QLinearGradient shade(0, 220, 0, 260);
  shade.setColorAt(0, rgb255(0, 0, 0, 0.55));
  shade.setColorAt(1, rgb255(0, 0, 0, 0));
  painter.fillRect(QRectF(panelRect.left(), 220, panelRect.width(), 40), shade);
  painter.restore();
  painter.strokePath(panel, QPen(rgb255(0, 0, 0, 0.6), 5));
  painter.strokePath(rounded(panelRect.adjusted(-6, -6, 6, 6), 52), QPen(rgb255(255, 255, 255, 0.1), 3));
}

// Draws the bars and peaks with their glow. `transform` is the design transform of `target`'s
// painter; `scale` converts design units to pixels for the glow's blur.
void lcdBars(QImage& target, const QTransform& transform, const Bars& bars, double scale, Scratch* scratch = nullptr) {
  QImage ownLayer;
  QImage& layer = scratch ? scratch->layer : ownLayer;
  reuseBlank(layer, target.width());
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(transform);
    QPainterPath segments;
    for (std::size_t i = 0; i < bars.heights.size(); ++i)
      for (std::int64_t j = 1; j <= bars.heights[i]; ++j)
        segments.addRect(QRectF(barsX + 82.0 * i, barsBase + 6 - 46.0 * j, 70, 36));
    if (!segments.isEmpty()) p.fillPath(segments, amber(barsBase - 460, barsBase));
    const QColor peak = rgb255(255, 241, 194);
    for (std::size_t i = 0; i < bars.peaks.size() && i < bars.heights.size(); ++i) {
      const std::int64_t top = bars.peaks[i];
      if (bars.heights[i] < top) p.fillRect(QRectF(barsX + 82.0 * i, barsBase + 24 - 46.0 * (top + 1), 70, 12), peak);
    }
  }
  QImage glow = shadowOf(layer, 18 * scale / 2, QPoint(0, 0), rgb255(255, 178, 58, 0.35), scratch);
  QPainter p(&target);
  p.drawImage(0, 0, glow);
  p.drawImage(0, 0, layer);
}

QImage small16() {
  QImage image = blank(16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.save();
  p.setClipPath(rounded(QRectF(1, 1, 14, 14), 3));
  p.fillRect(QRectF(0, 0, 16, 16), metal(1, 15));
  p.restore();
  p.fillPath(rounded(QRectF(3, 3, 10, 10), 1), rgb255(13, 11, 7));
  QPainterPath bars;
  for (const QRectF& r : {QRectF(4, 7, 2, 5), QRectF(7, 4, 2, 8), QRectF(10, 6, 2, 6)}) bars.addRect(r);
  p.fillPath(bars, amber(4, 12));
  return image;
}

QImage small32(int pixels) {
  QImage image = blank(pixels);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(pixels / 32.0, pixels / 32.0);
  p.save();
  p.setClipPath(rounded(QRectF(3, 3, 26, 26), 6));
  p.fillRect(QRectF(0, 0, 32, 32), metal(3, 29));
  p.restore();
  p.strokePath(rounded(QRectF(3.5, 3.5, 25, 25), 5.5), QPen(rgb255(14, 15, 17), 1));
  p.fillPath(rounded(QRectF(6, 7, 20, 19), 2), rgb255(13, 11, 7));
  QPainterPath bars;
  for (const QRectF& r : {QRectF(7, 16, 3, 9), QRectF(12, 10, 3, 15), QRectF(17, 13, 3, 12), QRectF(22, 18, 3, 7)})
    bars.addRect(r);
  p.fillPath(bars, amber(9, 25));
  return image;
}

// The background square of avatar and touch: metal, then the panel and the still bars scaled by
// `zoom` about the centre.
QImage square(int pixels, const QRectF& metalRect, double zoom) {
  QImage image = blank(pixels);
  QTransform transform;
  {
    QPainter p(&image);
    designSpace(p, pixels);
    p.translate(512, 512);
    p.scale(zoom, zoom);
    p.translate(-512, -512);
    brushedMetal(p, metalRect);
    lcdPanel(p, true);
    transform = p.transform();
  }
  lcdBars(image, transform, Bars::still(), zoom * pixels / 1024.0);
  return image;
}

}  // namespace

const Bars& Bars::still() {
  static const Bars bars{{5, 8, 10, 7, 9, 6, 4}, {7, 9, 10, 9, 10, 8, 6}};
  return bars;
}

QImage detailed(int pixels, const std::optional<Bars>& bars) {
  if (pixels <= 0) return {};
  const double k = pixels / 1024.0;
  QImage image = blank(pixels);
  {
    // The body's drop shadow: 12 units down, a blur of 28 units (a Gaussian of half that).
    QImage shape = blank(pixels);
    {
      QPainter p(&shape);
      designSpace(p, pixels);
      p.fillPath(rounded(body, 185), Qt::black);
    }
    QPainter p(&image);
    p.drawImage(0, 0, shadowOf(shape, 14 * k, QPoint(0, static_cast<int>(std::lround(12 * k))), rgb255(0, 0, 0, 0.45)));
  }
  QTransform transform;
  {
    QPainter p(&image);
    designSpace(p, pixels);
    const QPainterPath outline = rounded(body, 185);
    p.fillPath(outline, rgb255(35, 37, 40));
    p.save();
    p.setClipPath(outline);
    brushedMetal(p, body);
    p.restore();
    p.strokePath(outline, QPen(rgb255(14, 15, 17, 0.9), 6));
    p.strokePath(rounded(body.adjusted(7, 7, -7, -7), 178), QPen(rgb255(255, 255, 255, 0.12), 3));
    lcdPanel(p, pixels > 255);
    transform = p.transform();
  }
  if (bars) lcdBars(image, transform, *bars, k);
  return image;
}

QImage image(int pixels) {
  if (pixels == 16) return small16();
  if (pixels == 32 || pixels == 64) return small32(pixels);
  return detailed(pixels, Bars::still());
}

QImage avatar(int pixels) {
  if (pixels <= 0) return {};
  return square(pixels, QRectF(0, 0, 1024, 1024), 1.08);
}

QImage touch(int pixels) {
  if (pixels <= 0) return {};
  return square(pixels, body, 1024.0 / 824.0);
}

Frames::Frames(int pixels)
    : pixels_(pixels), background_(detailed(pixels, std::nullopt)), scratch_(std::make_shared<Scratch>()) {}

QImage Frames::image(const Bars& bars) const {
  if (background_.isNull()) return {};
  // The last frame's memory is drawn over again once nobody holds that frame any more.
  QImage& frame = scratch_->frame;
  if (frame.size() != background_.size() || frame.format() != background_.format() || !frame.isDetached())
    frame = background_.copy();
  else
    std::memcpy(frame.bits(), background_.constBits(), std::size_t(background_.sizeInBytes()));
  QTransform transform;
  transform.scale(pixels_ / 1024.0, pixels_ / 1024.0);
  lcdBars(frame, transform, bars, pixels_ / 1024.0, scratch_.get());
  return frame;
}

}  // namespace ondrel::AppIconArt
