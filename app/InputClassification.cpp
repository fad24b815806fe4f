/*
 * Sorts what the user hands over. Magnet text is recognised by its prefix and its btih topic, and
 * its "so" parameter is read or stripped separately. `classify` turns one command-line argument
 * into a magnet, an existing absolute location, or a message. `commandLineLocations` rewrites
 * arguments as location strings for another process, and `DragPreflight` reuses the magnet and
 * location tests. `readTorrentFile` bounds its read by libtorrent's load limit.
 */
#include "app/InputClassification.h"

#include "app/EntryMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <libtorrent/torrent_info.hpp>

namespace rillow {

bool isMagnetText(const QString& text) {
    // Both tests run on the lowered text, so upper-case links match; the btih topic may sit
    // anywhere after the prefix.
    const QString lowered = text.trimmed().toLower();
    return lowered.startsWith(QLatin1String("magnet:?")) &&
           lowered.contains(QLatin1String("xt=urn:btih:"));
}

std::optional<int> magnetSelectedFile(const QString& text) {
    const QString link = text.trimmed();
    if (!link.startsWith(QLatin1String("magnet:?"), Qt::CaseInsensitive)) return std::nullopt;
    // `mid(8)` skips the 8 characters of "magnet:?". Only the first "so" parameter is read.
    // "so=5-7" gives 5; "so=-2" and "so=x" give nothing.
    for (const QString& parameter : link.mid(8).split(QLatin1Char('&'))) {
        if (!parameter.startsWith(QLatin1String("so="), Qt::CaseInsensitive)) continue;
        // BEP 53: indices and ranges separated by commas; the first one named opens.
        const QString first = parameter.mid(3).section(QLatin1Char(','), 0, 0);
        const QString start = first.section(QLatin1Char('-'), 0, 0);
        if (start.isEmpty() || !std::all_of(start.begin(), start.end(),
                                            [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        bool ok = false;
        // A digit string too long for an int fails `toInt` and gives nothing.
        const int index = start.toInt(&ok);
        return ok ? std::optional<int>(index) : std::nullopt;
    }
    return std::nullopt;
}

QString magnetWithoutFileSelection(const QString& text) {
    const QString link = text.trimmed();
    // Non-magnet text comes back untrimmed. Otherwise the trimmed prefix keeps its original case,
    // and the other parameters keep their order.
    if (!link.startsWith(QLatin1String("magnet:?"), Qt::CaseInsensitive)) return text;
    QStringList kept;
    for (const QString& parameter : link.mid(8).split(QLatin1Char('&')))
        if (!parameter.startsWith(QLatin1String("so="), Qt::CaseInsensitive))
            kept.append(parameter);
    return link.left(8) + kept.join(QLatin1Char('&'));
}

bool isAcceptableLocation(const QUrl& location) {
    if (location.scheme().toLower() == QLatin1String("magnet")) return true;
    if (!location.isLocalFile()) return false;
    const QString path = location.toLocalFile();
    const QString extension = lowerCaseExtension(path);
    if (extension == QLatin1String("torrent")) return true;
    if (isPlayableExtension(extension)) return true;
    // A path ending in '/' is accepted without checking the disk; other paths ask the file system.
    if (path.endsWith(QLatin1Char('/'))) return true;
    return QFileInfo(path).isDir();
}

qint64 maxTorrentFileBytes() {
    return lt::load_torrent_limits{}.max_buffer_size;
}

TorrentFileRead readTorrentFile(const QString& path) {
    using Failure = TorrentFileRead::Failure;
    const qint64 limit = maxTorrentFileBytes();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return {Failure::unreadable};
    // Refuses by size before reading. Reading limit + 1 bytes still catches a file that grew after
    // this check.
    if (file.size() > limit) return {Failure::tooLarge};
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) return {Failure::unreadable};
    if (bytes.size() > limit) return {Failure::tooLarge};
    return {Failure::none, std::move(bytes)};
}

namespace {

// Text that names a file rather than pasted words: a path, or a name with a known extension.
bool looksLikePath(const QString& text) {
    const QString extension = lowerCaseExtension(text);
    return text.contains(QLatin1Char('/')) || extension == QLatin1String("torrent") ||
           isPlayableExtension(extension);
}

}  // namespace

CommandLineArgument CommandLineArgument::classify(const QString& raw) {
    const QString text = raw.trimmed();
    if (isMagnetText(text)) return {Magnet{text}};
    // "magnet:" text that lacks a btih topic gets the not-a-magnet message, not a file lookup.
    if (text.isEmpty() || text.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
        return {Failure{entryMessages::notMagnet}};
    const QUrl asURL(text);
    const QString path = asURL.isLocalFile() ? asURL.toLocalFile() : text;
    const QFileInfo info(path);
    if (!info.exists())
        return {
            // A missing "dir/x" gets the missing-file message, and plain words get the
            // not-a-magnet message.
            Failure{looksLikePath(path) ? entryMessages::fileMissing : entryMessages::notMagnet}};
    return {Location{QUrl::fromLocalFile(info.absoluteFilePath())}};
}

QStringList commandLineLocations(const QStringList& inputs, const QString& workingFolder) {
    QStringList locations;
    for (const QString& raw : inputs) {
        const QString input = raw.trimmed();
        if (input.isEmpty()) continue;
        if (input.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)) {
            locations.append(input);
            continue;
        }
        // "scheme://..." is an address; "C:" or "name:with-colon" is not enough to be one.
        const QUrl url(input);
        if (url.isValid() && !url.scheme().isEmpty() && input.contains(QLatin1String("://"))) {
            locations.append(url.toString(QUrl::FullyEncoded));
            continue;
        }
        // Relative paths resolve against `workingFolder` and are cleaned: "../a/./b" from "/w/x"
        // becomes "/w/a/b".
        const QString path = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(input));
        locations.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    return locations;
}

bool DragPreflight::canAccept(const QList<QUrl>& locations, const QStringList& texts) {
    // One acceptable location or one magnet text is enough.
    for (const QUrl& location : locations)
        if (isAcceptableLocation(location)) return true;
    for (const QString& text : texts)
        if (isMagnetText(text)) return true;
    return false;
}

}  // namespace rillow
