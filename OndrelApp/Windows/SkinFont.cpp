#include "OndrelApp/Windows/SkinFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QThread>

#include <map>
#include <mutex>
#include <optional>

namespace ondrel {

namespace {

// The family rule's answer per skin family (none: the application font): asking the font database
// resolves the family's aliases through fontconfig each time, which a list repaint would otherwise
// do on every paint. Kept for the application that watches for font changes, and emptied when its
// fonts change.
struct FamilyCache {
  std::mutex mutex;
  std::map<std::string, std::optional<QString>> families;  // guarded by mutex
  QPointer<QGuiApplication> watched;                      // guarded by mutex
};

FamilyCache& familyCache() {
  static FamilyCache cache;
  return cache;
}

std::optional<QString> resolvedFamily(const std::string& family) {
  const QString wanted = QString::fromStdString(family);
  if (!wanted.isEmpty() && QFontDatabase::hasFamily(wanted)) return wanted;
  if (QFontDatabase::hasFamily(QStringLiteral("Arial")) || QFontDatabase::hasFamily(QStringLiteral("Liberation Sans")))
    return QStringLiteral("Arial");
  return std::nullopt;
}

}  // namespace

QFont skinListFont(const std::string& family) {
  QFont font = skinFontFamily(family);
  font.setPixelSize(9);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return font;
}

QFont skinFontFamily(const std::string& family) {
  FamilyCache& cache = familyCache();
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Only the main thread keeps answers; another thread resolves without keeping them.
  const bool onMain = application && QThread::currentThread() == application->thread();
  std::optional<QString> resolved;
  bool found = false;
  if (onMain) {
    std::lock_guard lock(cache.mutex);
    if (cache.watched != application) {
      cache.families.clear();
      cache.watched = application;
      QObject::connect(application, &QGuiApplication::fontDatabaseChanged, application, [] {
        std::lock_guard held(familyCache().mutex);
        familyCache().families.clear();
      });
    }
    if (const auto kept = cache.families.find(family); kept != cache.families.end()) {
      resolved = kept->second;
      found = true;
    }
  }
  if (!found) {
    resolved = resolvedFamily(family);
    if (onMain) {
      std::lock_guard lock(cache.mutex);
      cache.families.emplace(family, resolved);
    }
  }
  return resolved ? QFont(*resolved) : QApplication::font();
}

}  // namespace ondrel
