/*
 * Describes each search bar row and serves the rows to views as a list model. SearchBarRow holds
 * one payload per kind and derives its identifier, text, icon name and delete label from that
 * kind. SearchBarRows keeps the current list and answers data per role. On replace it diffs the
 * new list against the old by identifier: only the differing middle is removed and inserted, and
 * matching ends emit dataChanged where their content differs. Poster state is read live from
 * PosterCache, whose changed signal refreshes just that role for the online rows showing the URL.
 */
#include "search/SearchBarRows.h"

#include <QLocale>
#include <QStringList>

namespace rillow {

SearchBarRow SearchBarRow::makeLibrary(std::shared_ptr<TorrentItem> item, QString name) {
    SearchBarRow row;
    row.kind = Kind::library;
    row.item = std::move(item);
    row.libraryName = std::move(name);
    return row;
}

SearchBarRow SearchBarRow::makeOnline(SearchResult result) {
    SearchBarRow row;
    row.kind = Kind::online;
    row.result = std::move(result);
    return row;
}

SearchBarRow SearchBarRow::makeHistory(HistoryEntry entry, bool reopensDirectly) {
    SearchBarRow row;
    row.kind = Kind::history;
    row.historyEntry = std::move(entry);
    row.reopensDirectly = reopensDirectly;
    return row;
}

SearchBarRow SearchBarRow::makeFavorite(FavoriteEntry entry) {
    SearchBarRow row;
    row.kind = Kind::favorite;
    row.favorite = std::move(entry);
    return row;
}

QString SearchBarRow::identifier() const {
    switch (kind) {
        // A library row without an item still gets the bare "lib:" prefix.
        case Kind::library: return QStringLiteral("lib:") + (item ? item->infoHash() : QString());
        // Online rows use the result's id as it is, without a prefix.
        case Kind::online: return result.id;
        case Kind::history: return QStringLiteral("hist:") + historyEntry.infoHash;
        case Kind::favorite: return QStringLiteral("fav:") + favorite.id;
    }
    return {};
}

QString SearchBarRow::title() const {
    switch (kind) {
        // libraryName was made display-safe when the row was built; the other kinds pass through
        // displayText on every call.
        case Kind::library: return libraryName;
        case Kind::online: return displayText(result.title);
        case Kind::history: return displayText(historyEntry.name);
        case Kind::favorite: return displayText(favorite.name);
    }
    return {};
}

QString SearchBarRow::detail() const {
    if (kind != Kind::online) return {};
    QStringList parts;
    parts << displayText(result.sourceName);
    // Sizes below one byte and missing seeder counts are left out; e.g. source "src" with
    // 1,400,000,000 bytes and 532 seeders gives "src · 1.4 GB · 532 seeders".
    if (result.sizeBytes && *result.sizeBytes >= 1) parts << formatByteCount(*result.sizeBytes);
    if (result.seeders) parts << QLocale().toString(*result.seeders) + QStringLiteral(" seeders");
    return parts.join(QStringLiteral(" · "));
}

QString SearchBarRow::symbol() const {
    switch (kind) {
        case Kind::library: return QStringLiteral("play.rectangle.fill");
        case Kind::online: return QStringLiteral("arrow.down.circle.fill");
        case Kind::history:
            return reopensDirectly ? QStringLiteral("play.rectangle.fill")
                                   : QStringLiteral("magnifyingglass");
        case Kind::favorite: return QStringLiteral("star.fill");
    }
    return {};
}

QString SearchBarRow::deleteLabel() const {
    switch (kind) {
        case Kind::library: return QStringLiteral("Delete ") + title();
        case Kind::online: return {};
        case Kind::history:
            return QStringLiteral("Remove ") + title() + QStringLiteral(" from history");
        case Kind::favorite: return QStringLiteral("Delete ") + title();
    }
    return {};
}

bool SearchBarRow::operator==(const SearchBarRow& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        // Library rows compare the item pointer, not its contents, together with the name
        // snapshot, so a rename shows up only through libraryName.
        case Kind::library: return item == other.item && libraryName == other.libraryName;
        case Kind::online: return result == other.result;
        case Kind::history:
            return historyEntry == other.historyEntry && reopensDirectly == other.reopensDirectly;
        case Kind::favorite: return favorite == other.favorite;
    }
    return false;
}

QString kindName(SearchBarRow::Kind kind) {
    switch (kind) {
        case SearchBarRow::Kind::library: return QStringLiteral("library");
        case SearchBarRow::Kind::online: return QStringLiteral("online");
        case SearchBarRow::Kind::history: return QStringLiteral("history");
        case SearchBarRow::Kind::favorite: return QStringLiteral("favorite");
    }
    return {};
}

QString formatByteCount(qint64 bytes) {
    const QLocale locale;
    // Under 1000 the exact count is shown, singular only for exactly 1.
    if (bytes < 1000)
        return locale.toString(bytes) +
               (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // Divides by 1000 up to EB (unit 5); 1,234,567 bytes passes 1234.567 kB and stops at 1.234567
    // MB, shown as "1.2 MB".
    while (value >= 1000 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    // Rounding can carry into the next unit ("999.96 MB" is "1 GB").
    if (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes whole; larger units with one decimal, dropped when it is zero.
    QString number = unit == 0 ? locale.toString(qRound64(value)) : locale.toString(value, 'f', 1);
    // Built from the locale's own decimal point and zero digit, so the strip works whatever
    // symbols the locale uses.
    const QString zero = QString(locale.decimalPoint()) + locale.zeroDigit();
    if (number.endsWith(zero)) number.chop(zero.size());
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

SearchBarRows::SearchBarRows(PosterCache& posters, QObject* parent)
    : QAbstractListModel(parent), posters_(posters) {
    connect(&posters_, &PosterCache::changed, this, &SearchBarRows::posterChanged);
}

int SearchBarRows::rowCount(const QModelIndex& parent) const {
    // Flat list: a valid parent never has children.
    return parent.isValid() ? 0 : count();
}

const SearchBarRow* SearchBarRows::at(int index) const {
    // Out-of-range indices give null, so data answers with an empty QVariant.
    if (index < 0 || index >= rows_.size()) return nullptr;
    return &rows_[index];
}

QVariant SearchBarRows::data(const QModelIndex& index, int role) const {
    const SearchBarRow* row = at(index.row());
    if (!row) return {};
    switch (role) {
        case KindRole: return kindName(row->kind);
        case RowIdRole: return row->identifier();
        // Views asking for DisplayRole get the title.
        case Qt::DisplayRole:
        case TitleRole: return row->title();
        case DetailRole: return row->detail();
        case SymbolRole: return row->symbol();
        case DeleteLabelRole: return row->deleteLabel();
        case GroupRole:
            // Library, history and favorite rows all fall into the "local" group.
            return row->kind == SearchBarRow::Kind::online ? QStringLiteral("online")
                                                           : QStringLiteral("local");
        case PosterUrlRole:
            return row->kind == SearchBarRow::Kind::online && row->result.posterURL
                       ? row->result.posterURL->toString()
                       : QString();
        case PosterStateRole: {
            // Rows without a poster URL report "none"; a URL the cache has not been asked for
            // shows as "loading", the same as one in flight.
            if (row->kind != SearchBarRow::Kind::online || !row->result.posterURL)
                return QStringLiteral("none");
            switch (posters_.state(*row->result.posterURL)) {
                case PosterCache::State::none:
                case PosterCache::State::loading: return QStringLiteral("loading");
                case PosterCache::State::ready: return QStringLiteral("ready");
                case PosterCache::State::failed: return QStringLiteral("failed");
            }
            return {};
        }
        default: return {};
    }
}

QHash<int, QByteArray> SearchBarRows::roleNames() const {
    return {
        {KindRole, "kind"},     {RowIdRole, "rowId"},         {TitleRole, "title"},
        {DetailRole, "detail"}, {SymbolRole, "symbol"},       {DeleteLabelRole, "deleteLabel"},
        {GroupRole, "group"},   {PosterUrlRole, "posterUrl"}, {PosterStateRole, "posterState"},
    };
}

void SearchBarRows::replace(QList<SearchBarRow> rows) {
    const qsizetype oldCount = rows_.size();
    const qsizetype newCount = rows.size();
    // Same identifiers at the front and at the back stay; the middle is swapped.
    qsizetype front = 0;
    while (front < oldCount && front < newCount &&
           rows_[front].identifier() == rows[front].identifier())
        ++front;
    qsizetype back = 0;
    // The back scan is bounded by what the front scan left, so old A and new A A give front 1 and
    // back 0, and no row counts twice.
    while (back < oldCount - front && back < newCount - front &&
           rows_[oldCount - 1 - back].identifier() == rows[newCount - 1 - back].identifier())
        ++back;

    // E.g. old identifiers A B C D and new A X D give front 1 and back 1. B and C are removed at
    // row 1 and X is inserted there, while A and D emit dataChanged only if their contents differ.
    const qsizetype oldMiddle = oldCount - front - back;
    const qsizetype newMiddle = newCount - front - back;
    QList<int> changed;
    for (qsizetype i = 0; i < front; ++i)
        if (!(rows_[i] == rows[i])) changed << static_cast<int>(i);
    // Back indices are taken in the new layout; changes are applied only after removal and
    // insertion, when rows_ already has that layout.
    for (qsizetype i = 0; i < back; ++i)
        if (!(rows_[oldCount - 1 - i] == rows[newCount - 1 - i]))
            changed << static_cast<int>(newCount - 1 - i);

    if (oldMiddle > 0) {
        beginRemoveRows({}, static_cast<int>(front), static_cast<int>(front + oldMiddle - 1));
        rows_.remove(front, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, static_cast<int>(front), static_cast<int>(front + newMiddle - 1));
        // Default rows are inserted and then overwritten from the new list's middle.
        rows_.insert(front, newMiddle, SearchBarRow());
        for (qsizetype i = 0; i < newMiddle; ++i) rows_[front + i] = rows[front + i];
        endInsertRows();
    }
    for (int i : changed) {
        rows_[i] = rows[i];
        // No role list is given, so views refresh every role of the row.
        Q_EMIT dataChanged(index(i), index(i));
    }
    // A same-size middle swap removes and inserts rows but leaves the count as it was, so no
    // countChanged is emitted.
    if (oldCount != newCount) Q_EMIT countChanged();
}

void SearchBarRows::posterChanged(const QUrl& url) {
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        const SearchBarRow& row = rows_[i];
        // Only online rows showing this URL are refreshed, and only for the poster state role.
        if (row.kind == SearchBarRow::Kind::online && row.result.posterURL == url)
            Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)),
                               {PosterStateRole});
    }
}

}  // namespace rillow
