#pragma once
// The search bar as the application's main window: the bar's host over the application model,
// its state and its window, registered with the model as the main window.
//
// The host only forwards: the library is the engine's, the history, favourites and sources are
// the model's stores, searches go to the model's search service, and every action that opens,
// deletes, hides or resizes something is the model's (which hides the bar when a player opens).
//
// Threads: main thread only; nothing blocks. Ownership: the application's entry owns this; the
// model and the QML engine must outlive it. It owns the host, the state and the window.

#include "search/SearchBarHost.h"

#include <QObject>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace rillow {

class AppModel;
class SearchBarState;
class SearchBarWindow;
class ShellWindows;

class AppSearchBarHost : public SearchBarHost {
    Q_OBJECT

public:
    explicit AppSearchBarHost(AppModel& model, QObject* parent = nullptr);

    QList<std::shared_ptr<TorrentItem>> libraryItems() const override;
    std::shared_ptr<TorrentItem> libraryItem(const QString& infoHash) const override;
    HistoryStore& history() const override;
    FavoritesStore& favorites() const override;
    QList<SearchSource> enabledSources() const override;
    QCoro::Task<SearchOutcome> search(QString query, QList<SearchSource> sources,
                                      CancelToken token) override;

    int searchBarShowToken() const override;
    int searchBarFocusToken() const override;
    int searchBarDismissToken() const override;

    void openText(const QString& text) override;
    void openLibraryItem(const std::shared_ptr<TorrentItem>& item) override;
    void openSearchResult(const SearchResult& result) override;
    void openLocalItem(const std::shared_ptr<LocalMediaItem>& item) override;
    void openDroppedURLs(const QList<QUrl>& locations) override;
    void showError(const QString& message) override;
    void deleteTorrent(const std::shared_ptr<TorrentItem>& item) override;
    void deleteAllTorrents() override;
    void deleteFavorite(const FavoriteEntry& entry) override;
    void dismissSearchBar() override;
    void resizeSearchBar(int height) override;

private:
    AppModel& model_;
};

class SearchBarMainWindow : public QObject {
    Q_OBJECT

public:
    SearchBarMainWindow(AppModel& model, QQmlEngine& engine, QObject* parent = nullptr);
    ~SearchBarMainWindow() override;

    // Brings the bar forward through the model (which counts a new showing when it was hidden).
    void show();

    // The shell's command menu behind the bar's button and as its context menu, in the shell's
    // popup window. The shell must outlive this.
    void offerCommands(ShellWindows& shell);

    QQuickWindow* window() const;
    SearchBarState& state() const { return *state_; }

private:
    AppModel& model_;
    // Destroyed in reverse: the window (whose view binds to the state) first, the host last.
    std::unique_ptr<AppSearchBarHost> host_;
    std::unique_ptr<SearchBarState> state_;
    std::unique_ptr<SearchBarWindow> window_;
};

}  // namespace rillow
