#pragma once
// The search bar's rows: one line of the panel each, library titles first, then search results
// (with a query), or the rows of one category (without). Row indices run on across both groups.
//
// Main thread only. Owned by the search bar state, which replaces the rows on every change; the
// model updates only the rows that differ (by identifier and content), so views keep their
// delegates and scroll position while the user types.

#include "engine/TorrentItem.h"
#include "search/PosterCache.h"
#include "search/SearchResult.h"
#include "stores/HistoryStore.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <memory>

namespace rillow {

struct SearchBarRow {
    enum class Kind { library, online, history, favorite };

    Kind kind = Kind::library;
    std::shared_ptr<TorrentItem> item;  // library
    SearchResult result;                // online
    HistoryEntry historyEntry;          // history
    FavoriteEntry favorite;             // favorite
    // history: whether the torrent is in the library or a magnet link is stored.
    bool reopensDirectly = false;
    // library: the item's name when the row was made (names are made display-safe on reading,
    // which is not free with a large library).
    QString libraryName;

    static SearchBarRow makeLibrary(std::shared_ptr<TorrentItem> item, QString name);
    static SearchBarRow makeOnline(SearchResult result);
    static SearchBarRow makeHistory(HistoryEntry entry, bool reopensDirectly);
    static SearchBarRow makeFavorite(FavoriteEntry entry);

    // "lib:" + info hash, the result's id, "hist:" + info hash, "fav:" + favourite id.
    QString identifier() const;
    QString title() const;
    // Online rows: "source · 1.4 GB · 532 seeders"; empty for the others.
    QString detail() const;
    // The design's symbol name of the leading icon (online rows show a poster instead).
    QString symbol() const;
    // The delete button's accessible label; empty for online rows, which have none.
    QString deleteLabel() const;

    bool operator==(const SearchBarRow& other) const;
};

QString kindName(SearchBarRow::Kind kind);

// Decimal units as a file browser shows sizes: "532 bytes", "12 kB", "1.4 GB".
QString formatByteCount(qint64 bytes);

class SearchBarRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        RowIdRole,
        TitleRole,
        DetailRole,
        SymbolRole,
        DeleteLabelRole,
        GroupRole,
        PosterUrlRole,
        PosterStateRole,  // "none", "loading", "ready", "failed"
    };

    explicit SearchBarRows(PosterCache& posters, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const QList<SearchBarRow>& rows() const { return rows_; }
    const SearchBarRow* at(int index) const;

    // Replaces the rows, keeping the unchanged ones at both ends.
    void replace(QList<SearchBarRow> rows);

Q_SIGNALS:
    void countChanged();

private:
    void posterChanged(const QUrl& url);

    PosterCache& posters_;
    QList<SearchBarRow> rows_;
};

}  // namespace rillow
