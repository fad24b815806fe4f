#pragma once
// PlayerModel: the state and behaviour behind one player window.
//
// It owns the window's mpv client, loads a torrent file through the "rillow" stream protocol or
// a local file directly, tells the engine which file is watched, turns mpv's property changes
// and events into observable state, saves and restores resume positions and track choices
// (carried from a release's previous episode by language and kind), has the next file of a
// playlist fetched ahead and plays it at the end after a "Next" notice, feeds Now Playing, keeps
// the display awake while video plays, pauses when the machine goes to sleep, and shuts
// everything down in order.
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
// Observation: what views bind to is a Q_PROPERTY with a change signal, emitted only when the
// value changed; derived values (`displayName`, `loadingStage`, `progress`, `displayFraction`,
// `pieceMap`, `isPlaylist`) notify when their result changes. Track and file lists are list
// models. The viewer's operations are invokable; requests the model cannot serve itself (full
// screen, keep on top, fitting the window, closing, drops) go out as signals that the window
// controller and the application model connect to.

#include "engine/FileInfo.h"
#include "engine/LocalMediaItem.h"
#include "engine/TorrentItem.h"
#include "platform/EventStream.h"
#include "platform/OffscreenGL.h"
#include "platform/Tasks.h"
#include "playback/MPVClient.h"
#include "playback/MPVTrack.h"
#include "playback/MPVValue.h"
#include "playback/NextEpisode.h"
#include "playback/PlayerListModels.h"
#include "playback/ReadyEstimate.h"
#include "playback/SeasonTracks.h"
#include "playback/SubtitleCoordinator.h"
#include "playback/VideoFrameSink.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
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

// What the seek bar's tooltip shows for a point of the file.
struct SeekPreview {
    Q_GADGET
    Q_PROPERTY(double time MEMBER time)
    Q_PROPERTY(rillow::SeekPreview::Availability availability MEMBER availability)

public:
    enum class Availability { local, downloaded, notDownloaded };
    Q_ENUM(Availability)

    double time = 0;
    Availability availability = Availability::notDownloaded;
    bool operator==(const SeekPreview&) const = default;
};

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
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double timePos READ timePos NOTIFY timePosChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY isBufferingChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    // Empty while there is no error.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isScrubbing READ isScrubbing WRITE setScrubbing NOTIFY isScrubbingChanged)
    Q_PROPERTY(double scrubTarget READ scrubTarget NOTIFY scrubTargetChanged)
    // A fraction, or undefined.
    Q_PROPERTY(
        QVariant pendingSeekTarget READ pendingSeekTargetValue NOTIFY pendingSeekTargetChanged)
    Q_PROPERTY(bool noPlayableMedia READ noPlayableMedia NOTIFY noPlayableMediaChanged)
    // A word on why nothing plays yet ("Waiting for peers…"); empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(rillow::TrackListModel* audioTracks READ audioTrackModel CONSTANT)
    Q_PROPERTY(rillow::TrackListModel* subtitleTracks READ subtitleTrackModel CONSTANT)
    Q_PROPERTY(int currentFileIndex READ currentFileIndex NOTIFY currentFileIndexChanged)
    Q_PROPERTY(int fileIndex READ fileIndex NOTIFY fileIndexChanged)
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY isFullscreenChanged)
    Q_PROPERTY(bool isKeptOnTop READ isKeptOnTop NOTIFY isKeptOnTopChanged)
    Q_PROPERTY(bool isAspectRatioLocked READ isAspectRatioLocked NOTIFY isAspectRatioLockedChanged)
    Q_PROPERTY(bool isPiPActive READ isPiPActive NOTIFY isPiPActiveChanged)
    // What plays, as the window's key: the lower-case info hash, or "local:" + the item's id.
    Q_PROPERTY(QString source READ sourceKey NOTIFY sourceChanged)
    Q_PROPERTY(bool didReachEnd READ didReachEnd NOTIFY didReachEndChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(
        rillow::PlayerModel::LoadingStage loadingStage READ loadingStage NOTIFY loadingStageChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(double displayFraction READ displayFraction NOTIFY displayFractionChanged)
    Q_PROPERTY(QList<bool> pieceMap READ pieceMapBits NOTIFY pieceMapChanged)
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY sourceChanged)
    Q_PROPERTY(bool isPlaylist READ isPlaylist NOTIFY isPlaylistChanged)
    Q_PROPERTY(rillow::FileListModel* playlistFiles READ playlistFileModel CONSTANT)
    // The size of the rendered video as the renderer last reported it; empty before that.
    Q_PROPERTY(QSize videoPixelSize READ videoPixelSize NOTIFY videoPixelSizeChanged)
    Q_PROPERTY(rillow::SubtitleCoordinator* subtitles READ subtitleCoordinator CONSTANT)
    // "Next: <title>" while the next episode is about to start by itself; empty otherwise.
    Q_PROPERTY(QString nextEpisodeNotice READ nextEpisodeNotice NOTIFY nextEpisodeChanged)
    Q_PROPERTY(int nextEpisodeSecondsLeft READ nextEpisodeSecondsLeft NOTIFY nextEpisodeChanged)
    // While a download buffers: when it can play to its end without waiting ("Ready in 12 s",
    // "Ready now", "Waiting for peers"); empty when there is nothing to say.
    Q_PROPERTY(QString readyText READ readyText NOTIFY readyTextChanged)
    // The start of a download waits for `readyText` to say "Ready now" (or that nothing arrives:
    // then waiting gains nothing).
    Q_PROPERTY(bool isHoldingStart READ isHoldingStart NOTIFY isHoldingStartChanged)

public:
    // What the window plays: a torrent or a set of local files.
    using Source = std::variant<std::shared_ptr<TorrentItem>, std::shared_ptr<LocalMediaItem>>;

    // One element of the property stream.
    struct PropertyUpdate {
        QString name;
        MPVValue value = MPVValue::fromFlag(false);
        uint64_t answeredSets = 0;  // see MPVClient::isOvertaken
    };

    // One element of the event stream: mpv's event id and, for a failed end-file, its error.
    struct EventUpdate {
        uint32_t id = 0;
        int error = 0;
    };

    enum class LoadingStage { connecting, fetching, playable };
    Q_ENUM(LoadingStage)
    using SeekPreview = rillow::SeekPreview;
    using Availability = SeekPreview::Availability;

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
    // "Play next episode automatically"; on when absent.
    static inline const QString autoplayDefaultsKey =
        QStringLiteral("playNextEpisodeAutomatically");
    static bool autoplayEnabled();
    // "Start when it won't stop": a download's start waits until the rest can play without
    // waiting. On unless set to false.
    static inline const QString startWhenReadyDefaultsKey =
        QStringLiteral("startWhenPlaybackWontStop");
    static inline const QString readyNowText = QStringLiteral("Ready now");
    static inline const QString readyWaitingText = QStringLiteral("Waiting for peers");
    // The pieces' time a missing span's last piece may come late, and the share of the download
    // rate not counted on. A fixed second's lead on every piece held a start at 1.2 times the bit
    // rate up to a second past the moment it could play; a held start at 0.8 times had stuttered
    // with half a second's lead, not with a second's, about what a 64 KiB piece takes there. At
    // 60 kB/s the 8 s average dipped to 0.85 of the long-run rate (0.975 at 0.5 MB/s); reserving
    // 0.15 rather than 0.1 moved no release at 1.2 to 3 times.
    static constexpr double kReadyLastPieceLead = 1;
    static constexpr double kReadyRateReserve = 0.15;
    // The download rate is averaged over this long.
    static constexpr double kRateWindowSeconds = 8;
    static inline const QString startErrorText =
        QStringLiteral("Couldn't start the video engine. Try reopening the link.");
    static inline const QString magnetErrorText =
        QStringLiteral("Couldn't resolve the magnet link. Check the link and try again.");
    static inline const QString waitingForPeersText = QStringLiteral("Waiting for peers…");
    // %1: the system's words for the failure ("No space left on device").
    static inline const QString downloadErrorText =
        QStringLiteral("Couldn't save the download (%1). Free some space and open it again.");
    static inline const QString unplayableErrorText = QStringLiteral(
        "Couldn't play this file. It may be damaged or in a format Rillow can't play.");
    // What the subtitle file chooser offers.
    static inline const QStringList subtitleFileExtensions = {
        QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"),
        QStringLiteral("vtt"), QStringLiteral("sub"), QStringLiteral("idx")};
    static constexpr double kMetadataWaitSeconds = 60;
    static constexpr int kPendingSeekReleaseMs = 1500;
    static constexpr int kTrackRefreshDelayMs = 200;
    static constexpr int kTeardownDelayMs = 120;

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
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    bool isScrubbing() const { return isScrubbing_; }
    double scrubTarget() const { return scrubTarget_; }
    const std::optional<double>& pendingSeekTarget() const { return pendingSeekTarget_; }
    QVariant pendingSeekTargetValue() const;
    bool noPlayableMedia() const { return noPlayableMedia_; }
    const QString& notice() const { return notice_; }
    const std::vector<MPVTrack>& audioTracks() const { return audioTracks_->tracks(); }
    const std::vector<MPVTrack>& subtitleTracks() const { return subtitleTracks_->tracks(); }
    TrackListModel* audioTrackModel() const { return audioTracks_.get(); }
    TrackListModel* subtitleTrackModel() const { return subtitleTracks_.get(); }
    int currentFileIndex() const { return currentFileIndex_; }
    // The file being loaded or played; -1 before the first.
    int fileIndex() const { return fileIndex_; }
    bool isFullscreen() const { return isFullscreen_; }
    bool isKeptOnTop() const { return isKeptOnTop_; }
    bool isAspectRatioLocked() const { return isAspectRatioLocked_; }
    bool isPiPActive() const { return isPiPActive_; }
    const Source& source() const { return source_; }
    QString sourceKey() const;
    bool didReachEnd() const { return didReachEnd_; }
    QSize videoPixelSize() const { return videoPixelSize_; }
    const QString& readyText() const { return readyText_; }
    const ReadyEstimate& readyEstimate() const { return readyEstimate_; }
    // The estimate in seconds: 0 for ready now, infinity while nothing arrives, nothing when
    // there is no estimate.
    std::optional<double> readySeconds() const;
    bool isHoldingStart() const { return holdingStart_; }
    // The user's "Start when it won't stop".
    static bool startsWhenReady();
    // "Ready in 12 s", "Ready in 3 min", "Ready now", "Waiting for peers", or empty.
    static QString readyTextFor(const ReadyEstimate& estimate);

    // Set by the window controller and the player window.
    void setFullscreen(bool value);
    void setKeptOnTop(bool value);
    void setPiPActive(bool value);
    // The seek bar sets it when a drag starts.
    void setScrubbing(bool value);

    // --- derived values ---
    bool isLocal() const;
    std::shared_ptr<TorrentItem> torrent() const;
    std::shared_ptr<LocalMediaItem> localItem() const;
    std::optional<ResumeKey> resumeKey() const;
    bool isPlaylist() const;
    std::optional<QString> playlistScope() const;
    // The torrent's playable files, or the local item's files.
    QList<FileInfo> playlistFiles() const;
    FileListModel* playlistFileModel() const { return playlistFiles_.get(); }
    QString displayName() const;
    LoadingStage loadingStage() const;
    double progress() const;
    double displayFraction() const;
    PieceMap pieceMap() const;
    QList<bool> pieceMapBits() const { return lastPieceMap_.bits; }
    Q_INVOKABLE rillow::SeekPreview seekPreview(double fraction) const;
    std::optional<std::pair<int64_t, int64_t>> videoSize() const;
    // The description given to the subtitle coordinator for `file`; nothing for a local file
    // without a location.
    std::optional<SubtitleCoordinator::Media> subtitleMedia(const FileInfo& file) const;
    std::optional<FavoriteEntry> favoriteEntry() const;
    // The playlist's file after the current one.
    std::optional<FileInfo> nextPlaylistFile() const;
    QString nextEpisodeNotice() const;
    int nextEpisodeSecondsLeft() const { return countdown_.secondsLeft(); }
    NextEpisodeCountdown::Phase nextEpisodePhase() const { return countdown_.phase(); }
    Q_INVOKABLE bool isFavorite() const;

    // --- collaborators ---
    MPVClient& client() const { return *client_; }
    const std::shared_ptr<RTStreamProtocol>& streamProtocol() const { return streamProtocol_; }
    NowPlayingController& nowPlaying() const { return *nowPlaying_; }
    // The subtitle menu reads and drives it.
    SubtitleCoordinator& subtitles() const { return *subtitles_; }
    SubtitleCoordinator* subtitleCoordinator() const { return subtitles_.get(); }
    // The subtitle addon the menu's online section names.
    SubtitleSettingsStore& subtitleSettings() const { return subtitleSettings_; }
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
    // The drag preflight: whether a drop of these locations and texts would open anything.
    // Installed by the application, which knows what it can open; without it nothing is taken.
    std::function<bool(const QList<QUrl>& locations, const QStringList& texts)> dropPreflight;

    // --- operations ---
    // Once: wires mpv, the renderer, Now Playing, the sleep observer and the stream protocol,
    // then loads. Frames go to `display` (and the Picture in Picture mirror); `share` is the
    // context the display draws with. Without a display there is no renderer and no picture.
    void start(std::shared_ptr<VideoFrameSink> display = nullptr, GLShareContext share = {});
    void switchSource(const std::shared_ptr<TorrentItem>& item);
    void switchSource(const std::shared_ptr<LocalMediaItem>& item);
    void playFile(const FileInfo& file);
    // `playFile` with the playlist's file of that index; nothing when there is none.
    Q_INVOKABLE void playFileAt(int fileIndex);
    Q_INVOKABLE void previousFile();
    Q_INVOKABLE void nextFile();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void setPlaying(bool play);
    Q_INVOKABLE void seekRelative(double seconds);
    Q_INVOKABLE void seekToSeconds(double seconds);
    Q_INVOKABLE void scrub(double fraction);
    Q_INVOKABLE void endScrub();
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void selectAudio(int trackID);
    void selectSubtitle(const MPVTrack& track);
    // `selectSubtitle` with the subtitle track of that id, or `subtitlesOff` when it is gone.
    Q_INVOKABLE void selectSubtitleTrack(int trackID);
    Q_INVOKABLE void subtitlesOff();
    // Asks `chooseSubtitleFile` for one file; nothing happens when it is cancelled. Without it
    // the view is asked (`subtitleFileRequested`) and answers with `addSubtitleFileAt`.
    Q_INVOKABLE void addSubtitleFile();
    // Adds a subtitle file the viewer chose and selects it.
    Q_INVOKABLE void addSubtitleFileAt(const QUrl& file);
    Q_INVOKABLE void toggleAspectRatioLock();
    Q_INVOKABLE void toggleFavorite();
    Q_INVOKABLE void togglePiP();
    // The viewer's click on the "Next" notice or Escape: this episode ends where it ends. True
    // when a notice was showing.
    Q_INVOKABLE bool cancelNextEpisode();
    void refreshTracks();
    // Requests for the window and the application, sent out as the signals below.
    Q_INVOKABLE void toggleFullscreen() { Q_EMIT fullscreenToggleRequested(); }
    Q_INVOKABLE void toggleKeepOnTop() { Q_EMIT keepOnTopToggleRequested(); }
    Q_INVOKABLE void fitWindowToVideo() { Q_EMIT fitWindowToVideoRequested(); }
    Q_INVOKABLE void requestClose() { Q_EMIT closeRequested(); }
    Q_INVOKABLE void dropURLs(const QList<QUrl>& urls) { Q_EMIT urlsDropped(urls); }
    Q_INVOKABLE bool canAcceptDrop(const QList<QUrl>& locations, const QStringList& texts) const {
        return dropPreflight && dropPreflight(locations, texts);
    }
    // The controls appeared or hid.
    Q_INVOKABLE void reportChromeVisibility(bool visible) {
        Q_EMIT chromeVisibilityChanged(visible);
    }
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
    void noticeChanged();
    void audioTracksChanged();
    void subtitleTracksChanged();
    void currentFileIndexChanged();
    void isFullscreenChanged();
    void isKeptOnTopChanged();
    void isAspectRatioLockedChanged();
    void isPiPActiveChanged();
    void sourceChanged();
    void didReachEndChanged();
    void fileIndexChanged();
    void videoPixelSizeChanged();
    // Derived values.
    void displayNameChanged();
    void loadingStageChanged();
    void progressChanged();
    void displayFractionChanged();
    void pieceMapChanged();
    void isPlaylistChanged();
    void nextEpisodeChanged();
    void readyTextChanged();
    void isHoldingStartChanged();

    // Requests to the window controller: the viewer double-clicked the video or used the
    // full-screen control; chose "Keep on Top"; chose "Fit to Aspect Ratio"; the controls ask to
    // close the window.
    void fullscreenToggleRequested();
    void keepOnTopToggleRequested();
    void fitWindowToVideoRequested();
    void closeRequested();
    // To the application model: something playable was dropped on the video.
    void urlsDropped(const QList<QUrl>& urls);
    // After switching to another source, with its key (as the `source` property).
    void sourceSwitched(const QString& key);
    // To the window controller: the on-screen controls appeared (true) or hid (false).
    void chromeVisibilityChanged(bool visible);
    // To the view: `addSubtitleFile` wants a file chosen (one of `subtitleFileExtensions`).
    void subtitleFileRequested();

private:
    void consumeProperty(const PropertyUpdate& update);
    void consumeEvent(const EventUpdate& event);
    void loadSource();
    void renderContextSettled();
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
    void refreshNotice();
    void torrentFailed();
    // A seek into a torrent that is still downloading: its target may not be on disk.
    bool isSeekingIntoDownload() const;

    void saveResumePosition();
    void restoreResumePosition();
    void restoreTracks();
    std::optional<TrackSelection> withPreviousEpisode(
        std::optional<TrackSelection> selection) const;
    // What "subs-fallback" and "subs-match-os-language" would pick, where mpv lacks them.
    void chooseFallbackSubtitle(const std::vector<MPVTrack>& tracks);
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
    // The next file's prefetch and the countdown to it, after a change of position, end,
    // pieces or file.
    void refreshNextEpisode();

    // Collaborators whose classes are not in this tree yet: the video renderer and the subtitle
    // coordinator. Each call below names the operation it stands for.
    void startRenderer(std::shared_ptr<VideoFrameSink> display, GLShareContext share);
    void rendererFlush();

    // Assign-and-notify helpers: each emits only on change.
    void setFileIndex(int value);
    void setPaused(bool value);
    void setDuration(double value);
    void setTimePos(double value);
    void setVolumeField(double value);
    void setBuffering(bool value);
    void setReady(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setScrubTarget(double value);
    void setPendingSeekTarget(const std::optional<double>& value);
    void setNoPlayableMedia(bool value);
    void setCurrentFileIndex(int value);
    void setDidReachEnd(bool value);
    void setTracks(std::vector<MPVTrack> audio, std::vector<MPVTrack> subtitles);
    void notifyFraction();

    // The readiness estimate and the held start.
    void sampleDownload();
    double mediaBitrate() const;
    void refreshReadiness();
    void notePieceArrival();
    void holdStart(bool hold);
    // The estimate let the held start go: mpv plays.
    void releaseStart();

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
    // The renderer's OpenGL set-up finished (with or without a render context).
    std::unique_ptr<EventStream<bool>> renderSetups_;
    std::unique_ptr<EventStream<PropertyUpdate>> properties_;
    std::unique_ptr<EventStream<EventUpdate>> events_;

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
    QString notice_;
    std::unique_ptr<TrackListModel> audioTracks_;
    std::unique_ptr<TrackListModel> subtitleTracks_;
    std::unique_ptr<FileListModel> playlistFiles_;
    int currentFileIndex_ = -1;
    bool isFullscreen_ = false;
    bool isKeptOnTop_ = false;
    bool isAspectRatioLocked_ = false;
    bool isPiPActive_ = false;
    Source source_;
    bool didReachEnd_ = false;
    QSize videoPixelSize_;
    QString readyText_;
    ReadyEstimate readyEstimate_;  // as shown: steadied
    SteadyEstimate shownEstimate_;
    bool holdingStart_ = false;
    // The torrent asked for frequent status while the start is held (the source may change under
    // the hold: this is the one to tell when it ends).
    std::shared_ptr<RTHandle> frequentStatusOf_;

    // Internal state.
    std::optional<QString> appliedSubtitleFont_;
    bool started_ = false;
    // The first load waits for the renderer's render context: mpv shows video only through a
    // render context that exists before the file loads.
    bool awaitingRenderer_ = false;
    TaskHandle pendingReleaseTask_;
    TaskHandle loadTask_;
    qint64 firstPiece_ = 0;
    qint64 lastPiece_ = -1;
    int fileIndex_ = -1;
    qint64 fileLength_ = 0;
    // The sum of the selected tracks' bit rates as the container states them (bytes per second),
    // for a file whose duration mpv does not know.
    double containerBitrate_ = 0;
    // mpv has restarted playback of the file once (paused or not): its duration is known by then
    // if it ever is.
    bool didRestartOnce_ = false;
    RateWindow downloadWindow_{kRateWindowSeconds};
    // Fires when the measured rate changes with time alone (no byte arrives to tell).
    QTimer rateChangeTimer_;
    // When a piece of the file last arrived (steady clock, seconds): pieces can be pushed before
    // the byte total that counts them.
    std::optional<double> lastPieceSeconds_;
    bool didRestore_ = false;
    bool didRestoreTracks_ = false;
    // Between mpv's seek event and its playback restart: mpv reports the target as "time-pos"
    // before anything there has been read, so for a download the position saved is the one from
    // before.
    bool isSeeking_ = false;
    double positionBeforeSeek_ = 0;
    bool pausedForCache_ = false;
    bool didShutdown_ = false;
    QList<QUrl> accessedURLs_;
    std::unique_ptr<DisplaySleepAssertion> displaySleepAssertion_;
    std::unique_ptr<SystemSleepObserver> systemSleepObserver_;
    int64_t lastNowPlayingSecond_ = -1;
    std::optional<double> preMuteVolume_;
    QString focusedHash_;  // the torrent this window set the engine's focus to, lower case
    // Derived values as last announced.
    QString lastDisplayName_;
    bool lastIsPlaylist_ = false;
    LoadingStage lastLoadingStage_ = LoadingStage::connecting;
    PieceMap lastPieceMap_;
    double lastProgress_ = 0;
    double lastDisplayFraction_ = 0;
    double metadataWaitSeconds_ = kMetadataWaitSeconds;
    QList<std::pair<QString, QString>> extraMPVOptions_;
    NextEpisodeCountdown countdown_;
    // The episode of a release the current file is, when its names say so.
    std::optional<EpisodeOfRelease> episode_;
    bool askedForNextFile_ = false;  // this file's next file is being fetched
    QList<QMetaObject::Connection> sourceConnections_;
    QFuture<void> teardown_;
};

}  // namespace rillow
