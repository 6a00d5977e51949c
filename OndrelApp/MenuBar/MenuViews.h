// The tray menu's two rows drawn as widgets (where Qt draws the menu itself): MenuTrackCard, the
// cover with the title and subtitle (300 x 64), and MenuTransport, four transport buttons
// (300 x 30). Frames are given from each view's lower left corner, as the layout rules are
// written, and converted once in the layout. Also the transport symbols, drawn in code.
//
// Main thread only. Nothing throws but std::bad_alloc.
#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QToolButton;

namespace ondrel {

class PlayerController;

// A transport symbol at 15 pixels in a colour: "previous", "play", "pause", "stop" or "next".
QImage transportSymbol(const std::string& name, const QColor& colour);

class MenuTrackCard : public QWidget {
 public:
  MenuTrackCard();
  // The labels' texts and the cover; a null cover shows the application's standard icon.
  void show(const std::string& title, const std::string& subtitle, const QImage& cover);
  using QWidget::show;

  const QString& title() const noexcept { return title_; }
  const QString& subtitle() const noexcept { return subtitle_; }
  const QImage& cover() const noexcept { return cover_; }
  // The frames in the view's lower-left space: cover, title, subtitle.
  static QRectF coverFrame() { return {14, 8, 48, 48}; }
  QRectF titleFrame() const { return {72, 33, width() - 86.0, 17}; }
  QRectF subtitleFrame() const { return {72, 14, width() - 86.0, 17}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QString subtitle_;
  QImage cover_;
};

class MenuTransport : public QWidget {
 public:
  explicit MenuTransport(std::shared_ptr<PlayerController> controller);

  bool isPlaying = false;
  // Sets the play/pause button's symbol and name from isPlaying.
  void showPlayPause();

  void previous();
  void playOrPause();
  void stop();
  void next();

  // Closes the menu that holds the row (play with an empty playlist); set by the tray item.
  std::function<void()> onCloseMenu;

  // The buttons: previous, play/pause, stop, next.
  const std::array<QToolButton*, 4>& buttons() const noexcept { return buttons_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOutButtons();

  std::shared_ptr<PlayerController> controller_;
  std::array<QToolButton*, 4> buttons_{};
};

}  // namespace ondrel
