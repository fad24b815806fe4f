#pragma once
// Sorting what the user hands over: magnet text and acceptable locations. Local media items
// (engine/LocalMediaItem.h) live lower down, where the player can use them too.
// Main thread only; the folder walk and size queries run synchronously.

#include "engine/FileInfo.h"
#include "engine/LocalMediaItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <variant>

namespace rillow {

// Trimmed, lower-cased text starting with "magnet:?" and carrying "xt=urn:btih:".
bool isMagnetText(const QString& text);

// The file a magnet link asks to be opened: the first index of its BEP 53 "so" (select-only)
// parameter, as in "so=3" or "so=3,5-7". Nothing when it names none or the value is malformed.
std::optional<int> magnetSelectedFile(const QString& text);
// The link without its "so" parameters. The player opens the named file; which pieces are
// wanted stays the piece reader's call: libtorrent would otherwise never download the other
// files, and a torrent whose only wanted file is complete loses its seeds, so opening another
// of its files would find no peer to ask.
QString magnetWithoutFileSelection(const QString& text);

// A magnet location, a .torrent or playable file, or a folder.
bool isAcceptableLocation(const QUrl& location);

// A .torrent file's bytes, read only when its size allows: no file above libtorrent's own load
// limit (`lt::load_torrent_limits::max_buffer_size`, 10 MB) is a torrent libtorrent would take,
// so a larger one (a 2 GiB file named .torrent) is refused before anything is read, and at most
// one byte past the limit is ever read (a file that grows meanwhile).
struct TorrentFileRead {
    enum class Failure { none, unreadable, tooLarge };
    Failure failure = Failure::none;
    QByteArray bytes;  // the whole file when `failure` is none
};
qint64 maxTorrentFileBytes();
TorrentFileRead readTorrentFile(const QString& path);

// One argument of a command line, trimmed and sorted: a magnet link, an existing file or folder
// (its absolute location), or the application's message for text that is neither.
struct CommandLineArgument {
    struct Magnet {
        QString text;
    };
    struct Location {
        QUrl url;  // an existing file or folder, absolute
    };
    struct Failure {
        QString message;
    };
    std::variant<Failure, Magnet, Location> value;

    static CommandLineArgument classify(const QString& text);
};

// The inputs of a command line as absolute locations another process can open: magnet links
// and addresses with a scheme as given; anything else is a path, taken from `workingFolder` when
// relative. Empty arguments are skipped.
QStringList commandLineLocations(const QStringList& inputs, const QString& workingFolder);

// Whether a drop of these locations and texts would do anything (the user interface reads the
// drag's locations and texts and asks this while the drag hovers).
struct DragPreflight {
    static bool canAccept(const QList<QUrl>& locations, const QStringList& texts);
};

}  // namespace rillow
