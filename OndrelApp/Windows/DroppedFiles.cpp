#include "OndrelApp/Windows/DroppedFiles.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"

namespace ondrel {

bool isSkinArchive(const URL& url) {
  return QFileInfo(QString::fromStdString(url.path())).suffix().compare("wsz", Qt::CaseInsensitive) == 0;
}

std::vector<URL> droppedFiles(const QMimeData& mime) {
  std::vector<URL> accepted;
  if (!mime.hasUrls()) return accepted;
  for (const QUrl& qurl : mime.urls()) {
    if (!qurl.isLocalFile()) continue;
    const QFileInfo info(qurl.toLocalFile());
    if (!info.exists()) continue;
    const URL url = URL::fileURL(info.absoluteFilePath().toStdString());
    if (info.isDir() || isSkinArchive(url) || MediaScanner::isAudio(url) || PlaylistFile::isPlaylist(url))
      accepted.push_back(url);
  }
  return accepted;
}

}  // namespace ondrel
