#include "OndrelApp/Windows/SkinFont.h"

#include <QApplication>
#include <QFontDatabase>

namespace ondrel {

QFont skinListFont(const std::string& family) {
  QFont font = skinFontFamily(family);
  font.setPixelSize(9);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return font;
}

QFont skinFontFamily(const std::string& family) {
  QFont font;
  const QString wanted = QString::fromStdString(family);
  if (!wanted.isEmpty() && QFontDatabase::hasFamily(wanted)) {
    font = QFont(wanted);
  } else if (QFontDatabase::hasFamily(QStringLiteral("Arial")) ||
             QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
    font = QFont(QStringLiteral("Arial"));
  } else {
    font = QApplication::font();
  }
  return font;
}

}  // namespace ondrel
