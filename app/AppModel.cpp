/*
 * Ties the application together. It builds the stores and the torrent engine, keeps the player
 * windows in players_, and carries out every open, delete, window and quit action. Each opening
 * path (pasted text, dropped URLs, search results, library and local items) ends in present,
 * switchPlayer, openTorrent or openLocalPlayer. Each of these looks up the key with find first, so
 * one title is only ever in one window, and then either brings that window forward or makes a new
 * one in showPlayer. bringForward stamps lastActive from the ever-growing activity_ counter, and
 * front(), the order of players() and the banner's placement all rely on that stamp. Failures go
 * through reportError and successes clear the error. The search bar's show, dismiss and focus
 * requests reach QML as counters that are bumped on each request.
 */
#include "app/AppModel.h"

#include "app/EntryMessages.h"
#include "app/InputClassification.h"
#include "app/StrayTemporaries.h"
#include "engine/LocalMediaItem.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/Log.h"
#include "platform/WindowService.h"
#include "subtitles/Languages.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace rillow {

namespace {

// Local item keys in players_ carry this prefix; torrent keys are the bare lower-case info hash.
const QString kLocalKeyPrefix = QStringLiteral("local:");
// mpv property names, used only when silencing players at termination.
const QString kPause = QStringLiteral("pause");
const QString kVolume = QStringLiteral("volume");

}  // namespace

// 12 s for a request, 30 s for the whole resource, and a body no larger than
// maxTorrentFileBytes().
HttpOptions AppModelOptions::torrentDownloadOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 12'000;
    options.resourceTimeoutMs = 30'000;
    options.maxBodyBytes = maxTorrentFileBytes();
    return options;
}

AppModel::AppModel(WindowService& windows, PlayerWindowFactory& playerWindows,
                   AppModelOptions options, QObject* parent)
    : QObject(parent),
      windows_(windows),
      playerWindows_(playerWindows),
      options_(std::move(options)),
      banner_(options_.bannerDisplayMs) {
    // Loaded before the engine is built, because the engine starts in folderInUse().
    downloadFolder_ = std::make_unique<DownloadFolderStore>();
    downloadFolder_->load();
    seedSettings_ = std::make_unique<SeedSettingsStore>();
    transferSettings_ = std::make_unique<TransferSettingsStore>();
    searchSources_ = std::make_unique<SearchSourcesStore>();
    searchService_ = std::make_unique<TorrentSearchService>(options_.search);
    resumeStore_ = std::make_unique<ResumeStore>();
    trackPreferences_ = std::make_unique<TrackPreferenceStore>(normalizedLanguage);
    history_ = std::make_unique<HistoryStore>();
    favorites_ = std::make_unique<FavoritesStore>();
    subtitleSettings_ = std::make_unique<SubtitleSettingsStore>();
    subtitleStore_ = std::make_unique<SubtitleStore>();
    torrentDownloads_ = std::make_unique<HttpSession>(options_.torrentDownload);

    // Writes cut short by a crash or a kill leave temporaries behind; nothing writes yet.
    removeStrayStateTemporaries(subtitleStore_->root());

    // The engine holds references to these stores. engine_ is declared after them, so it is
    // destroyed before they are.
    engine_ = std::make_unique<TorrentEngine>(downloadFolder_->folderInUse(), *seedSettings_,
                                              *transferSettings_, *history_);
    // The keys of the restored torrents are the only titles whose cached subtitles survive
    // pruning.
    QSet<QString> library;
    for (const auto& [key, item] : engine_->items()) library.insert(key);
    subtitleStore_->prune(library);

    // The weak pointer is cleared as soon as the window starts to close, so later visibility
    // checks and bring-forward calls skip it.
    connect(&windows_, &WindowService::windowWillClose, this, [this](QObject* window) {
        if (window && window == mainWindow_) mainWindow_.clear();
    });
    connect(&windows_, &WindowService::windowDidResignKey, this, [this](QObject* window) {
        if (window && window == mainWindow_) mainWindowResignedKey();
    });
    connect(&windows_, &WindowService::windowDidBecomeKey, this,
            [this](QObject* window) { windowBecameKey(window); });
}

// players_ is emptied here, before the member stores and the engine are destroyed, because every
// model holds references to them.
AppModel::~AppModel() {
    // Windows go before their models; the models shut down as they go.
    for (auto& entry : players_) entry->window.reset();
    players_.clear();
}

// --- players ---

QString AppModel::keyOf(const PlayerModel::Source& source) {
    // A null item pointer gives an empty key, which matches no entry that has a real key.
    if (const auto* item = std::get_if<std::shared_ptr<TorrentItem>>(&source))
        return *item ? (*item)->infoHash().toLower() : QString();
    const auto& local = std::get<std::shared_ptr<LocalMediaItem>>(source);
    return local ? kLocalKeyPrefix + local->id() : QString();
}

QList<AppModel::Player> AppModel::players() const {
    std::vector<Entry*> sorted;
    for (const auto& entry : players_) sorted.push_back(entry.get());
    // Newest first. A stable sort keeps insertion order among equal stamps.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry* a, const Entry* b) { return a->lastActive > b->lastActive; });
    QList<Player> list;
    for (const Entry* entry : sorted)
        list.append(Player{entry->key, entry->model.get(), entry->window.get()});
    return list;
}

std::optional<AppModel::Player> AppModel::player(const QString& key) const {
    const Entry* entry = find(key);
    if (!entry) return std::nullopt;
    return Player{entry->key, entry->model.get(), entry->window.get()};
}

QList<AppModel::Player> AppModel::visiblePlayers() const {
    QList<Player> list = players();
    // Windows in Picture in Picture are left out.
    list.removeIf([](const Player& p) { return p.window->isPiPActive(); });
    return list;
}

std::optional<AppModel::Player> AppModel::frontPlayer() const {
    const Entry* entry = front();
    if (!entry) return std::nullopt;
    return Player{entry->key, entry->model.get(), entry->window.get()};
}

AppModel::Entry* AppModel::front() const {
    Entry* best = nullptr;
    for (const auto& entry : players_)
        if (!best || entry->lastActive > best->lastActive) best = entry.get();
    return best;
}

AppModel::Entry* AppModel::find(const QString& key) const {
    Entry* best = nullptr;
    // If several entries carry the key, the most recently active one wins; an unknown key gives
    // null.
    for (const auto& entry : players_)
        if (entry->key == key && (!best || entry->lastActive > best->lastActive))
            best = entry.get();
    return best;
}

AppModel::Entry* AppModel::find(const QObject* window) const {
    if (!window) return nullptr;
    // A player can report more than one window object; a match on any of them finds the entry.
    for (const auto& entry : players_)
        if (entry->window->windows().contains(const_cast<QObject*>(window))) return entry.get();
    return nullptr;
}

std::unique_ptr<PlayerModel> AppModel::makeModel(PlayerModel::Source source) {
    // Every player shares the one engine and the stores by reference.
    return std::make_unique<PlayerModel>(std::move(source), *engine_, *resumeStore_,
                                         *trackPreferences_, *favorites_, *subtitleStore_,
                                         *subtitleSettings_);
}

std::shared_ptr<TorrentItem> AppModel::addMagnet(const QString& text, std::optional<int>& file) {
    // The named file is where the player starts, now and when the torrent is opened again; the
    // link itself is added without it, so that the torrent's other files stay wanted.
    const auto item = engine_->addMagnet(magnetWithoutFileSelection(text));
    // The file is read from the link only when the engine accepted it.
    file = item ? magnetSelectedFile(text) : std::nullopt;
    // Recorded as last played, so the torrent starts at this file now and when it is reopened
    // later.
    if (file) resumeStore_->setLastPlayed(item->infoHash(), *file);
    return item;
}

void AppModel::bringForward(Entry& entry, std::optional<int> file) {
    // The window shows the file asked for (a playlist changes file; otherwise nothing happens).
    if (file) entry.model->playFileAt(*file);
    // Picture in Picture ends first, so the regular window is the one raised.
    if (entry.window->isPiPActive()) entry.window->endPiP();
    entry.window->bringToFront();
    // For example, with activity_ at 5 the entry gets 6 and becomes the front player.
    entry.lastActive = ++activity_;
    placeBanner();
}

void AppModel::present(const std::shared_ptr<TorrentItem>& item, bool playImmediately,
                       std::optional<int> file) {
    // With no window open, a new one always opens. With one open, it only switches when both the
    // caller and the setting allow it.
    Entry* current = front();
    if (!current) {
        openTorrent(item, file);
        return;
    }
    // The torrent stays in the library under the engine's rules; the open player goes on.
    if (!playImmediately || !transferSettings_->playNewTorrentsImmediately()) return;
    switchPlayer(*current, item, file);
}

void AppModel::switchPlayer(Entry& current, const PlayerModel::Source& source,
                            std::optional<int> file) {
    const auto* torrent = std::get_if<std::shared_ptr<TorrentItem>>(&source);
    // A title is shown by one window: the one already showing it comes forward instead, and the
    // player it would have replaced goes on undisturbed.
    if (Entry* showing = find(keyOf(source))) {
        // The file asked for goes to the window that already shows the title, and the front window
        // is left alone.
        bringForward(*showing, file);
        if (torrent) engine_->promote(*torrent);
        return;
    }
    if (torrent)
        current.model->switchSource(*torrent);
    else
        current.model->switchSource(std::get<std::shared_ptr<LocalMediaItem>>(source));
    // The title is updated only when the player exposes a top-level window.
    if (QObject* window = current.window->window())
        windows_.setTitle(window, current.model->displayName());
    bringForward(current);
    if (torrent) engine_->promote(*torrent);
}

void AppModel::openLibraryItem(const std::shared_ptr<TorrentItem>& item) {
    openTorrent(item, std::nullopt);
}

void AppModel::openTorrent(const std::shared_ptr<TorrentItem>& item, std::optional<int> file) {
    if (!item) return;
    // Promoted even when the title is already on screen.
    engine_->promote(item);
    const QString key = item->infoHash().toLower();
    // The window already showing it comes forward; a model made for it would only be dropped.
    if (Entry* showing = find(key)) {
        bringForward(*showing, file);
        return;
    }
    showPlayer(makeModel(item), key);
}

void AppModel::openLocalPlayer(const std::shared_ptr<LocalMediaItem>& item) {
    const QString key = kLocalKeyPrefix + item->id();
    if (Entry* showing = find(key)) {
        bringForward(*showing);
        return;
    }
    showPlayer(makeModel(item), key);
}

void AppModel::showPlayer(std::unique_ptr<PlayerModel> model, const QString& key) {
    // A model made for a key that is already shown is dropped here when the unique_ptr goes out of
    // scope.
    if (Entry* showing = find(key)) {
        bringForward(*showing);
        return;
    }
    // Held weakly, so a drop that arrives after this object is gone does nothing.
    QPointer<AppModel> self(this);
    connect(model.get(), &PlayerModel::urlsDropped, this, [self](const QList<QUrl>& urls) {
        if (self) self->openDroppedURLs(urls);
    });
    auto entry = std::make_unique<Entry>();
    entry->key = key;
    // The window is made from the model before the model is moved into the entry. Moving the
    // unique_ptr does not move the model, so the window's reference stays valid.
    entry->window = playerWindows_.create(*model);
    entry->model = std::move(model);
    Entry* added = entry.get();
    PlayerWindow* window = added->window.get();
    // The entry follows its model to a new source: every window stays tracked under the key of
    // what it shows.
    connect(added->model.get(), &PlayerModel::sourceSwitched, this,
            [added](const QString& newKey) { added->key = newKey; });
    connect(window, &PlayerWindow::closed, this, [this, window] { playerClosed(window); });
    connect(window, &PlayerWindow::pipActiveChanged, this, [this](bool active) {
        if (!active) dismissSearchBar();
        placeBanner();
    });
    // Added before show, so that windowBecameKey during show or bringForward finds the entry.
    players_.push_back(std::move(entry));
    window->show();
    bringForward(*added);
    Q_EMIT playersChanged();
    dismissSearchBar();
    // Further dismissals on later turns hide the search bar if it comes back while the new window
    // settles.
    for (int i = 0; i < kSettlingDismissals; ++i)
        QMetaObject::invokeMethod(this, &AppModel::dismissSearchBar, Qt::QueuedConnection);
}

void AppModel::playerClosed(PlayerWindow* window) {
    // The entry is found by window pointer, because its key may have changed with a source switch.
    const auto found = std::find_if(players_.begin(), players_.end(), [window](const auto& entry) {
        return entry->window.get() == window;
    });
    if (found == players_.end()) return;
    // The entry is moved out first, so erasing the slot destroys nothing.
    std::unique_ptr<Entry> entry = std::move(*found);
    players_.erase(found);
    // The window is still inside its own signal: both go on a later turn, the window first.
    entry->window.release()->deleteLater();
    entry->model.release()->deleteLater();
    Q_EMIT playersChanged();
    placeBanner();
    // When the last player closes, the main window comes forward, else the library window is
    // requested, unless quitting.
    if (!players_.empty() || terminated_) return;
    if (mainWindow_)
        bringMainWindowForward();
    else if (requestLibraryWindow)
        requestLibraryWindow();
}

void AppModel::windowBecameKey(QObject* window) {
    if (!window) return;
    // The main window becoming key with no visible player bumps the focus token, so the search bar
    // takes focus.
    if (window == mainWindow_ && visiblePlayers().isEmpty()) {
        ++searchBarFocusToken_;
        Q_EMIT searchBarFocusTokenChanged();
    }
    if (Entry* entry = find(window)) {
        // A player window becoming key becomes the front player.
        entry->lastActive = ++activity_;
        placeBanner();
    }
}

// --- opening ---

void AppModel::openText(const QString& text) {
    const QString trimmed = text.trimmed();
    // Only the trimmed text is checked and added.
    if (!isMagnetText(trimmed)) return reportError(entryMessages::notMagnet);
    std::optional<int> file;
    const auto item = addMagnet(trimmed, file);
    if (!item) return reportError(entryMessages::magnetRefused);
    clearEntryError();
    present(item, true, file);
}

void AppModel::openDroppedURLs(const QList<QUrl>& locations) {
    QList<QUrl> magnets;
    QList<QUrl> torrentFiles;
    QList<QUrl> others;
    for (const QUrl& location : locations) {
        if (location.scheme().toLower() == QLatin1String("magnet"))
            magnets.append(location);
        else if (!location.isLocalFile())
            continue;
        else if (lowerCaseExtension(location.toLocalFile()) == QLatin1String("torrent"))
            torrentFiles.append(location);
        else
            others.append(location);
    }

    for (qsizetype i = 0; i < magnets.size(); ++i) {
        const QString text = magnets[i].toString(QUrl::FullyEncoded).trimmed();
        if (!isMagnetText(text)) {
            reportError(entryMessages::notMagnet);
            continue;
        }
        std::optional<int> file;
        const auto item = addMagnet(text, file);
        if (!item) {
            reportError(entryMessages::magnetRefused);
            continue;
        }
        clearEntryError();
        // Only the first magnet may replace the front player; the rest only join the library
        // unless no window is open.
        present(item, i == 0, file);
    }

    for (qsizetype i = 0; i < torrentFiles.size(); ++i) {
        TorrentFileRead read = readTorrentFile(torrentFiles[i].toLocalFile());
        // An unreadable file has its own message; any other read failure is reported as refused.
        if (read.failure == TorrentFileRead::Failure::unreadable) {
            reportError(entryMessages::torrentUnreadable);
            continue;
        }
        // A file above libtorrent's own limit is no torrent it would load.
        const auto item = read.failure == TorrentFileRead::Failure::none
                              ? engine_->addTorrentData(read.bytes)
                              : nullptr;
        if (!item) {
            reportError(entryMessages::torrentRefused);
            continue;
        }
        clearEntryError();
        Entry* current = front();
        // With no window open the first torrent opens one, and later ones then find a front
        // player. Since i > 0 they only join the library. A torrent file switches the player only
        // when it is first and no magnet was dropped.
        if (!current)
            openLibraryItem(item);
        else if (i == 0 && magnets.isEmpty() && transferSettings_->playNewTorrentsImmediately())
            switchPlayer(*current, item);
        // Otherwise the torrent only joins the library.
    }

    // Files that are gone (named on a command line, or kept by a launcher) open nothing.
    QList<QUrl> present;
    for (const QUrl& location : others)
        if (QFileInfo::exists(location.toLocalFile())) present.append(location);
    // All remaining existing files go into one local item.
    const auto local = present.isEmpty() ? nullptr : LocalMediaItem::make(present);
    if (local)
        openLocalItem(local);
    else if (magnets.isEmpty() && torrentFiles.isEmpty())
        reportError(present.size() < others.size() ? entryMessages::fileMissing
                                                   : entryMessages::nothingUsable);
}

void AppModel::openLocalItem(const std::shared_ptr<LocalMediaItem>& item) {
    if (!item) return;
    clearEntryError();
    // A local file takes the front window whatever the play-immediately setting says.
    if (Entry* current = front())
        switchPlayer(*current, item);
    else
        openLocalPlayer(item);
}

void AppModel::openSearchResult(const SearchResult& result) {
    // A magnet result takes the same path as pasted text.
    if (result.link.kind == Link::Kind::magnet) {
        openText(result.link.magnet);
        return;
    }
    startTask(this,
              [self = QPointer<AppModel>(this),
               url = result.link.torrentURL](CancelToken token) -> QCoro::Task<> {
                  const HttpResult answer = co_await self->torrentDownloads_->get(url, token);
                  // If the model is gone or the task was cancelled, nothing is reported.
                  if (!self || token.isCancelled()) co_return;
                  // An error page is no torrent: only a successful answer's body is offered to the
                  // engine.
                  const auto body = answer.successBody();
                  const auto item = body ? self->engine_->addTorrentData(*body) : nullptr;
                  if (!item) {
                      // Only a failed transfer is logged; a body the engine refuses is just
                      // reported.
                      if (!answer.ok())
                          log(QStringLiteral("search result download failed (%1)")
                                  .arg(QLatin1String(httpErrorName(answer.error))));
                      self->reportError(entryMessages::resultFailed);
                      co_return;
                  }
                  self->clearEntryError();
                  self->present(item, true);
              });
}

void AppModel::showError(const QString& message) {
    reportError(message);
}

// --- deleting ---

void AppModel::deleteScope(const QString& scope) {
    // Each per-title record is cleared under the same key: positions, tracks, cached subtitles,
    // favourite.
    resumeStore_->forget(scope);
    trackPreferences_->forget(scope);
    subtitleStore_->invalidate(scope);
    favorites_->remove(scope);
}

void AppModel::deleteTorrent(const std::shared_ptr<TorrentItem>& item) {
    if (!item) return;
    const QString key = item->infoHash().toLower();
    deleteScope(key);
    // A window must not go on reading a torrent whose files are being deleted.
    for (const auto& entry : players_)
        if (entry->key == key) entry->window->close();
    engine_->remove(item);
}

void AppModel::deleteAllTorrents() {
    // Each torrent goes through deleteTorrent, so its windows close and its records are cleared
    // too.
    for (const auto& item : engine_->orderedItems()) deleteTorrent(item);
}

void AppModel::deleteFavorite(const FavoriteEntry& entry) {
    // A favourite whose torrent is still in the library is deleted in full; otherwise only its
    // records keyed by the id are cleared.
    if (const auto item = engine_->item(entry.id.toLower())) {
        deleteTorrent(item);
        return;
    }
    resumeStore_->forget(entry.id);
    trackPreferences_->forget(entry.id);
    subtitleStore_->invalidate(entry.id);
    favorites_->remove(entry.id);
}

void AppModel::chooseDownloadFolder() {
    // A false result from the chooser leaves the engine's path unchanged.
    if (!downloadFolder_->choose()) return;
    engine_->session()->setDownloadPath(downloadFolder_->folderInUse().toStdString());
}

// --- the main window ---

bool AppModel::isMainWindowVisible() const {
    // False when there is no main window.
    return mainWindow_ && windows_.isVisible(mainWindow_);
}

void AppModel::registerMainWindow(QObject* window) {
    if (!window) return;
    if (mainWindow_ && mainWindow_ != window) {
        // Only one main window: a second one goes away.
        windows_.orderOut(window);
        QPointer<QObject> extra(window);
        QMetaObject::invokeMethod(
            this,
            [this, extra] {
                if (extra) windows_.close(extra);
            },
            Qt::QueuedConnection);
        return;
    }
    mainWindow_ = window;
    // Watched, so the window service reports its key and close changes.
    windows_.watch(window);
    // A player is on screen: the search bar stays hidden.
    if (!visiblePlayers().isEmpty()) windows_.orderOut(window);
}

void AppModel::mainWindowResignedKey() {
    if (visiblePlayers().isEmpty()) dismissSearchBar();
}

void AppModel::bringMainWindowForward() {
    if (!mainWindow_) return;
    const bool wasVisible = windows_.isVisible(mainWindow_);
    windows_.makeKeyAndOrderFront(mainWindow_);
    windows_.activateApplication();
    // The show token is bumped only when the window was hidden, so QML reacts to a fresh
    // appearance and not to every activation.
    if (!wasVisible) {
        ++searchBarShowToken_;
        Q_EMIT searchBarShowTokenChanged();
    }
}

bool AppModel::reopen() {
    const QList<Player> visible = visiblePlayers();
    // Visible players are restored and raised; false means the request was handled.
    if (!visible.isEmpty()) {
        for (const Player& p : visible) {
            QObject* window = p.window->window();
            if (window && windows_.isMiniaturized(window)) windows_.deminiaturize(window);
            p.window->bringToFront();
        }
        return false;
    }
    if (mainWindow_) {
        bringMainWindowForward();
        return false;
    }
    // Returns true only when there is no player and no main window.
    if (players_.empty()) return true;
    // Only players in Picture in Picture.
    if (requestLibraryWindow) requestLibraryWindow();
    return false;
}

void AppModel::activate() {
    // The same choice as placeBanner: the most recent window not in Picture in Picture.
    Entry* target = nullptr;
    for (const auto& entry : players_)
        if (!entry->window->isPiPActive() && (!target || entry->lastActive > target->lastActive))
            target = entry.get();
    if (target) {
        QObject* window = target->window->window();
        if (window && windows_.isMiniaturized(window)) windows_.deminiaturize(window);
        bringForward(*target);
        windows_.activateApplication();
    } else if (mainWindow_) {
        bringMainWindowForward();
    } else if (requestLibraryWindow) {
        requestLibraryWindow();
    }
}

void AppModel::dismissSearchBar() {
    // When the main window is visible it is hidden and the token is bumped.
    if (isMainWindowVisible()) {
        windows_.orderOut(mainWindow_);
        ++searchBarDismissToken_;
        Q_EMIT searchBarDismissTokenChanged();
        return;
    }
    QSet<QObject*> playerWindows;
    for (const auto& entry : players_)
        for (QObject* window : entry->window->windows()) playerWindows.insert(window);
    QList<QObject*> others;
    // Otherwise every visible window that belongs to no player is hidden, and the token is bumped
    // only when one was.
    for (QObject* window : windows_.windows())
        if (!playerWindows.contains(window) && windows_.isVisible(window)) others.append(window);
    if (others.isEmpty()) return;
    for (QObject* window : others) windows_.orderOut(window);
    ++searchBarDismissToken_;
    Q_EMIT searchBarDismissTokenChanged();
}

void AppModel::resizeSearchBar(int height) {
    // Run on a later turn, holding the window weakly.
    QPointer<QObject> window = mainWindow_;
    if (!window) return;
    QMetaObject::invokeMethod(
        this,
        [this, window, height] {
            if (!window) return;
            // The window grows and shrinks downwards: its top-left corner stays.
            const QPoint topLeft = windows_.frame(window).topLeft();
            // Width is fixed at 680; only the height comes from the caller. The frame's corner is
            // read before the resize so it can be put back.
            windows_.setContentSize(window, QSize(kSearchBarWidth, height));
            windows_.setFrameTopLeftPoint(window, topLeft);
        },
        Qt::QueuedConnection);
}

// --- quitting ---

void AppModel::prepareForTermination() {
    if (terminated_) return;
    // The flag makes repeat calls do nothing and stops playerClosed from raising any window.
    terminated_ = true;
    // Straight onto each live handle, without waiting: a core busy with a blocked stream read
    // takes the requests when it can, and nothing here waits for it.
    for (const auto& entry : players_) {
        MPVClient& client = entry->model->client();
        if (client.handle()) {
            // Pause and zero volume are only sent to players whose mpv handle is live.
            client.setFlagPropertyAsync(kPause, true);
            client.setDoublePropertyAsync(kVolume, 0);
        }
        for (QObject* window : entry->window->windows()) windows_.orderOut(window);
    }
    Q_EMIT playersSilenced();
    // The stores are written before the engine shutdown, which can take seconds.
    resumeStore_->flushNow();
    trackPreferences_->flushNow();
    history_->flushNow();
    favorites_->flushNow();
    engine_->shutdown();
    // The download folder needs no access to be given back on this platform.
}

// --- messages ---

void AppModel::setEntryError(std::optional<QString> value) {
    // An equal value emits nothing.
    if (entryError_ == value) return;
    entryError_ = std::move(value);
    Q_EMIT entryErrorChanged();
}

void AppModel::reportError(const QString& message) {
    setEntryError(message);
    // The banner is updated even when no player window carries it.
    banner_.show(message);
    // The search bar carries the banner itself while it is on screen.
    if (!placeBanner() && !isMainWindowVisible()) Q_EMIT errorUnseen(message);
    Q_EMIT errorReported(message);
}

void AppModel::clearEntryError() {
    setEntryError(std::nullopt);
    banner_.dismiss();
}

bool AppModel::placeBanner() {
    // Over the window the user looks at: the front player window on screen.
    Entry* target = nullptr;
    // Only one window, the front one not in Picture in Picture, is given the banner; every other
    // one is given null.
    for (const auto& entry : players_)
        if (!entry->window->isPiPActive() && (!target || entry->lastActive > target->lastActive))
            target = entry.get();
    for (const auto& entry : players_)
        entry->window->setBanner(entry.get() == target ? &banner_ : nullptr);
    return target != nullptr;
}

}  // namespace rillow
