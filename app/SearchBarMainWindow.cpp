/*
 * Joins the search bar to the application model. The host relays the engine's library changes, the
 * source store's changes and the model's show, focus and dismiss tokens as its own signals, and it
 * passes every query and action to the model, its engine, its stores or its search service. The
 * main window builds the host, the state and the window in that order, each over the one before,
 * and registers the window with the model when there is one.
 */
#include "app/SearchBarMainWindow.h"

#include "app/AppModel.h"
#include "app/ui/ShellWindows.h"
#include "engine/TorrentEngine.h"
#include "search/SearchBarState.h"
#include "search/ui/SearchBarWindow.h"

namespace rillow {

AppSearchBarHost::AppSearchBarHost(AppModel& model, QObject* parent)
    : SearchBarHost(parent), model_(model) {
    TorrentEngine& engine = model_.engine();
    // Item changes and order changes both re-announce the library, so the bar re-reads
    // `libraryItems` after either kind of change.
    connect(&engine, &TorrentEngine::itemsChanged, this, &SearchBarHost::libraryChanged);
    connect(&engine, &TorrentEngine::orderChanged, this, &SearchBarHost::libraryChanged);
    connect(&model_.searchSources(), &SearchSourcesStore::sourcesChanged, this,
            &SearchBarHost::enabledSourcesChanged);
    // The three tokens are integers read from the model; relaying their change signals is how a
    // show, focus or dismiss request made elsewhere reaches the bar.
    connect(&model_, &AppModel::searchBarShowTokenChanged, this,
            &SearchBarHost::searchBarShowTokenChanged);
    connect(&model_, &AppModel::searchBarFocusTokenChanged, this,
            &SearchBarHost::searchBarFocusTokenChanged);
    connect(&model_, &AppModel::searchBarDismissTokenChanged, this,
            &SearchBarHost::searchBarDismissTokenChanged);
}

QList<std::shared_ptr<TorrentItem>> AppSearchBarHost::libraryItems() const {
    return model_.engine().orderedItems();
}

std::shared_ptr<TorrentItem> AppSearchBarHost::libraryItem(const QString& infoHash) const {
    return model_.engine().item(infoHash);
}

HistoryStore& AppSearchBarHost::history() const {
    return model_.history();
}

FavoritesStore& AppSearchBarHost::favorites() const {
    return model_.favorites();
}

QList<SearchSource> AppSearchBarHost::enabledSources() const {
    return model_.searchSources().enabledSources();
}

QCoro::Task<SearchOutcome> AppSearchBarHost::search(QString query, QList<SearchSource> sources,
                                                    CancelToken token) {
    // The model's search service runs the query; its task goes back to the bar unawaited, with the
    // cancel token passed through so the bar can stop it.
    return model_.searchService().searchOutcome(std::move(query), std::move(sources),
                                                std::move(token));
}

int AppSearchBarHost::searchBarShowToken() const {
    return model_.searchBarShowToken();
}

int AppSearchBarHost::searchBarFocusToken() const {
    return model_.searchBarFocusToken();
}

int AppSearchBarHost::searchBarDismissToken() const {
    return model_.searchBarDismissToken();
}

void AppSearchBarHost::openText(const QString& text) {
    model_.openText(text);
}

void AppSearchBarHost::openLibraryItem(const std::shared_ptr<TorrentItem>& item) {
    model_.openLibraryItem(item);
}

void AppSearchBarHost::openSearchResult(const SearchResult& result) {
    model_.openSearchResult(result);
}

void AppSearchBarHost::openLocalItem(const std::shared_ptr<LocalMediaItem>& item) {
    model_.openLocalItem(item);
}

void AppSearchBarHost::openDroppedURLs(const QList<QUrl>& locations) {
    model_.openDroppedURLs(locations);
}

void AppSearchBarHost::showError(const QString& message) {
    model_.showError(message);
}

void AppSearchBarHost::deleteTorrent(const std::shared_ptr<TorrentItem>& item) {
    model_.deleteTorrent(item);
}

void AppSearchBarHost::deleteAllTorrents() {
    model_.deleteAllTorrents();
}

void AppSearchBarHost::deleteFavorite(const FavoriteEntry& entry) {
    model_.deleteFavorite(entry);
}

void AppSearchBarHost::dismissSearchBar() {
    model_.dismissSearchBar();
}

void AppSearchBarHost::resizeSearchBar(int height) {
    model_.resizeSearchBar(height);
}

SearchBarMainWindow::SearchBarMainWindow(AppModel& model, QQmlEngine& engine, QObject* parent)
    : QObject(parent),
      model_(model),
      host_(std::make_unique<AppSearchBarHost>(model)),
      state_(std::make_unique<SearchBarState>(*host_)),
      window_(std::make_unique<SearchBarWindow>(*state_, engine)) {
    // Registered with the model only when the bar actually has a window.
    if (window_->window()) model_.registerMainWindow(window_->window());
}

SearchBarMainWindow::~SearchBarMainWindow() = default;

void SearchBarMainWindow::show() {
    // Asks the model to bring the main window forward rather than showing the bar's window
    // directly.
    model_.bringMainWindowForward();
}

void SearchBarMainWindow::offerCommands(ShellWindows& shell) {
    SearchBarWindow* bar = window_.get();
    // The connection has the shell as its context, so it is cut when either the bar or the shell
    // is destroyed; the menu opens at the button's global top-left over the bar's window. The
    // button is enabled only after the connection exists.
    connect(bar, &SearchBarWindow::commandMenuRequested, &shell,
            [&shell, bar](QPoint globalTopLeft) {
                shell.popupCommandMenu(globalTopLeft, bar->window());
            });
    bar->setCommandMenuAvailable(true);
}

QQuickWindow* SearchBarMainWindow::window() const {
    return window_->window();
}

}  // namespace rillow
