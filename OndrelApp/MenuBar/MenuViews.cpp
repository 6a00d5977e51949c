/*
 * Draws the two widget rows of the tray menu, the track card and the transport buttons, and holds
 * the logic behind the buttons. The owner pushes state in: show() hands the card its texts and
 * cover, and isPlaying followed by showPlayPause() sets the middle symbol. Clicks go the other
 * way, to the PlayerController. The transport's methods also work when the widget is never shown.
 */
#include "OndrelApp/MenuBar/MenuViews.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QToolButton>

#include "OndrelApp/DockIcon/WindowIcon.h"
#include "OndrelApp/Player/PlayerController.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

QImage transportSymbol(const std::string& name, const QColor& colour) {
  QImage image(15, 15, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The base stands at left and the tip at right, so passing a left greater than right mirrors the
  // triangle, as "previous" does.
  auto triangle = [&](double left, double right) {
    QPainterPath path;
    path.moveTo(left, 2);
    path.lineTo(right, 7.5);
    path.lineTo(left, 13);
    path.closeSubpath();
    p.fillPath(path, colour);
  };
  if (name == "play") {
    triangle(3, 13);
  } else if (name == "pause") {
    p.fillRect(QRectF(3, 2, 3.5, 11), colour);
    p.fillRect(QRectF(8.5, 2, 3.5, 11), colour);
  } else if (name == "stop") {
    p.fillRect(QRectF(2.5, 2.5, 10, 10), colour);
  } else if (name == "next") {
    triangle(1, 7.5);
    triangle(7.5, 14);
  } else if (name == "previous") {
    triangle(14, 7.5);
    triangle(7.5, 1);
  }
  // A name that matches no branch leaves the image fully transparent.
  return image;
}

MenuTrackCard::MenuTrackCard() { setFixedSize(300, 64); }

void MenuTrackCard::show(const std::string& title, const std::string& subtitle, const QImage& cover) {
  title_ = QString::fromStdString(title);
  subtitle_ = QString::fromStdString(subtitle);
  cover_ = cover;
  update();
}

void MenuTrackCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The frames count y from the bottom edge, Qt from the top. In a height of 64, a frame at y 34
  // and 18 high lands at 64 - 34 - 18 = 12.
  auto qt = [&](const QRectF& r) { return QRectF(r.x(), height() - r.y() - r.height(), r.width(), r.height()); };
  const QRectF frame = qt(coverFrame());
  const QImage picture =
      cover_.isNull() ? WindowIcon::standard().pixmap(128).toImage() : cover_;
  // The whole cover fits inside the frame with its proportions kept, so one that is not square
  // leaves strips free at two sides.
  const QSizeF fitted = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatio);
  QPainterPath clip;
  clip.addRoundedRect(frame, 4, 4);
  // Saved and restored around the cover so that the rounded clip does not cut off the texts drawn
  // later.
  p.save();
  p.setClipPath(clip);
  p.drawImage(QRectF(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), picture);
  p.restore();
  // Plain text, cut at the tail.
  QFont titleFont = font();
  titleFont.setWeight(QFont::DemiBold);
  QFont subtitleFont = font();
  // pointSizeF() is -1 for a font set in pixels, and -1 - 2 is no valid size, so 1 is the lower
  // limit.
  subtitleFont.setPointSizeF(std::max(1.0, font().pointSizeF() - 2));
  auto text = [&](const QRectF& r, const QFont& f, const QColor& colour, const QString& line) {
    p.setFont(f);
    p.setPen(colour);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(f, this).elidedText(line, Qt::ElideRight, r.width()));
  };
  text(qt(titleFrame()), titleFont, palette().color(QPalette::Text), title_);
  text(qt(subtitleFrame()), subtitleFont, palette().color(QPalette::PlaceholderText), subtitle_);
}

MenuTransport::MenuTransport(std::shared_ptr<PlayerController> controller) : controller_(std::move(controller)) {
  setFixedSize(300, 30);
  const char* names[] = {"Previous", "Play", "Stop", "Next"};
  const char* symbols[] = {"previous", "play", "stop", "next"};
  // The three arrays run in parallel, one entry per button. showPlayPause() relies on play
  // standing at index 1, so a new order has to change there too.
  void (MenuTransport::*actions[])() = {&MenuTransport::previous, &MenuTransport::playOrPause, &MenuTransport::stop,
                                        &MenuTransport::next};
  for (int i = 0; i < 4; ++i) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(15, 15));
    button->setIcon(QIcon(QPixmap::fromImage(transportSymbol(symbols[i], palette().color(QPalette::WindowText)))));
    button->setAccessibleName(names[i]);
    button->setObjectName(names[i]);
    button->setFixedSize(30, 30);
    // The method pointer is captured by value because the array is gone when the constructor
    // returns.
    QObject::connect(button, &QToolButton::clicked, this, [this, action = actions[i]] { (this->*action)(); });
    buttons_[static_cast<std::size_t>(i)] = button;
  }
  layOutButtons();
  // Reads buttons_[1], so it can run only after the loop has filled the array.
  showPlayPause();
}

void MenuTransport::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutButtons();
}

void MenuTransport::layOutButtons() {
  // Button centres are 44 apart, so the first and last lie 132 apart, and 15 is half a button. At
  // a width of 300 the first starts at 69 and the last ends at 201 + 30 = 231, which leaves 69 on
  // both sides.
  const int first = (width() - 132) / 2 - 15;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->move(first + 44 * static_cast<int>(i), 0);
}

void MenuTransport::showPlayPause() {
  // Both the symbol and the accessible name change, so screen readers hear what the next click
  // does. The object name stays "Play" and can still be used to find the button.
  QToolButton* button = buttons_[1];
  button->setIcon(QIcon(
      QPixmap::fromImage(transportSymbol(isPlaying ? "pause" : "play", palette().color(QPalette::WindowText)))));
  button->setAccessibleName(isPlaying ? "Pause" : "Play");
}

void MenuTransport::previous() { controller_->previous(); }
void MenuTransport::next() { controller_->next(); }
void MenuTransport::stop() { controller_->stop(); }

void MenuTransport::playOrPause() {
  const ActiveSourceInterface& source = controller_->source();
  // Asks the source itself rather than isPlaying, which is only as fresh as the last refresh of
  // the menu.
  if (source.state() == PlaybackState::playing) return controller_->pause();
  // A plugin source starts itself (its play() starts the plugin when needed), and a playlist with
  // rows plays.
  if (!source.playMayOpenPanel()) return controller_->play();
  // The open panel follows: the menu closes first, and the play waits until it has.
  if (onCloseMenu) onCloseMenu();
  // The posted call can run after the controller is gone, so it holds it weakly and then does
  // nothing.
  std::weak_ptr<PlayerController> weak = controller_;
  MainQueue::shared().post([weak] {
    if (auto controller = weak.lock()) controller->play();
  });
}

}  // namespace ondrel
