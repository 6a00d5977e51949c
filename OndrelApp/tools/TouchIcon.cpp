// Build helper: renders the phone remote's home-screen icon, a 180 x 180 PNG, to the path given.
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "OndrelCore/Icon/AppIconArt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ondrel_touch_icon <output.png>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QImage icon = ondrel::AppIconArt::touch(180);
  if (icon.isNull() || !icon.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "ondrel_touch_icon: can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
