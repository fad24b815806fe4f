#pragma once
// A search bar host over real parts (a torrent engine on loopback, the history and favourites
// stores, the search service against loopback servers) that records what the bar asks the
// application to do and does the small part of it the bar observes (deleting, dismissing,
// the tokens). Main thread; lives in a temporary home.

#include "engine/EngineSettings.h"
#include "engine/TorrentEngine.h"
#include "search/SearchBarHost.h"
#include "search/TorrentSearchService.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace rillow::test {

class SearchBarTestHost : public SearchBarHost {
    Q_OBJECT

public:
    explicit SearchBarTestHost(const QString& downloads, TorrentSearchServiceOptions options = {});
    ~SearchBarTestHost() override;

    QList<std::shared_ptr<TorrentItem>> libraryItems() const override;
    std::shared_ptr<TorrentItem> libraryItem(const QString& infoHash) const override;
    HistoryStore& history() const override { return *history_; }
    FavoritesStore& favorites() const override { return *favorites_; }
    QList<SearchSource> enabledSources() const override { return sources; }
    QCoro::Task<SearchOutcome> search(QString query, QList<SearchSource> sources,
                                      CancelToken token) override;
    int searchBarShowToken() const override { return showToken_; }
    int searchBarFocusToken() const override { return focusToken_; }
    int searchBarDismissToken() const override { return dismissToken_; }

    void openText(const QString& text) override { record("openText", text); }
    void openLibraryItem(const std::shared_ptr<TorrentItem>& item) override;
    void openSearchResult(const SearchResult& result) override;
    void openLocalItem(const std::shared_ptr<LocalMediaItem>& item) override;
    void openDroppedURLs(const QList<QUrl>& locations) override;
    void showError(const QString& message) override { record("showError", message); }
    void deleteTorrent(const std::shared_ptr<TorrentItem>& item) override;
    void deleteAllTorrents() override;
    void deleteFavorite(const FavoriteEntry& entry) override;
    void dismissSearchBar() override;
    void resizeSearchBar(int height) override;

    // A torrent named `name` in the library (a magnet with that display name; nothing connects).
    std::shared_ptr<TorrentItem> addTorrent(const QString& name);
    static QString hashFor(const QString& name);
    static QString magnetFor(const QString& name);

    void show();
    void focus();

    TorrentEngine& engine() { return *engine_; }
    TorrentSearchService& service() { return *service_; }

    // What the bar asked for, as "operation: argument" lines, in order.
    QStringList calls;
    QList<int> resizes;
    QList<SearchSource> sources;
    // Searches asked of the service, by query.
    QStringList searches;
    // Replaces the service when set.
    std::function<QCoro::Task<SearchOutcome>(QString, QList<SearchSource>, CancelToken)>
        searchOverride;
    // Runs after each recorded call (a GUI test opens a player here).
    std::function<void(const QString&)> onCall;
    // Carries out a resize (a GUI test resizes the window).
    std::function<void(int)> onResize;

private:
    void record(const QString& operation, const QString& argument);

    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<FavoritesStore> favorites_;
    std::unique_ptr<SeedSettingsStore> seed_;
    std::unique_ptr<TransferSettingsStore> transfer_;
    std::unique_ptr<TorrentEngine> engine_;
    std::unique_ptr<TorrentSearchService> service_;
    int showToken_ = 0;
    int focusToken_ = 0;
    int dismissToken_ = 0;
};

}  // namespace rillow::test
