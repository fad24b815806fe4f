#include "tests/search/SearchBarTestHost.h"

#include <QCryptographicHash>
#include <QUrl>

namespace rillow::test {

// The engine is handed references to the seed, transfer and history stores, so those members are
// declared, and therefore built, before it.
SearchBarTestHost::SearchBarTestHost(const QString& downloads, TorrentSearchServiceOptions options)
    : history_(std::make_unique<HistoryStore>()),
      favorites_(std::make_unique<FavoritesStore>()),
      seed_(std::make_unique<SeedSettingsStore>()),
      transfer_(std::make_unique<TransferSettingsStore>()),
      engine_(std::make_unique<TorrentEngine>(downloads, *seed_, *transfer_, *history_)),
      service_(std::make_unique<TorrentSearchService>(std::move(options))) {
    // Both additions or removals and reordering reach the bar as one libraryChanged signal.
    connect(engine_.get(), &TorrentEngine::itemsChanged, this, &SearchBarHost::libraryChanged);
    connect(engine_.get(), &TorrentEngine::orderChanged, this, &SearchBarHost::libraryChanged);
}

SearchBarTestHost::~SearchBarTestHost() {
    // The engine is shut down before any member is destroyed, while the stores it refers to still
    // exist.
    engine_->shutdown();
}

QList<std::shared_ptr<TorrentItem>> SearchBarTestHost::libraryItems() const {
    return engine_->orderedItems();
}

std::shared_ptr<TorrentItem> SearchBarTestHost::libraryItem(const QString& infoHash) const {
    return engine_->item(infoHash);
}

QCoro::Task<SearchOutcome> SearchBarTestHost::search(QString query, QList<SearchSource> wanted,
                                                     CancelToken token) {
    // The query is logged before the override is chosen, so `searches` holds every query either
    // way.
    searches << query;
    if (searchOverride) co_return co_await searchOverride(query, wanted, token);
    co_return co_await service_->searchOutcome(query, wanted, token);
}

void SearchBarTestHost::openLibraryItem(const std::shared_ptr<TorrentItem>& item) {
    record("openLibraryItem", item ? item->name() : QString());
}

void SearchBarTestHost::openSearchResult(const SearchResult& result) {
    record("openSearchResult", result.title);
}

void SearchBarTestHost::openLocalItem(const std::shared_ptr<LocalMediaItem>& item) {
    record("openLocalItem", item ? item->name() : QString());
}

void SearchBarTestHost::openDroppedURLs(const QList<QUrl>& locations) {
    QStringList texts;
    for (const QUrl& url : locations) texts << url.toString();
    record("openDroppedURLs", texts.join(QLatin1Char(' ')));
}

void SearchBarTestHost::deleteTorrent(const std::shared_ptr<TorrentItem>& item) {
    // `item` is dereferenced without a check, so it must be non-null here.
    record("deleteTorrent", item->name());
    favorites_->remove(item->infoHash());
    engine_->remove(item);
}

void SearchBarTestHost::deleteAllTorrents() {
    record("deleteAllTorrents", {});
    for (const std::shared_ptr<TorrentItem>& item : engine_->orderedItems()) engine_->remove(item);
}

void SearchBarTestHost::deleteFavorite(const FavoriteEntry& entry) {
    record("deleteFavorite", entry.name);
    favorites_->remove(entry.id);
}

void SearchBarTestHost::dismissSearchBar() {
    record("dismissSearchBar", {});
    // The counter only rises, so every dismissal gives the bar a new value, even one repeated
    // straight after another.
    ++dismissToken_;
    Q_EMIT searchBarDismissTokenChanged();
}

void SearchBarTestHost::resizeSearchBar(int height) {
    resizes << height;
    if (onResize) onResize(height);
}

void SearchBarTestHost::show() {
    ++showToken_;
    Q_EMIT searchBarShowTokenChanged();
}

void SearchBarTestHost::focus() {
    ++focusToken_;
    Q_EMIT searchBarFocusTokenChanged();
}

// The SHA-1 of the UTF-8 name, as 40 hex characters, so the same name always gives the same info
// hash.
QString SearchBarTestHost::hashFor(const QString& name) {
    return QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString SearchBarTestHost::magnetFor(const QString& name) {
    // For the name "a b" this gives "magnet:?xt=urn:btih:" followed by hashFor("a b"), then
    // "&dn=a%20b".
    return QStringLiteral("magnet:?xt=urn:btih:") + hashFor(name) + QStringLiteral("&dn=") +
           QString::fromLatin1(QUrl::toPercentEncoding(name));
}

std::shared_ptr<TorrentItem> SearchBarTestHost::addTorrent(const QString& name) {
    return engine_->addMagnet(magnetFor(name));
}

void SearchBarTestHost::record(const QString& operation, const QString& argument) {
    // An empty argument gives the bare operation, for example "deleteAllTorrents".
    const QString line =
        argument.isEmpty() ? operation : operation + QStringLiteral(": ") + argument;
    calls << line;
    // `onCall` runs after the line is appended, so `calls` already ends with it.
    if (onCall) onCall(line);
}

}  // namespace rillow::test
