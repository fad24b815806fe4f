#pragma once
// What the search bar needs from the application: the library, the history and favourites, the
// enabled search sources and a way to search them, the actions that open or delete something,
// and the three counters that show, focus and dismiss the bar.
//
// Main thread only. The application model implements it (the search bar never sees the model
// itself); the host outlives every search bar state that uses it. `search` never blocks: it is
// awaited on the main event loop and ends early (with an empty answer) once its token is
// cancelled.

#include "engine/LocalMediaItem.h"
#include "engine/TorrentItem.h"
#include "platform/Tasks.h"
#include "search/SearchResult.h"
#include "search/SearchSource.h"
#include "stores/HistoryStore.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace rillow {

class SearchBarHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The library in library order, and one item by (lower-case) info hash or null.
    virtual QList<std::shared_ptr<TorrentItem>> libraryItems() const = 0;
    virtual std::shared_ptr<TorrentItem> libraryItem(const QString& infoHash) const = 0;
    virtual HistoryStore& history() const = 0;
    virtual FavoritesStore& favorites() const = 0;
    // Taken when a search starts.
    virtual QList<SearchSource> enabledSources() const = 0;
    // The merged results, and the sources that failed with their reasons.
    virtual QCoro::Task<SearchOutcome> search(QString query, QList<SearchSource> sources,
                                              CancelToken token) = 0;

    virtual int searchBarShowToken() const = 0;
    virtual int searchBarFocusToken() const = 0;
    virtual int searchBarDismissToken() const = 0;

    virtual void openText(const QString& text) = 0;
    virtual void openLibraryItem(const std::shared_ptr<TorrentItem>& item) = 0;
    virtual void openSearchResult(const SearchResult& result) = 0;
    virtual void openLocalItem(const std::shared_ptr<LocalMediaItem>& item) = 0;
    virtual void openDroppedURLs(const QList<QUrl>& locations) = 0;
    virtual void showError(const QString& message) = 0;
    virtual void deleteTorrent(const std::shared_ptr<TorrentItem>& item) = 0;
    virtual void deleteAllTorrents() = 0;
    virtual void deleteFavorite(const FavoriteEntry& entry) = 0;
    virtual void dismissSearchBar() = 0;
    // The window's new height in points; its top edge stays where it is.
    virtual void resizeSearchBar(int height) = 0;

Q_SIGNALS:
    // The set, order or names of the library's items changed.
    void libraryChanged();
    void enabledSourcesChanged();
    void searchBarShowTokenChanged();
    void searchBarFocusTokenChanged();
    void searchBarDismissTokenChanged();
};

}  // namespace rillow
