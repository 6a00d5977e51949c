/*
 * Sends all the URLs as text in one request over the session bus; an empty list ends the call
 * before the first file is looked at.
 */
#include "OndrelApp/Library/RevealFiles.h"

#include <QDesktopServices>
#include <QUrl>

#include <string>

#include "Platform/Desktop/DBus/FileManager.h"

namespace ondrel {

void revealInFileManager(const std::vector<URL>& urls) {
  if (urls.empty()) return;
  std::vector<std::string> uris;
  uris.reserve(urls.size());
  for (const URL& url : urls) uris.push_back(url.absoluteString());
  // Captured by copy, so the fallback does not depend on `urls`.
  const URL folder = urls.front().deletingLastPathComponent();
  showInFileManager(QDBusConnection::sessionBus(), uris, [folder] {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(folder.absoluteString())));
  });
}

}  // namespace ondrel
