// Build helper: renders the standard window icon's pictures, the icon art at each size given, as
// "WindowIcon-<size>.png" in the folder given, so that the player reads them at launch instead of
// drawing them (WindowIcon).
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "OndrelCore/Icon/AppIconArt.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ondrel_window_icons <folder> <size>...\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int pixels = std::atoi(argv[i]);
    // The window icon's own format (straight ARGB), as the player writes it.
    const QImage picture = ondrel::AppIconArt::image(pixels).convertToFormat(QImage::Format_ARGB32);
    const QString path = folder + QStringLiteral("/WindowIcon-") + QString::number(pixels) + QStringLiteral(".png");
    if (picture.isNull() || !picture.save(path, "PNG")) {
      std::fprintf(stderr, "ondrel_window_icons: can't write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
