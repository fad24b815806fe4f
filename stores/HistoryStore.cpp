/*
 * Keeps two persistent lists, each saved as a compact JSON array in the library state folder.
 * History is keyed by lowercased info hash and favourites by id. Each store reads its file once at
 * construction and rejects the whole file if any element is malformed. Every change builds a new
 * list with the newest entry first and passes it through `setEntries`, which emits
 * `entriesChanged` only when the list differs, then schedules a flush. The destructor flushes any
 * pending write. Dates are stored as fractional seconds from a fixed UTC reference moment.
 */
#include "stores/HistoryStore.h"

#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>

namespace rillow {

namespace {

const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());

// Optional texts accept a missing key or null; any other non-text makes the element bad.
bool readOptionalText(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    // A missing key or null leaves `out` untouched, so it stays empty when the entry was freshly
    // made.
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

bool readRequired(const QJsonObject& object, const QString& key, QString& text) {
    const QJsonValue value = object.value(key);
    // Required keys must be text; an empty text is still accepted.
    if (!value.isString()) return false;
    text = value.toString();
    return true;
}

bool readDate(const QJsonObject& object, QDateTime& date) {
    const QJsonValue value = object.value(QStringLiteral("date"));
    // The date must be a JSON number.
    if (!value.isDouble()) return false;
    date = fromReferenceSeconds(value.toDouble());
    return true;
}

// The whole array, or nothing when any element is bad.
template <class Entry, class Read>
QList<Entry> decodeAll(const std::optional<QJsonDocument>& document, Read read) {
    // A missing or unparsable file, or a top level that is not an array, loads as an empty list.
    if (!document || !document->isArray()) return {};
    QList<Entry> entries;
    for (const QJsonValue& element : document->array()) {
        Entry entry;
        // A single bad element discards everything: ten good entries plus one whose name is a
        // number load as an empty list.
        if (!element.isObject() || !read(element.toObject(), entry)) return {};
        entries.append(std::move(entry));
    }
    return entries;
}

QString storePath(const QString& fileName) {
    const QString folder = libraryStateFolder();
    makeFolders(folder);  // a failure shows up as a failed write, which is ignored
    return joinPath(folder, fileName);
}

}  // namespace

double referenceSeconds(const QDateTime& date) {
    // Milliseconds divided by 1000 keep fractions: 1500 ms after the reference is stored as 1.5.
    return static_cast<double>(kReferenceDate.msecsTo(date)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    // A state file may hold any number: past about 30,000 years either way a date is clamped,
    // as converting it to milliseconds would be undefined.
    constexpr double kMaxSeconds = 1e12;
    // For example, 5e12 becomes 1e12 and −5e12 becomes −1e12; 1e12 × 1000 still fits in a qint64.
    // A NaN fails the first comparison and becomes the maximum.
    const double bounded = seconds < kMaxSeconds ? std::max(seconds, -kMaxSeconds) : kMaxSeconds;
    return kReferenceDate.addMSecs(static_cast<qint64>(bounded * 1000.0));
}

QString libraryStateFolder() {
    const auto support = applicationSupportFolder();
    // Without an application support folder, state goes to the temporary folder.
    if (!support) return temporaryFolder();
    return joinPath(joinPath(*support, QStringLiteral("Rillow")), QStringLiteral("State"));
}

// History.

HistoryStore::HistoryStore(QObject* parent) : HistoryStore(storePath(fileName), parent) {}

HistoryStore::~HistoryStore() {
    // Changes that are scheduled but not yet written reach the file before the store goes away.
    flushIfPending();
}

HistoryStore::HistoryStore(const QString& path, QObject* parent)
    : QObject(parent), JsonStore(path) {
    // An entry needs an info hash, a name and a date; its magnet is optional. `&&` stops at the
    // first field that fails.
    entries_ = decodeAll<HistoryEntry>(loadDocument(), [](const QJsonObject& o, HistoryEntry& e) {
        return readRequired(o, QStringLiteral("infoHash"), e.infoHash) &&
               readRequired(o, QStringLiteral("name"), e.name) &&
               readOptionalText(o, QStringLiteral("magnet"), e.magnet) && readDate(o, e.date);
    });
}

void HistoryStore::setEntries(QList<HistoryEntry> entries) {
    // Equal lists emit no signal.
    if (entries == entries_) return;
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

void HistoryStore::record(const QString& infoHash, const QString& name,
                          const std::optional<QString>& magnet) {
    // Lowercasing makes "ABC" and "abc" the same entry.
    const QString key = infoHash.toLower();
    HistoryEntry entry{key, name, std::nullopt, QDateTime::currentDateTimeUtc()};
    for (const HistoryEntry& existing : entries_) {
        if (existing.infoHash == key) {
            // The previous magnet is kept when this call gives none. An entry recorded with magnet
            // M and then recorded again without one keeps M, gets a fresh date and moves to the
            // front.
            entry.magnet = existing.magnet;
            break;
        }
    }
    entry.name = name;
    if (magnet) entry.magnet = magnet;
    // The new entry goes first and the others follow in their previous order, so the list stays
    // newest first with no duplicate hashes.
    QList<HistoryEntry> updated{entry};
    for (const HistoryEntry& existing : entries_)
        if (existing.infoHash != key) updated.append(existing);
    setEntries(std::move(updated));
    scheduleFlush();
}

void HistoryStore::rename(const QString& infoHash, const QString& name) {
    // An empty name is ignored.
    if (name.isEmpty()) return;
    const QString key = infoHash.toLower();
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].infoHash != key) continue;
        // An unchanged name changes nothing and schedules no flush.
        if (entries_[i].name == name) return;
        QList<HistoryEntry> updated = entries_;
        updated[i].name = name;
        setEntries(std::move(updated));
        scheduleFlush();
        return;
    }
}

std::optional<QString> HistoryStore::magnetFor(const QString& infoHash) const {
    const QString key = infoHash.toLower();
    for (const HistoryEntry& entry : entries_)
        if (entry.infoHash == key) return entry.magnet;
    return std::nullopt;
}

void HistoryStore::remove(const QString& infoHash) {
    const QString key = infoHash.toLower();
    QList<HistoryEntry> kept;
    for (const HistoryEntry& entry : entries_)
        if (entry.infoHash != key) kept.append(entry);
    // An unknown hash leaves the list equal, so no signal is emitted, though a flush is still
    // scheduled.
    setEntries(std::move(kept));
    scheduleFlush();
}

void HistoryStore::clear() {
    // Clearing an empty list schedules no flush.
    if (entries_.isEmpty()) return;
    setEntries({});
    scheduleFlush();
}

QByteArray HistoryStore::encode() const {
    QJsonArray array;
    for (const HistoryEntry& entry : entries_) {
        QJsonObject object{{QStringLiteral("infoHash"), entry.infoHash},
                           {QStringLiteral("name"), entry.name},
                           {QStringLiteral("date"), referenceSeconds(entry.date)}};
        // The magnet is written only when present, matching the optional read.
        if (entry.magnet) object.insert(QStringLiteral("magnet"), *entry.magnet);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Favourites.

FavoritesStore::FavoritesStore(QObject* parent) : FavoritesStore(storePath(fileName), parent) {}

FavoritesStore::~FavoritesStore() {
    flushIfPending();
}

FavoritesStore::FavoritesStore(const QString& path, QObject* parent)
    : QObject(parent), JsonStore(path) {
    entries_ = decodeAll<FavoriteEntry>(loadDocument(), [](const QJsonObject& o, FavoriteEntry& e) {
        return readRequired(o, QStringLiteral("id"), e.id) &&
               readRequired(o, QStringLiteral("name"), e.name) &&
               readOptionalText(o, QStringLiteral("path"), e.path) && readDate(o, e.date);
    });
}

void FavoritesStore::setEntries(QList<FavoriteEntry> entries) {
    if (entries == entries_) return;
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

bool FavoritesStore::contains(const QString& id) const {
    for (const FavoriteEntry& entry : entries_)
        if (entry.id == id) return true;
    return false;
}

void FavoritesStore::add(FavoriteEntry entry) {
    // The date is always replaced with the current time, whatever the caller passed.
    entry.date = QDateTime::currentDateTimeUtc();
    // Re-adding an existing id moves it to the front rather than duplicating it.
    QList<FavoriteEntry> updated{entry};
    for (const FavoriteEntry& existing : entries_)
        if (existing.id != entry.id) updated.append(existing);
    setEntries(std::move(updated));
    scheduleFlush();
}

void FavoritesStore::remove(const QString& id) {
    QList<FavoriteEntry> kept;
    for (const FavoriteEntry& entry : entries_)
        if (entry.id != id) kept.append(entry);
    setEntries(std::move(kept));
    scheduleFlush();
}

void FavoritesStore::clear() {
    if (entries_.isEmpty()) return;
    setEntries({});
    scheduleFlush();
}

QByteArray FavoritesStore::encode() const {
    QJsonArray array;
    for (const FavoriteEntry& entry : entries_) {
        QJsonObject object{{QStringLiteral("id"), entry.id},
                           {QStringLiteral("name"), entry.name},
                           {QStringLiteral("date"), referenceSeconds(entry.date)}};
        // The path is written only when present, matching the optional read.
        if (entry.path) object.insert(QStringLiteral("path"), *entry.path);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace rillow
