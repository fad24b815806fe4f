#pragma once
// AppModel: the one object that ties the application together.
//
// It builds and owns every store, the search service and the torrent engine (with the torrents it
// restores), keeps the open player windows, decides when the main window (the search bar) is
// shown, focused or hidden, and carries out every action that opens or deletes something: pasted
// text, dropped or handed-over links and files, a search result, a library item, a local item, a
// favourite. A failed open action leaves one short sentence in `entryError` (and on the banner
// over the window the user looks at); the next success clears it. At quit it silences the
// players, writes the stores and shuts the engine down.
//
// Player windows: every open window is tracked with the key of what it shows (a torrent's
// lower-case info hash, or "local:" + a local item's id) and when it was last active. A window
// keeps its key while it shows the same source and takes the new one when its model switches.
// Two windows never show one title: opening or switching to a title that a window already shows
// brings that window forward instead. "The front player" is the most recently active window.
//
// Threads: main thread only. The one asynchronous step, the download of a search result's
// .torrent file, runs as a main-thread task over the platform's HTTP session (bounded in time
// and size); queued steps and tasks hold the model weakly.
// Ownership: created once at launch by the application's entry; the window service and the
// player window factory must outlive it. It owns the stores, the engine, the player models and
// their windows. The main window is held weakly.

#include "app/PlayerWindow.h"
#include "engine/EngineSettings.h"
#include "platform/HttpSession.h"
#include "platform/MessageBanner.h"
#include "platform/Tasks.h"
#include "playback/PlayerModel.h"
#include "search/SearchResult.h"
#include "search/SearchSource.h"
#include "search/TorrentSearchService.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rillow {

class LocalMediaItem;
class TorrentEngine;
class TorrentItem;
class WindowService;

struct AppModelOptions {
    TorrentSearchServiceOptions search;
    // The download of a search result's .torrent file: idle and overall time-outs, and no body
    // larger than any torrent file libtorrent would load.
    HttpOptions torrentDownload = torrentDownloadOptions();
    // How long the banner of a failed open action stays up.
    int bannerDisplayMs = MessageBanner::kDisplayMs;

    static HttpOptions torrentDownloadOptions();
};

class AppModel : public QObject {
    Q_OBJECT
    // Empty while there is no message.
    Q_PROPERTY(QString entryError READ entryErrorText NOTIFY entryErrorChanged)
    Q_PROPERTY(int searchBarShowToken READ searchBarShowToken NOTIFY searchBarShowTokenChanged)
    Q_PROPERTY(
        int searchBarDismissToken READ searchBarDismissToken NOTIFY searchBarDismissTokenChanged)
    Q_PROPERTY(int searchBarFocusToken READ searchBarFocusToken NOTIFY searchBarFocusTokenChanged)
    Q_PROPERTY(rillow::MessageBanner* entryBanner READ entryBanner CONSTANT)

public:
    // The width of the search bar window, in logical pixels.
    static constexpr int kSearchBarWidth = 680;
    // Dismissals queued after a player window opens, while it settles.
    static constexpr int kSettlingDismissals = 4;

    // One open player window, as the model tracks it.
    struct Player {
        QString key;
        PlayerModel* model = nullptr;
        PlayerWindow* window = nullptr;
    };

    // Builds the stores, the search service and the engine (which restores the saved torrents),
    // then prunes the subtitle cache of torrents no longer in the library. Blocks on reading the
    // state files and resume data.
    AppModel(WindowService& windows, PlayerWindowFactory& playerWindows,
             AppModelOptions options = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // --- what the model owns ---
    DownloadFolderStore& downloadFolder() const { return *downloadFolder_; }
    SeedSettingsStore& seedSettings() const { return *seedSettings_; }
    TransferSettingsStore& transferSettings() const { return *transferSettings_; }
    SearchSourcesStore& searchSources() const { return *searchSources_; }
    const TorrentSearchService& searchService() const { return *searchService_; }
    TorrentEngine& engine() const { return *engine_; }
    ResumeStore& resumeStore() const { return *resumeStore_; }
    TrackPreferenceStore& trackPreferences() const { return *trackPreferences_; }
    HistoryStore& history() const { return *history_; }
    FavoritesStore& favorites() const { return *favorites_; }
    SubtitleSettingsStore& subtitleSettings() const { return *subtitleSettings_; }
    SubtitleStore& subtitleStore() const { return *subtitleStore_; }

    // --- observable state ---
    const std::optional<QString>& entryError() const { return entryError_; }
    QString entryErrorText() const { return entryError_.value_or(QString()); }
    int searchBarShowToken() const { return searchBarShowToken_; }
    int searchBarDismissToken() const { return searchBarDismissToken_; }
    int searchBarFocusToken() const { return searchBarFocusToken_; }
    MessageBanner* entryBanner() { return &banner_; }

    // Every open player window, the most recently active first.
    QList<Player> players() const;
    // The most recently active window showing `key`, if any.
    std::optional<Player> player(const QString& key) const;
    // The players not in Picture in Picture, the most recently active first.
    QList<Player> visiblePlayers() const;
    // The most recently active player window, if any.
    std::optional<Player> frontPlayer() const;
    QObject* mainWindow() const { return mainWindow_; }

    // Installed by the application's entry: shows the search bar when no main window is there.
    std::function<void()> requestLibraryWindow;

    // --- opening ---
    void openText(const QString& text);
    void openDroppedURLs(const QList<QUrl>& locations);
    void openSearchResult(const SearchResult& result);
    void openLibraryItem(const std::shared_ptr<TorrentItem>& item);
    void openLocalItem(const std::shared_ptr<LocalMediaItem>& item);
    void showError(const QString& message);

    // --- deleting ---
    // Forgets the torrent's positions, tracks, cached subtitles and favourite, closes the windows
    // showing it, then removes it with its downloaded files. The history keeps its entry.
    void deleteTorrent(const std::shared_ptr<TorrentItem>& item);
    void deleteAllTorrents();
    void deleteFavorite(const FavoriteEntry& entry);

    // The folder chooser; a new choice applies to torrents added from now on.
    void chooseDownloadFolder();

    // --- the main window ---
    void registerMainWindow(QObject* window);
    // The answer to the desktop's reopen request: true leaves it to the desktop's default.
    bool reopen();
    // Another launch asks the running application to come forward: the front player window on
    // screen, else the main window, else the one `requestLibraryWindow` shows.
    void activate();
    void dismissSearchBar();
    void resizeSearchBar(int height);
    void bringMainWindowForward();

    // In order: players silenced on their live mpv handles (nothing waits for mpv) and their
    // windows hidden, the stores written, the engine shut down (which saves resume data, at most
    // about 10 s). The last call; nothing is used afterwards.
    void prepareForTermination();

Q_SIGNALS:
    void entryErrorChanged();
    void searchBarShowTokenChanged();
    void searchBarDismissTokenChanged();
    void searchBarFocusTokenChanged();
    void playersChanged();
    // Every failure of an open action, also one with the message already shown.
    void errorReported(const QString& message);
    // A failure while no window of the application is on screen to carry the banner (the
    // application's entry shows it as a desktop notification).
    void errorUnseen(const QString& message);
    // The first step of `prepareForTermination` is done: every live player was told to be silent.
    void playersSilenced();

private:
    struct Entry {
        QString key;
        std::unique_ptr<PlayerModel> model;
        std::unique_ptr<PlayerWindow> window;
        quint64 lastActive = 0;
    };

    static QString keyOf(const PlayerModel::Source& source);
    std::unique_ptr<PlayerModel> makeModel(PlayerModel::Source source);
    // Adds a magnet link to the library; a file it names (its "so" parameter) becomes the
    // torrent's file to play.
    std::shared_ptr<TorrentItem> addMagnet(const QString& text, std::optional<int>& file);
    void present(const std::shared_ptr<TorrentItem>& item, bool playImmediately,
                 std::optional<int> file = std::nullopt);
    void openTorrent(const std::shared_ptr<TorrentItem>& item, std::optional<int> file);
    void openLocalPlayer(const std::shared_ptr<LocalMediaItem>& item);
    void showPlayer(std::unique_ptr<PlayerModel> model, const QString& key);
    // Shows `source` in the front window `front`: brings forward a window that already shows it
    // (at `file`, when one is named), or switches `front` to it.
    void switchPlayer(Entry& front, const PlayerModel::Source& source,
                      std::optional<int> file = std::nullopt);
    void bringForward(Entry& entry, std::optional<int> file = std::nullopt);
    void playerClosed(PlayerWindow* window);
    void deleteScope(const QString& scope);

    Entry* front() const;
    Entry* find(const QString& key) const;
    Entry* find(const QObject* window) const;
    bool isMainWindowVisible() const;

    void reportError(const QString& message);
    void clearEntryError();
    void setEntryError(std::optional<QString> value);
    // Gives the banner to the front player window on screen; false when there is none.
    bool placeBanner();
    void mainWindowResignedKey();
    void windowBecameKey(QObject* window);

    WindowService& windows_;
    PlayerWindowFactory& playerWindows_;
    AppModelOptions options_;

    std::unique_ptr<DownloadFolderStore> downloadFolder_;
    std::unique_ptr<SeedSettingsStore> seedSettings_;
    std::unique_ptr<TransferSettingsStore> transferSettings_;
    std::unique_ptr<SearchSourcesStore> searchSources_;
    std::unique_ptr<TorrentSearchService> searchService_;
    std::unique_ptr<ResumeStore> resumeStore_;
    std::unique_ptr<TrackPreferenceStore> trackPreferences_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<FavoritesStore> favorites_;
    std::unique_ptr<SubtitleSettingsStore> subtitleSettings_;
    std::unique_ptr<SubtitleStore> subtitleStore_;
    std::unique_ptr<TorrentEngine> engine_;
    std::unique_ptr<HttpSession> torrentDownloads_;

    std::optional<QString> entryError_;
    int searchBarShowToken_ = 0;
    int searchBarDismissToken_ = 0;
    int searchBarFocusToken_ = 0;
    MessageBanner banner_;
    std::vector<std::unique_ptr<Entry>> players_;
    quint64 activity_ = 0;
    QPointer<QObject> mainWindow_;
    bool terminated_ = false;
};

}  // namespace rillow
