/*
 * Sorts a drop's URLs into the local paths the player takes, asking MediaScanner about each one
 * and admitting skin archives by their suffix.
 */
#include "OndrelApp/Windows/DroppedFiles.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "OndrelCore/Playlist/MediaScanner.h"

namespace ondrel {

bool isSkinArchive(const URL& url) {
  return QFileInfo(QString::fromStdString(url.path())).suffix().compare("wsz", Qt::CaseInsensitive) == 0;
}

std::vector<URL> droppedFiles(const QMimeData& mime) {
  std::vector<URL> accepted;
  if (!mime.hasUrls()) return accepted;
  for (const QUrl& qurl : mime.urls()) {
    if (!qurl.isLocalFile()) continue;
    const URL url = URL::fileURL(QFileInfo(qurl.toLocalFile()).absoluteFilePath().toStdString());
    const MediaScanner::Openable openable = MediaScanner::openable(url);
    // A skin archive only has to exist: its suffix admits it even when the scanner reports that it
    // does not open.
    if (openable.exists && (openable.opens || isSkinArchive(url))) accepted.push_back(url);
  }
  return accepted;
}

}  // namespace ondrel
