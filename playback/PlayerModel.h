#pragma once
// PlayerModel: the state and behaviour behind one player window.
//
// It owns the window's mpv client, loads a torrent file through the "rillow" stream protocol or
// a local file directly, tells the engine which file is watched, turns mpv's property changes
// and events into observable state, saves and restores resume positions and track choices,
// feeds Now Playing, keeps the display awake while video plays, pauses when the machine goes to
// sleep, and shuts everything down in order.
//
// Threads: main thread only, every member. mpv's callbacks run on the client's queue and only
// push into two unbounded streams that this model drains on the main thread, in order; the
// renderer's size reports cross the same way. The model never waits on mpv's core: commands and
// property writes go out with libmpv's asynchronous calls, because a synchronous one may wait
// behind a stream read that blocks on a missing piece (the track list is read synchronously:
// mpv answers it without touching the stream). Tasks the model starts hold it weakly (QPointer)
// and stop once it is gone.
//
// Ownership: created by the application model (one per player window) with the source (shared)
// and references to the engine and stores, which must outlive it. It owns the subtitle
// coordinator, the Now Playing controller, the sleep hooks and, until `shutdown`, the renderer;
// it shares the client with the coordinator, the renderer and the teardown task, which stops
// the renderer and destroys the mpv handle off the main thread after `shutdown`. The stream
// protocol is held by the client until the handle is gone. The Picture in Picture controller
// is held weakly.
//
// Observation: every stored field has a change signal, emitted only when the value changed.
// Derived values (`displayName`, `loadingStage`, `progress`, `displayFraction`, `pieceMap`)
// change with the signals named beside them.

#include "engine/FileInfo.h"
#include "engine/LocalMediaItem.h"
#include "engine/TorrentItem.h"
#include "platform/EventStream.h"
#include "platform/OffscreenGL.h"
#include "platform/Tasks.h"
#include "playback/MPVClient.h"
#include "playback/MPVTrack.h"
#include "playback/MPVValue.h"
#include "playback/SubtitleCoordinator.h"
#include "playback/VideoFrameSink.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace rillow {

class DisplaySleepAssertion;
class FavoritesStore;
class MediaControlCenter;
class MPVVideoRenderer;
class NowPlayingController;
class ResumeStore;
class RTStreamProtocol;
class SubtitleSettingsStore;
class SubtitleStore;
class SystemSleepObserver;
class TorrentEngine;
class TrackPreferenceStore;
struct FavoriteEntry;

// What the Picture in Picture controller of the player window offers the model. Main thread.
class PlayerPiPController {
public:
    virtual ~PlayerPiPController() = default;
    virtual bool isShowing() const = 0;
    virtual void startPiP() = 0;
    virtual void stopPiP() = 0;
    // Paused state, duration or position changed.
    virtual void refreshPlaybackState() = 0;
};

class PlayerModel : public QObject {
    Q_OBJECT

public:
    // What the window plays: a torrent or a set of local files.
    using Source = std::variant<std::shared_ptr<TorrentItem>, std::shared_ptr<LocalMediaItem>>;

    // One element of the property stream.
    struct PropertyUpdate {
        QString name;
        MPVValue value = MPVValue::fromFlag(false);
    };

    enum class LoadingStage { connecting, fetching, playable };
    enum class Availability { local, downloaded, notDownloaded };

    struct SeekPreview {
        double time = 0;
        Availability availability = Availability::notDownloaded;
        bool operator==(const SeekPreview&) const = default;
    };

    // One bit per piece of the playing file, true when downloaded; empty: nothing to draw.
    struct PieceMap {
        QList<bool> bits;
        bool isEmpty() const { return bits.isEmpty(); }
        bool operator==(const PieceMap&) const = default;
    };

    // The file identity positions and track choices are stored under: an info hash (or a local
    // file identifier) and a file index.
    struct ResumeKey {
        QString scope;
        int fileIndex = 0;
        bool operator==(const ResumeKey&) const = default;
    };

    static inline const QString aspectLockDefaultsKey = QStringLiteral("RillowLockAspectRatio");
    static inline const QString startErrorText =
        QStringLiteral("Couldn't start the video engine. Try reopening the link.");
    static inline const QString magnetErrorText =
        QStringLiteral("Couldn't resolve the magnet link. Check the link and try again.");
    static constexpr double kMetadataWaitSeconds = 60;
    static constexpr int kPendingSeekReleaseMs = 1500;
    static constexpr int kTrackRefreshDelayMs = 200;
    static constexpr int kTeardownDelayMs = 120;
    static constexpr std::chrono::milliseconds kRenderContextWait{3000};
    static constexpr std::chrono::milliseconds kEchoWindow{1000};

    PlayerModel(Source source, TorrentEngine& engine, ResumeStore& resumeStore,
                TrackPreferenceStore& trackPreferences, FavoritesStore& favorites,
                SubtitleStore& subtitleStore, SubtitleSettingsStore& subtitleSettings,
                MediaControlCenter* mediaControls = nullptr, QObject* parent = nullptr);
    // Runs `shutdown` when it has not run.
    ~PlayerModel() override;
    PlayerModel(const PlayerModel&) = delete;
    PlayerModel& operator=(const PlayerModel&) = delete;

    // --- configuration, before `start` ---
    // How long a torrent may take to deliver its metadata (the magnet error follows).
    void setMetadataWaitSeconds(double seconds) { metadataWaitSeconds_ = seconds; }
    // mpv options after the fixed set (tests send audio to the null device).
    void setExtraMPVOptions(QList<std::pair<QString, QString>> options) {
        extraMPVOptions_ = std::move(options);
    }

    // --- observable state ---
    bool isPaused() const { return isPaused_; }
    double duration() const { return duration_; }
    double timePos() const { return timePos_; }
    double volume() const { return volume_; }
    bool isBuffering() const { return isBuffering_; }
    bool isReady() const { return isReady_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isScrubbing() const { return isScrubbing_; }
    double scrubTarget() const { return scrubTarget_; }
    const std::optional<double>& pendingSeekTarget() const { return pendingSeekTarget_; }
    bool noPlayableMedia() const { return noPlayableMedia_; }
    const std::vector<MPVTrack>& audioTracks() const { return audioTracks_; }
    const std::vector<MPVTrack>& subtitleTracks() const { return subtitleTracks_; }
    int currentFileIndex() const { return currentFileIndex_; }
    bool isFullscreen() const { return isFullscreen_; }
    bool isKeptOnTop() const { return isKeptOnTop_; }
    bool isAspectRatioLocked() const { return isAspectRatioLocked_; }
    bool isPiPActive() const { return isPiPActive_; }
    const Source& source() const { return source_; }
    bool didReachEnd() const { return didReachEnd_; }

    // Set by the window controller and the player window.
    void setFullscreen(bool value);
    void setKeptOnTop(bool value);
    void setPiPActive(bool value);

    // --- derived values ---
    bool isLocal() const;
    std::shared_ptr<TorrentItem> torrent() const;
    std::shared_ptr<LocalMediaItem> localItem() const;
    std::optional<ResumeKey> resumeKey() const;
    bool isPlaylist() const;
    std::optional<QString> playlistScope() const;
    // The torrent's playable files, or the local item's files.
    QList<FileInfo> playlistFiles() const;
    QString displayName() const;        // displayNameChanged
    LoadingStage loadingStage() const;  // loadingStageChanged
    double progress() const;            // progressChanged
    double displayFraction() const;     // displayFractionChanged
    PieceMap pieceMap() const;          // pieceMapChanged
    SeekPreview seekPreview(double fraction) const;
    std::optional<std::pair<int64_t, int64_t>> videoSize() const;
    // The description given to the subtitle coordinator for `file`; nothing for a local file
    // without a location.
    std::optional<SubtitleCoordinator::Media> subtitleMedia(const FileInfo& file) const;
    std::optional<FavoriteEntry> favoriteEntry() const;
    bool isFavorite() const;

    // --- callbacks the window controller and application model install ---
    std::function<void()> onToggleFullscreen;
    std::function<void()> onToggleKeepOnTop;
    std::function<void()> onFitWindowToVideo;
    std::function<void(bool)> onAspectRatioLockChanged;
    std::function<void()> onRequestClose;
    std::function<void(const QList<QUrl>&)> onDropURLs;
    std::function<void(const QString&)> onSourceChanged;
    std::function<void(bool)> onChromeVisibilityChanged;
    std::function<void(int, int)> onVideoPixelSizeChanged;

    // --- collaborators ---
    MPVClient& client() const { return *client_; }
    const std::shared_ptr<RTStreamProtocol>& streamProtocol() const { return streamProtocol_; }
    NowPlayingController& nowPlaying() const { return *nowPlaying_; }
    // The subtitle menu reads and drives it.
    SubtitleCoordinator& subtitles() const { return *subtitles_; }
    // The sink mirroring the video for Picture in Picture; set before `start` (none: no mirror).
    void setPiPSourceLayer(std::shared_ptr<VideoFrameSink> mirror) {
        pipSourceLayer_ = std::move(mirror);
    }
    // Held weakly: the player window owns the controller.
    void setPiPController(std::weak_ptr<PlayerPiPController> controller) {
        pipController_ = std::move(controller);
    }
    // The single-file open panel: given the allowed extensions, the chosen file or nothing when
    // cancelled. Installed by the player window (tests script it).
    std::function<std::optional<QUrl>(const QStringList& extensions)> chooseSubtitleFile;

    // --- operations ---
    // Once: wires mpv, the renderer, Now Playing, the sleep observer and the stream protocol,
    // then loads. Frames go to `display` (and the Picture in Picture mirror); `share` is the
    // context the display draws with. Without a display there is no renderer and no picture.
    void start(std::shared_ptr<VideoFrameSink> display = nullptr, GLShareContext share = {});
    void switchSource(const std::shared_ptr<TorrentItem>& item);
    void switchSource(const std::shared_ptr<LocalMediaItem>& item);
    void playFile(const FileInfo& file);
    void previousFile();
    void nextFile();
    void togglePause();
    void setPlaying(bool play);
    void seekRelative(double seconds);
    void seekToSeconds(double seconds);
    void scrub(double fraction);
    void endScrub();
    void setVolume(double volume);
    void toggleMute();
    void selectAudio(int trackID);
    void selectSubtitle(const MPVTrack& track);
    void subtitlesOff();
    // Asks `chooseSubtitleFile` for one file; nothing happens when it is cancelled.
    void addSubtitleFile();
    void toggleAspectRatioLock();
    void toggleFavorite();
    void togglePiP();
    void refreshTracks();
    // Once: saves, flushes, silences mpv, clears the focus and Now Playing, then destroys the
    // mpv handle on a background task. Later calls do nothing.
    void shutdown();
    // Finishes when the background teardown has destroyed the mpv handle (immediately finished
    // before `shutdown`). The application waits for it at quit before the engine stops.
    QFuture<void> teardownFinished() const { return teardown_; }
    bool didShutdown() const { return didShutdown_; }
    // Whether the display-sleep activity is held (video playing).
    bool holdsDisplayAwake() const;

Q_SIGNALS:
    void isPausedChanged();
    void durationChanged();
    void timePosChanged();
    void volumeChanged();
    void isBufferingChanged();
    void isReadyChanged();
    void errorMessageChanged();
    void isScrubbingChanged();
    void scrubTargetChanged();
    void pendingSeekTargetChanged();
    void noPlayableMediaChanged();
    void audioTracksChanged();
    void subtitleTracksChanged();
    void currentFileIndexChanged();
    void isFullscreenChanged();
    void isKeptOnTopChanged();
    void isAspectRatioLockedChanged();
    void isPiPActiveChanged();
    void sourceChanged();
    void didReachEndChanged();
    // Derived values.
    void displayNameChanged();
    void loadingStageChanged();
    void progressChanged();
    void displayFractionChanged();
    void pieceMapChanged();

private:
    void consumeProperty(const PropertyUpdate& update);
    void consumeEvent(uint32_t eventID);
    void loadSource();
    void claimTorrent(const std::shared_ptr<TorrentItem>& item);
    void startLoadingTorrent(const std::shared_ptr<TorrentItem>& item);
    void loadTorrent(const std::shared_ptr<TorrentItem>& item, bool hasMetadata);
    void loadLocal(const std::shared_ptr<LocalMediaItem>& item);
    void play(const FileInfo& file);
    void resetForNewFile();
    void beginSwitch(Source source);
    void navigateTo(const FileInfo& file);
    void beginAccess(const QList<QUrl>& locations);
    void observeSource();
    void refreshDerived();

    void writeVolume(double volume);
    bool isStaleEcho(const PropertyUpdate& update);
    void saveResumePosition();
    void restoreResumePosition();
    void restoreTracks();
    void scheduleTrackRefresh();
    void applySubtitleFont();
    void recordSubtitleChoice(int subtitleID);
    void restartAt(double fraction);
    void seekOrRestart(double fraction);
    void clearPendingSeek();
    void updateDisplaySleep();
    void sendNowPlaying();
    void refreshPiPState();
    void clearPlaybackFocus();

    // Collaborators whose classes are not in this tree yet: the video renderer and the subtitle
    // coordinator. Each call below names the operation it stands for.
    void startRenderer(std::shared_ptr<VideoFrameSink> display, GLShareContext share);
    void rendererFlush();

    // Assign-and-notify helpers: each emits only on change.
    void setPaused(bool value);
    void setDuration(double value);
    void setTimePos(double value);
    void setVolumeField(double value);
    void setBuffering(bool value);
    void setReady(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setScrubbing(bool value);
    void setScrubTarget(double value);
    void setPendingSeekTarget(const std::optional<double>& value);
    void setNoPlayableMedia(bool value);
    void setCurrentFileIndex(int value);
    void setDidReachEnd(bool value);
    void setTracks(std::vector<MPVTrack> audio, std::vector<MPVTrack> subtitles);
    void notifyFraction();

    TorrentEngine& engine_;
    ResumeStore& resumeStore_;
    TrackPreferenceStore& trackPreferences_;
    FavoritesStore& favorites_;
    SubtitleStore& subtitleStore_;
    SubtitleSettingsStore& subtitleSettings_;
    std::shared_ptr<MPVClient> client_;
    std::unique_ptr<NowPlayingController> nowPlaying_;
    std::weak_ptr<PlayerPiPController> pipController_;
    std::shared_ptr<RTStreamProtocol> streamProtocol_;
    std::unique_ptr<SubtitleCoordinator> subtitles_;
    std::shared_ptr<MPVVideoRenderer> renderer_;
    std::shared_ptr<VideoFrameSink> pipSourceLayer_;
    // The renderer reports sizes on its own thread; they reach the main thread through this.
    std::unique_ptr<EventStream<std::pair<int, int>>> videoSizes_;
    std::unique_ptr<EventStream<PropertyUpdate>> properties_;
    std::unique_ptr<EventStream<uint32_t>> events_;

    // Observable state.
    bool isPaused_ = false;
    double duration_ = 0;
    double timePos_ = 0;
    double volume_ = 100;
    bool isBuffering_ = true;
    bool isReady_ = false;
    std::optional<QString> errorMessage_;
    bool isScrubbing_ = false;
    double scrubTarget_ = 0;
    std::optional<double> pendingSeekTarget_;
    bool noPlayableMedia_ = false;
    std::vector<MPVTrack> audioTracks_;
    std::vector<MPVTrack> subtitleTracks_;
    int currentFileIndex_ = -1;
    bool isFullscreen_ = false;
    bool isKeptOnTop_ = false;
    bool isAspectRatioLocked_ = false;
    bool isPiPActive_ = false;
    Source source_;
    bool didReachEnd_ = false;

    // Internal state.
    std::optional<QString> appliedSubtitleFont_;
    bool started_ = false;
    TaskHandle pendingReleaseTask_;
    TaskHandle loadTask_;
    qint64 firstPiece_ = 0;
    qint64 lastPiece_ = -1;
    int fileIndex_ = -1;
    bool didRestore_ = false;
    bool didRestoreTracks_ = false;
    bool didShutdown_ = false;
    QList<QUrl> accessedURLs_;
    std::unique_ptr<DisplaySleepAssertion> displaySleepAssertion_;
    std::unique_ptr<SystemSleepObserver> systemSleepObserver_;
    int64_t lastNowPlayingSecond_ = -1;
    std::optional<double> preMuteVolume_;
    QString focusedHash_;  // the torrent this window set the engine's focus to, lower case
    // Derived values as last announced.
    QString lastDisplayName_;
    LoadingStage lastLoadingStage_ = LoadingStage::connecting;
    PieceMap lastPieceMap_;
    double lastProgress_ = 0;
    double lastDisplayFraction_ = 0;
    double metadataWaitSeconds_ = kMetadataWaitSeconds;
    QList<std::pair<QString, QString>> extraMPVOptions_;
    QList<QMetaObject::Connection> sourceConnections_;
    QFuture<void> teardown_;
    // The last value the model wrote to "volume", and when.
    struct Written {
        MPVValue value = MPVValue::fromFlag(false);
        std::chrono::steady_clock::time_point at;
    };
    std::map<QString, Written> written_;
};

}  // namespace rillow
