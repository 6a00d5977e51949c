// Synced lyrics over the Lumora picture: one line at a time, the line current at the playback
// time, large, white and centred near the bottom. A line rises in and out with a short fade; the
// next line is rendered in the background before it is due, so a change only shows a prepared
// image. Styles: `off` shows nothing; `halo` is white bold text with a dark glow whose lines rise
// in and away; `band` is white text on a translucent black rounded band that reshapes from line
// to line while the lines fade in place. The overlay keeps clear of the track card at the bottom:
// its owner gives the card's clearance and the lines stand above it.
//
// A mouse-transparent child widget painting cached images at the screen's pixel density; Qt's
// animation framework moves them, all on one cubic Bézier curve (0.33, 1) (0.68, 1), and the
// animations' current values are what is painted. Distances are in device-independent pixels
// with y upwards from the bottom of the view, as the text block stands on its base point.
//
// Main thread only, except draw(), which is pure and runs on the main queue's background workers
// for look-ahead lines. Nothing throws but std::bad_alloc.
#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Lyrics/Lyrics.h"

class QVariantAnimation;

namespace ondrel {

class LumoLyrics final : public QWidget {
 public:
  enum class Style { off, halo, band };
  static constexpr std::array<Style, 3> allStyles = {Style::off, Style::halo, Style::band};
  static std::string_view rawValue(Style style) noexcept;
  static std::optional<Style> styleFromRawValue(std::string_view text) noexcept;

  // A rendered line: the image at the screen's density, margins included, and the size of the
  // text block itself (without margins).
  struct Drawn {
    QImage image;
    QSizeF text;
  };
  // How lines are drawn now, from the view's size and density.
  struct Setting {
    double fontSize = 0;  // the unit of every distance
    double width = 0;     // the widest a line may be
    Style style = Style::off;
    double scale = 1;
    double maxHeight = 0;  // no image is taller than the view
    QString family;        // of the application's font, drawn bold
    friend bool operator==(const Setting&, const Setting&) = default;
  };

  explicit LumoLyrics(QWidget* parent = nullptr);
  ~LumoLyrics() override;

  Style style() const noexcept { return style_; }
  // The owner calls reset() after changing it.
  void setStyle(Style style) noexcept { style_ = style; }
  const std::shared_ptr<const Lyrics>& lyrics() const noexcept { return lyrics_; }
  // Lyrics whose line texts differ reset the overlay; a new timing alone keeps the line shown.
  // Shared with the caller: nothing is copied, however long the lyrics.
  void setLyrics(std::shared_ptr<const Lyrics> lyrics);
  void setLyrics(std::optional<Lyrics> lyrics) {
    setLyrics(lyrics ? std::make_shared<const Lyrics>(std::move(*lyrics)) : nullptr);
  }

  // Brings the overlay up to date for the playback `time` (none: nothing plays), keeping
  // `clearance` pixels at the bottom free.
  void update(std::optional<double> time, double clearance);
  // Clears everything at once, forgets rendered lines and discards background renders.
  void reset();

  Setting setting() const;
  // The line as an image, or none (no width, or no image could be made). Pure; any thread.
  // Only the first 1,000 grapheme clusters (and of them at most 4,000 UTF-16 units) are laid out.
  static std::optional<Drawn> draw(const std::string& text, const Setting& setting);

  // Test view.
  struct Shown {
    std::string text;
    double opacity = 0;
    QPointF centre;  // of the line's image, in widget coordinates (y down)
    QSizeF size;     // of the image, in widget pixels
    bool leaving = false;
  };
  std::vector<Shown> shown() const;
  std::optional<std::string> currentText() const;
  std::vector<std::string> cachedTexts() const;
  const std::optional<std::string>& preparing() const noexcept { return preparing_; }
  double bandOpacity() const noexcept { return band_.opacity; }
  QSizeF bandSize() const noexcept { return band_.size; }
  QPointF base() const noexcept { return base_; }  // y upwards from the bottom
  std::int64_t generation() const noexcept { return generation_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Line;
  struct Band {
    double opacity = 0;
    QSizeF size;
    double centreY = 0;  // above the base point
    QVariantAnimation* animation = nullptr;
  };

  void showLine(const std::optional<std::string>& text);
  void fadeOut(const std::shared_ptr<Line>& line);
  // Clears the line's pointer to `animation` when that is deleted.
  void forget(const std::shared_ptr<Line>& line, QVariantAnimation* animation);
  void setBand(std::optional<QSizeF> size, bool animated);
  void lift(bool animated, double delay);
  QPointF liftTarget() const;
  void prepare(const std::string& text);
  std::shared_ptr<const Drawn> image(const std::string& text);
  void keep(const std::string& text, std::shared_ptr<const Drawn> drawn);
  double rise() const;
  // A 0 → 1 animation over `seconds` after `delay`, eased; `apply` gets the eased value.
  QVariantAnimation* animate(double seconds, double delay, std::function<void(double)> apply,
                             std::function<void()> done = {});

  Style style_ = Style::off;
  double scale_ = 0;  // the density lines were drawn for
  std::shared_ptr<const Lyrics> lyrics_;
  QPointF base_;
  QVariantAnimation* baseAnimation_ = nullptr;
  Band band_;
  std::vector<std::shared_ptr<Line>> lines_;  // on screen, the leaving ones included
  std::shared_ptr<Line> current_;
  double clearance_ = 0;
  // Set by reset(): the next update places the base for its clearance, whatever it is (a reset
  // while a card was up leaves the base lifted and the stored clearance 0).
  bool placeBase_ = false;
  std::deque<std::pair<std::string, std::shared_ptr<const Drawn>>> images_;  // oldest first, at most 3
  std::int64_t generation_ = 0;
  std::optional<std::string> preparing_;
  std::shared_ptr<LumoLyrics*> self_;
};

}  // namespace ondrel
