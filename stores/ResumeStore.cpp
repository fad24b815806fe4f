/*
 * Keeps resume positions and last-played file indexes in two maps, loads them from a JSON file at
 * construction and writes them back through the JsonStore base. Mutators schedule a delayed write,
 * except forget, which writes at once, and the destructor flushes whatever is still pending. The
 * file holds an object with "positions" and "lastPlayed" members; an older file that is a flat map
 * of key to seconds still loads into positions.
 */
#include "stores/ResumeStore.h"

#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace rillow {

QString playbackStateFolder() {
    const auto support = applicationSupportFolder();
    const QString folder =
        joinPath(joinPath(support ? *support : temporaryFolder(), QStringLiteral("Rillow")),
                 QStringLiteral("State"));
    makeFolders(folder);
    return folder;
}

// Only the scope is lower-cased: ("ABC", 2) gives "abc:2", the key shape of positions and of the
// track store's per-file entries.
QString perFileKey(const QString& scope, int fileIndex) {
    return scope.toLower() + QLatin1Char(':') + QString::number(fileIndex);
}

namespace {

// All or nothing: one value that is not a JSON number rejects the whole object, so a half-valid
// map is never loaded.
std::optional<QMap<QString, double>> decodePositions(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, double> positions;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isDouble()) return std::nullopt;
        positions.insert(it.key(), it.value().toDouble());
    }
    return positions;
}

// Same all-or-nothing rule, with each value passed through jsonInt.
std::optional<QMap<QString, int>> decodeLastPlayed(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, int> lastPlayed;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto index = jsonInt(it.value());
        if (!index) return std::nullopt;
        lastPlayed.insert(it.key(), *index);
    }
    return lastPlayed;
}

}  // namespace

ResumeStore::ResumeStore() : ResumeStore(joinPath(playbackStateFolder(), fileName)) {}

// Writes any change still waiting on the flush delay before the store goes away.
ResumeStore::~ResumeStore() {
    flushIfPending();
}

// A missing or unreadable file, or one whose top level is not an object, leaves both maps empty.
ResumeStore::ResumeStore(const QString& path) : JsonStore(path) {
    const auto document = loadDocument();
    if (!document || !document->isObject()) return;
    const QJsonObject object = document->object();
    // The current layout, both members required.
    if (object.contains(QStringLiteral("positions")) &&
        object.contains(QStringLiteral("lastPlayed"))) {
        auto positions = decodePositions(object.value(QStringLiteral("positions")));
        auto lastPlayed = decodeLastPlayed(object.value(QStringLiteral("lastPlayed")));
        // If either member fails to decode, neither is taken; the flat-layout attempt below then
        // also fails, because the members hold objects rather than numbers, so both maps stay
        // empty.
        if (positions && lastPlayed) {
            positions_ = *positions;
            lastPlayed_ = *lastPlayed;
            return;
        }
    }
    // The earlier layout: a plain map of per-file key to seconds.
    if (auto plain = decodePositions(object)) positions_ = *plain;
}

std::optional<double> ResumeStore::position(const QString& scope, int fileIndex) const {
    auto it = positions_.find(perFileKey(scope, fileIndex));
    if (it == positions_.end()) return std::nullopt;
    return it.value();
}

// An explicit last-played entry wins; otherwise the smallest file index with a saved position is
// used, e.g. keys "abc:3" and "abc:1" give 1. The colon in the prefix keeps "abcd:0" from counting
// for "abc", and keys whose tail is not a number are skipped.
std::optional<int> ResumeStore::lastPlayedFile(const QString& infoHash) const {
    const QString key = infoHash.toLower();
    if (auto it = lastPlayed_.find(key); it != lastPlayed_.end()) return it.value();
    const QString prefix = key + QLatin1Char(':');
    std::optional<int> smallest;
    for (auto it = positions_.begin(); it != positions_.end(); ++it) {
        if (!it.key().startsWith(prefix)) continue;
        bool ok = false;
        const int index = it.key().mid(prefix.size()).toInt(&ok, 10);
        if (!ok) continue;
        if (!smallest || index < *smallest) smallest = index;
    }
    return smallest;
}

void ResumeStore::setLastPlayed(const QString& infoHash, int fileIndex) {
    const QString key = infoHash.toLower();
    // value(key, -1) alone would report a match for fileIndex -1 on a missing key, hence the
    // contains check; an unchanged value causes no write.
    if (lastPlayed_.value(key, -1) == fileIndex && lastPlayed_.contains(key)) return;
    lastPlayed_.insert(key, fileIndex);
    scheduleFlush();
}

// A write is scheduled only when some position was actually removed.
void ResumeStore::keepOnlyPosition(const QString& infoHash, int fileIndex) {
    const QString prefix = infoHash.toLower() + QLatin1Char(':');
    const QString kept = perFileKey(infoHash, fileIndex);
    bool removed = false;
    for (auto it = positions_.begin(); it != positions_.end();) {
        if (it.key().startsWith(prefix) && it.key() != kept) {
            it = positions_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) scheduleFlush();
}

void ResumeStore::forget(const QString& infoHash) {
    const QString key = infoHash.toLower();
    const QString prefix = key + QLatin1Char(':');
    // Both maps are purged; there is no write at all when nothing was stored for the torrent.
    bool changed = lastPlayed_.remove(key) > 0;
    for (auto it = positions_.begin(); it != positions_.end();) {
        if (it.key().startsWith(prefix)) {
            it = positions_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) flushNow();
}

// Always writes the two-member layout, so a file loaded in the flat layout is replaced by the
// current one on the first write.
QByteArray ResumeStore::encode() const {
    QJsonObject positions;
    for (auto it = positions_.begin(); it != positions_.end(); ++it)
        positions.insert(it.key(), it.value());
    QJsonObject lastPlayed;
    for (auto it = lastPlayed_.begin(); it != lastPlayed_.end(); ++it)
        lastPlayed.insert(it.key(), it.value());
    return QJsonDocument(QJsonObject{{QStringLiteral("positions"), positions},
                                     {QStringLiteral("lastPlayed"), lastPlayed}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace rillow
