// The start-up benchmark's reference: a bare Qt Widgets program that shows one frameless 275 x 116
// window and, like the player, writes "painted" to the descriptor in ONDREL_FIRST_PAINT_FD after
// the window's first paint.
#include <unistd.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class Window final : public QWidget {
 public:
  explicit Window(int fd) : fd_(fd) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::black);
    if (fd_ >= 0) {
      const int fd = fd_;
      fd_ = -1;
      QTimer::singleShot(0, [fd] {
        (void)::write(fd, "painted\n", 8);
        ::close(fd);
      });
    }
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* fd = std::getenv("ONDREL_FIRST_PAINT_FD");
  Window window(fd && *fd ? std::atoi(fd) : -1);
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.resize(275, 116);
  window.show();
  return app.exec();
}
