#include "app/InputClassification.h"

#include <QFileInfo>

namespace rillow {

bool isMagnetText(const QString& text) {
    const QString lowered = text.trimmed().toLower();
    return lowered.startsWith(QLatin1String("magnet:?")) &&
           lowered.contains(QLatin1String("xt=urn:btih:"));
}

bool isAcceptableLocation(const QUrl& location) {
    if (location.scheme().toLower() == QLatin1String("magnet")) return true;
    if (!location.isLocalFile()) return false;
    const QString path = location.toLocalFile();
    const QString extension = lowerCaseExtension(path);
    if (extension == QLatin1String("torrent")) return true;
    if (isPlayableExtension(extension)) return true;
    if (path.endsWith(QLatin1Char('/'))) return true;
    return QFileInfo(path).isDir();
}

bool DragPreflight::canAccept(const QList<QUrl>& locations, const QStringList& texts) {
    for (const QUrl& location : locations)
        if (isAcceptableLocation(location)) return true;
    for (const QString& text : texts)
        if (isMagnetText(text)) return true;
    return false;
}

}  // namespace rillow
