// The card that introduces a track: a translucent dark panel with rounded corners in the lower
// left corner of the view, holding the cover, the title, a subtitle and, when the owner knows it,
// the track that plays next. It fades in when shown and out when hidden (0.4 s each, on the main
// queue's clock), never takes a mouse click, derives every size from one unit of length and tells
// its owner how much room at the bottom it covers (clearance).
//
// The card paints everything itself with its own alpha, so it needs no compositor when it lies
// over another view. Geometry is computed in the card's own space with the origin at its lower
// left and y upwards (as the layout rules are written) and converted once when painting.
//
// Main thread only; needs a QGuiApplication (fonts). Nothing throws but std::bad_alloc.
#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class TrackCard : public QWidget {
 public:
  struct Content {
    QImage cover;  // null: no cover
    std::string title;
    std::string subtitle;               // empty: no subtitle row
    std::optional<std::string> next;    // none: no next-track line
    friend bool operator==(const Content&, const Content&) = default;
  };

  // Where the layout put things, in the card's lower-left space.
  struct Geometry {
    double unit = 0;
    QRectF panel;
    QRectF cover;  // empty without a cover
    QRectF title, subtitle, next;  // empty for a hidden row
    double textWidth = 0;
    QFont titleFont, subtitleFont, nextFont, nextTitleFont;
  };

  static constexpr double fadeSeconds = 0.4;
  static constexpr const char* nextPrefix = "Up next  ";

  explicit TrackCard(QWidget* parent = nullptr);

  using QWidget::hide;
  using QWidget::show;
  // Fills the card (when the content differs) and fades it in unless it is shown already.
  void show(const Content& content);
  // Fades the card out; `faded` runs once the fade is over, unless the card was shown again
  // meanwhile. Nothing at all while nothing is shown.
  void hide(std::function<void()> faded);

  const std::optional<Content>& shown() const noexcept { return shown_; }
  // The unit of all geometry; none: it follows the card's size.
  const std::optional<double>& measure() const noexcept { return measure_; }
  void setMeasure(std::optional<double> measure);
  // 0 while hidden or fading out, else the panel's top edge (margin included).
  double clearance();
  double alpha() const noexcept { return alpha_; }
  // The layout for the content last written; computed when needed.
  const Geometry& geometry();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fill(const Content& content);
  void fade(double target, std::function<void()> completed);
  void layOut();
  // A rectangle of the lower-left space in Qt's widget coordinates.
  QRectF toWidget(const QRectF& rect) const;

  std::optional<Content> shown_;
  std::optional<double> measure_;
  std::optional<Content> content_;
  Geometry geometry_;
  bool needsLayout_ = true;
  double alpha_ = 0;
  ScopedTimer fadeTimer_;
};

}  // namespace ondrel
