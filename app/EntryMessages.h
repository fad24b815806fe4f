/*
 * Each text is an inline constant shared by every file that includes this header. Callers pick the
 * one that fits the failure, so changing a string changes exactly what the user reads for that
 * case.
 */
#pragma once
// The messages the application shows for input it cannot open, exactly as the user reads them.

#include <QString>

namespace rillow::entryMessages {

inline const QString notMagnet =
    QStringLiteral("That doesn't look like a magnet link. Copy a magnet link and try again.");
inline const QString magnetRefused =
    QStringLiteral("Couldn't open the magnet link. Check the link and try again.");
inline const QString torrentUnreadable =
    QStringLiteral("Couldn't read that torrent file. Check the file and try again.");
inline const QString torrentRefused =
    QStringLiteral("Couldn't open that torrent file. It may be damaged.");
// The one message that names the application and lists the kinds of input it accepts.
inline const QString nothingUsable = QStringLiteral(
    "Rillow can't open that. Drop a magnet link, a .torrent file, or a video or audio file.");
inline const QString resultFailed = QStringLiteral("Couldn't open that result. Try another one.");
inline const QString fileMissing =
    QStringLiteral("Couldn't open that file. It may have moved or been deleted.");

}  // namespace rillow::entryMessages
