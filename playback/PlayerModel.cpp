/*
 * Drives one player window from start to shutdown. The constructor only builds collaborators.
 * start installs mpv callbacks that push into two event streams, drained on the main thread by
 * consumeProperty and consumeEvent. It then registers the stream protocol, claims the torrent, and
 * loads at once or after renderContextSettled. A torrent load waits for metadata in a cancellable
 * task, picks a file, and hands it to play. play sets the file's index, piece range and engine
 * focus, then sends loadfile. Source switches and playlist moves save the old position and reset
 * per-file state before playing. shutdown is one-way through didShutdown_, which most entry points
 * check first.
 */
#include "playback/PlayerModel.h"

#include "engine/RTStreamProtocol.h"
#include "engine/TorrentEngine.h"
#include "platform/Log.h"
#include "platform/MediaControls.h"
#include "platform/PowerManagement.h"
#include "platform/UserDefaults.h"
#include "playback/MPVNames.h"
#include "playback/MPVVideoRenderer.h"
#include "playback/NowPlayingController.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/ReleaseNameParser.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace rillow {

// Nothing talks to mpv yet: the client is created here but only started in start.
PlayerModel::PlayerModel(Source source, TorrentEngine& engine, ResumeStore& resumeStore,
                         TrackPreferenceStore& trackPreferences, FavoritesStore& favorites,
                         SubtitleStore& subtitleStore, SubtitleSettingsStore& subtitleSettings,
                         MediaControlCenter* mediaControls, QObject* parent)
    : QObject(parent),
      engine_(engine),
      resumeStore_(resumeStore),
      trackPreferences_(trackPreferences),
      favorites_(favorites),
      subtitleStore_(subtitleStore),
      subtitleSettings_(subtitleSettings),
      client_(std::make_shared<MPVClient>()),
      nowPlaying_(std::make_unique<NowPlayingController>(
          mediaControls ? *mediaControls : MediaControlCenter::shared())),
      audioTracks_(std::make_unique<TrackListModel>()),
      subtitleTracks_(std::make_unique<TrackListModel>()),
      playlistFiles_(std::make_unique<FileListModel>()),
      source_(std::move(source)) {
    // The aspect lock is read from user defaults and is false when the key is unset.
    isAspectRatioLocked_ = UserDefaults::standard().boolean(aspectLockDefaultsKey).value_or(false);
    subtitles_ = std::make_unique<SubtitleCoordinator>(client_, subtitleStore, subtitleSettings,
                                                       trackPreferences);
    // The callback holds the model through a QPointer, so a call after the model is destroyed does
    // nothing.
    subtitles_->onTracksChanged = [self = QPointer<PlayerModel>(this)] {
        if (self) self->scheduleTrackRefresh();
    };
    // Single-shot: each time the timer is started, it yields one refreshReadiness.
    rateChangeTimer_.setSingleShot(true);
    connect(&rateChangeTimer_, &QTimer::timeout, this, [this] { refreshReadiness(); });
    // Connects to the initial torrent's signals before the first derived values are computed.
    observeSource();
    refreshDerived();
    // A ready future, so waiting on teardownFinished for a model that never shut down returns at
    // once.
    teardown_ = QtFuture::makeReadyFuture();
}

// The destructor runs the same one-way shutdown, so a model that was never shut down still saves
// its position and tears mpv down.
PlayerModel::~PlayerModel() {
    shutdown();
}

// --- start and loading ---

void PlayerModel::start(std::shared_ptr<VideoFrameSink> display, GLShareContext share) {
    // Refused after shutdown as well as on a second call.
    if (started_ || didShutdown_) return;
    started_ = true;

    // The streams are created before the callbacks below, which capture their sinks.
    properties_ = std::make_unique<EventStream<PropertyUpdate>>(
        [this](PropertyUpdate update) { consumeProperty(update); });
    events_ = std::make_unique<EventStream<EventUpdate>>(
        [this](const EventUpdate& event) { consumeEvent(event); });
    client_->setOnProperty([sink = properties_->sink()](const QString& name, const MPVValue& value,
                                                        uint64_t answeredSets) {
        sink.push(PropertyUpdate{name, value, answeredSets});
    });
    client_->setOnEvent([sink = events_->sink()](uint32_t id, int error) {
        sink.push(EventUpdate{id, error});
    });

    // Options set through setExtraMPVOptions after this point never reach this client.
    client_->start(extraMPVOptions_);
    // Set before startRenderer, so the first load waits until renderContextSettled clears it.
    awaitingRenderer_ = display != nullptr;
    startRenderer(std::move(display), share);

    // Every Now Playing handler holds the model weakly and does nothing once the model is gone.
    QPointer<PlayerModel> self(this);
    nowPlaying_->onTogglePlayPause = [self] {
        if (self) self->togglePause();
    };
    nowPlaying_->onPlay = [self] {
        if (self) self->setPlaying(true);
    };
    nowPlaying_->onPause = [self] {
        if (self) self->setPlaying(false);
    };
    nowPlaying_->onSeek = [self](double seconds) {
        if (self) self->seekToSeconds(seconds);
    };
    nowPlaying_->onPrevious = [self] {
        if (self) self->previousFile();
    };
    nowPlaying_->onNext = [self] {
        if (self) self->nextFile();
    };
    nowPlaying_->registerCommands();
    sendNowPlaying();

    systemSleepObserver_ = std::make_unique<SystemSleepObserver>([self] {
        if (self) self->setPlaying(false);
    });

    // The protocol's metadata wait uses kMetadataWaitSeconds, not the value given to
    // setMetadataWaitSeconds.
    streamProtocol_ = std::make_shared<RTStreamProtocol>(engine_.session());
    streamProtocol_->setMetadataTimeout(kMetadataWaitSeconds);
    // Without an mpv handle or a protocol registration, only the start error is shown. started_
    // stays true, so a second start is still refused.
    if (!client_->handle() || !streamProtocol_->registerProtocolOnMPVHandle(client_->handle())) {
        setErrorMessage(startErrorText);
        return;
    }
    client_->setStreamProtocol(streamProtocol_);
    // Claimed now, not after the wait for the render context below: metadata often arrives
    // within that wait.
    if (auto item = torrent()) claimTorrent(item);
    // With a renderer, loading starts once it has finished setting up (`renderContextSettled`);
    // without a render context by then the file plays without a picture.
    if (!awaitingRenderer_) loadSource();
}

void PlayerModel::renderContextSettled() {
    // A source switched to meanwhile has started loading by itself.
    if (!std::exchange(awaitingRenderer_, false) || didShutdown_) return;
    loadSource();
}

// A local item wins. A null torrent makes startLoadingTorrent only cancel the previous task.
void PlayerModel::loadSource() {
    if (auto item = localItem())
        loadLocal(item);
    else
        startLoadingTorrent(torrent());
}

// The window claims the torrent before its file is known: otherwise the engine's policy would
// pause it the moment its metadata arrives, which drops its peers, and libtorrent then backs off
// reconnecting for up to a minute before playback could start.
void PlayerModel::claimTorrent(const std::shared_ptr<TorrentItem>& item) {
    // Focus keys are lower-case info hashes. The focus is set with file index -1 only when it is
    // not already on this torrent, so an existing file focus is kept.
    const QString key = item->infoHash().toLower();
    const auto& focus = engine_.playbackFocus();
    if (!focus || focus->infoHash != key) {
        focusedHash_ = key;
        engine_.setPlaybackFocus(key, -1);
    }
}

void PlayerModel::startLoadingTorrent(const std::shared_ptr<TorrentItem>& item) {
    // The previous wait is cancelled first, so at most one metadata wait runs. A null item leaves
    // none running.
    loadTask_.cancel();
    if (!item) return;
    claimTorrent(item);
    // Copied into the task, so a later setMetadataWaitSeconds does not alter a running wait.
    const double limit = metadataWaitSeconds_;
    loadTask_ = startTask(
        this,
        [self = QPointer<PlayerModel>(this), item, limit](CancelToken token) -> QCoro::Task<> {
            const bool arrived = co_await item->waitForMetadata(limit, token);
            // After the await, the model may be gone, the wait cancelled, or another source
            // chosen; in each case the result is dropped. A false result leads to the magnet
            // error.
            if (!self || token.isCancelled() || self->torrent() != item) co_return;
            self->loadTorrent(item, arrived);
        });
}

void PlayerModel::loadTorrent(const std::shared_ptr<TorrentItem>& item, bool hasMetadata) {
    if (!hasMetadata) {
        setErrorMessage(magnetErrorText);
        clearPlaybackFocus();
        return;
    }
    refreshDerived();
    std::optional<FileInfo> chosen;
    // A playlist plays the file last recorded for it, when that file is still playable, else the
    // first. With files 0, 2 and 5, a recorded 2 picks 2 and a recorded 7 picks 0. A single-file
    // torrent plays its largest playable file.
    if (item->isPlaylist()) {
        const QList<FileInfo> files = item->playableFiles();
        if (const auto last = resumeStore_.lastPlayedFile(item->infoHash())) {
            for (const FileInfo& file : files)
                if (file.fileIndex == *last) chosen = file;
        }
        if (!chosen && !files.isEmpty()) chosen = files.front();
    } else {
        chosen = item->largestPlayableFile();
    }
    // No file to play: the "nothing playable" state replaces buffering, and this window's focus is
    // released.
    if (!chosen) {
        setNoPlayableMedia(true);
        setBuffering(false);
        clearPlaybackFocus();
        return;
    }
    play(*chosen);
}

void PlayerModel::loadLocal(const std::shared_ptr<LocalMediaItem>& item) {
    // Locations are recorded before playing. Only the first file is played.
    beginAccess(item->roots());
    if (!item->files().isEmpty()) {
        play(item->files().front());
        return;
    }
    setNoPlayableMedia(true);
    setBuffering(false);
}

// Duplicates and non-local URLs are skipped, so each local location is recorded once.
void PlayerModel::beginAccess(const QList<QUrl>& locations) {
    // Access to user-picked locations needs no grant on this platform: every local location
    // counts as granted and is remembered for the symmetric release at shutdown.
    for (const QUrl& location : locations)
        if (location.isLocalFile() && !accessedURLs_.contains(location))
            accessedURLs_.append(location);
}

// Every per-file value is set before mpv is told to load, so the updates that follow see the new
// index, length and piece range.
void PlayerModel::play(const FileInfo& file) {
    fileLength_ = file.length;
    setFileIndex(file.fileIndex);
    setCurrentFileIndex(file.fileIndex);
    const auto item = torrent();
    if (!item) {
        // A local file has no pieces: 0 to -1 is an empty range.
        firstPiece_ = 0;
        lastPiece_ = -1;
        clearPlaybackFocus();
    } else {
        firstPiece_ = item->handle()->pieceIndexForFile(file.fileIndex, 0);
        lastPiece_ = item->lastPieceIndex(file.fileIndex);
        // Records this file as the last played, which loadTorrent reads to choose the file next
        // time.
        if (item->isPlaylist()) {
            resumeStore_.setLastPlayed(item->infoHash(), file.fileIndex);
            resumeStore_.keepOnlyPosition(item->infoHash(), file.fileIndex);
        }
        focusedHash_ = item->infoHash().toLower();
        // Moves the engine's focus from the torrent as a whole (-1) to this file.
        engine_.setPlaybackFocus(focusedHash_, file.fileIndex);
    }
    // Only a torrent that is not yet a seed counts as downloading. A held start needs both a
    // download and the user's setting; a local file or a finished torrent shows no buffering.
    const bool downloading = item && !item->handle()->isSeed();
    holdStart(downloading && startsWhenReady());
    setBuffering(downloading);
    // Cleared first, so a file whose names give no episode does not keep the previous file's
    // episode.
    episode_.reset();
    if (const auto media = subtitleMedia(file))
        episode_ = episodeOfRelease(ReleaseNameParser::parse(media->names));
    nowPlaying_->setPlaylistCommandsEnabled(isPlaylist());
    rendererFlush();
    // A held start loads paused: mpv still reads ahead, and shows the first frame.
    client_->setFlagPropertyAsync(mpvnames::property::pause, holdingStart_);
    // A torrent file is addressed by the protocol URI built from the lower-case hash and the file
    // index; a local file by its path.
    const QString target = item ? QString::fromStdString(RTStreamProtocol::uriFor(
                                      item->infoHash().toLower().toStdString(), file.fileIndex))
                                : file.path;
    client_->commandAsync({mpvnames::command::loadFile, target, mpvnames::command::replace});
    if (auto media = subtitleMedia(file)) subtitles_->begin(std::move(*media));
    refreshDerived();
}

// Returns per-file state to that of a file not yet loaded: ready is false and buffering true until
// mpv reports file-loaded or playback-restart.
void PlayerModel::resetForNewFile() {
    didRestore_ = false;
    didRestoreTracks_ = false;
    setDidReachEnd(false);
    setDuration(0);
    setTimePos(0);
    lastNowPlayingSecond_ = -1;
    setReady(false);
    setBuffering(true);
    setPaused(false);
    setTracks({}, {});
    subtitles_->reset();
    setScrubbing(false);
    clearPendingSeek();
    isSeeking_ = false;
    pausedForCache_ = false;
    holdStart(false);
    containerBitrate_ = 0;
    didRestartOnce_ = false;
    setErrorMessage(std::nullopt);  // the failure of the file before
    askedForNextFile_ = false;
    // Read before the reset, so nextEpisodeChanged goes out only when a notice was on screen.
    const bool noticeShown = countdown_.phase() == NextEpisodeCountdown::Phase::showing;
    countdown_.reset();
    if (noticeShown) Q_EMIT nextEpisodeChanged();
}

// mpv is stopped before the new metadata wait, so the old file does not go on playing meanwhile.
// Before start, only the source changes.
void PlayerModel::switchSource(const std::shared_ptr<TorrentItem>& item) {
    if (!item || didShutdown_) return;
    beginSwitch(item);
    client_->commandAsync({mpvnames::command::stop});
    rendererFlush();
    // Emitted after beginSwitch, so sourceKey already gives the new key.
    Q_EMIT sourceSwitched(sourceKey());
    if (started_) startLoadingTorrent(item);
    sendNowPlaying();
}

// Unlike the torrent switch, mpv is not stopped before a play: loadfile with replace takes over
// from the old file.
void PlayerModel::switchSource(const std::shared_ptr<LocalMediaItem>& item) {
    if (!item || didShutdown_) return;
    beginSwitch(item);
    Q_EMIT sourceSwitched(sourceKey());
    beginAccess(item->roots());
    if (!started_) return;  // `start` loads it
    if (!item->files().isEmpty()) {
        play(item->files().front());
        sendNowPlaying();
        return;
    }
    // Nothing of the old source may go on playing under the "nothing playable" notice.
    client_->commandAsync({mpvnames::command::stop});
    setNoPlayableMedia(true);
    setBuffering(false);
    clearPlaybackFocus();
}

// The position is saved while source_ still names the old source. Clearing awaitingRenderer_ drops
// start's deferred load, because the switch loads by itself.
void PlayerModel::beginSwitch(Source source) {
    saveResumePosition();
    loadTask_.cancel();
    awaitingRenderer_ = false;
    source_ = std::move(source);
    // The old source's file index means nothing in the new one.
    setFileIndex(-1);
    setCurrentFileIndex(-1);
    firstPiece_ = 0;
    lastPiece_ = -1;
    observeSource();
    Q_EMIT sourceChanged();
    setNoPlayableMedia(false);
    setErrorMessage(std::nullopt);
    resetForNewFile();
    refreshDerived();
}

// Every connection to the previous torrent is dropped first, so a source switched away from
// signals into nothing. A local source gets no connections.
void PlayerModel::observeSource() {
    for (const auto& connection : sourceConnections_) disconnect(connection);
    sourceConnections_.clear();
    const auto item = torrent();
    if (!item) return;
    for (auto signal : {&TorrentItem::haveBitmapChanged, &TorrentItem::hasMetadataChanged,
                        &TorrentItem::nameChanged, &TorrentItem::filesChanged})
        sourceConnections_.append(connect(item.get(), signal, this, [this] { refreshDerived(); }));
    // The rate window and the last piece time start over. One sample is taken at once, so the new
    // torrent is measured from now.
    downloadWindow_.clear();
    lastPieceSeconds_.reset();
    sampleDownload();
    // The rate falling to zero changes no byte count: it is a sample as well.
    for (auto signal : {&TorrentItem::receivedBytesChanged, &TorrentItem::downloadRateChanged})
        sourceConnections_.append(connect(item.get(), signal, this, [this] { sampleDownload(); }));
    sourceConnections_.append(
        connect(item.get(), &TorrentItem::numPeersChanged, this, [this] { refreshNotice(); }));
    sourceConnections_.append(
        connect(item.get(), &TorrentItem::lastErrorChanged, this, [this] { torrentFailed(); }));
}

// The engine holds a torrent whose files cannot be written (a full disk): mpv stops, which ends
// its blocked read, and the user reads why.
void PlayerModel::torrentFailed() {
    // Does nothing without an error, after shutdown, or before start.
    const auto item = torrent();
    if (!item || !item->lastError() || didShutdown_ || !started_) return;
    setErrorMessage(downloadErrorText.arg(*item->lastError()));
    client_->commandAsync({mpvnames::command::stop});
    setBuffering(false);
    clearPlaybackFocus();
}

// --- playlists ---

QList<FileInfo> PlayerModel::playlistFiles() const {
    if (const auto item = torrent()) return item->playableFiles();
    if (const auto item = localItem()) return item->files();
    return {};
}

void PlayerModel::playFile(const FileInfo& file) {
    if (!isPlaylist()) return;
    navigateTo(file);
}

void PlayerModel::playFileAt(int fileIndex) {
    // Plays the first file with that index; an index not in the list does nothing.
    for (const FileInfo& file : playlistFiles())
        if (file.fileIndex == fileIndex) return playFile(file);
}

void PlayerModel::previousFile() {
    if (!isPlaylist()) return;
    const QList<FileInfo> files = playlistFiles();
    // Starts at 1, so the first file has no previous file. With files 0, 2 and 5, playing 2 goes
    // to 0. A current index not in the list does nothing.
    for (qsizetype i = 1; i < files.size(); ++i)
        if (files[i].fileIndex == currentFileIndex_) return navigateTo(files[i - 1]);
}

void PlayerModel::nextFile() {
    if (!isPlaylist()) return;
    const QList<FileInfo> files = playlistFiles();
    // Stops one short of the end, so the last file has no next file.
    for (qsizetype i = 0; i + 1 < files.size(); ++i)
        if (files[i].fileIndex == currentFileIndex_) return navigateTo(files[i + 1]);
}

void PlayerModel::navigateTo(const FileInfo& file) {
    // The file already playing, or any file after shutdown, is ignored. The old position is saved
    // before the per-file state is reset.
    if (file.fileIndex == fileIndex_ || didShutdown_) return;
    saveResumePosition();
    resetForNewFile();
    play(file);
}

// --- mpv's properties and events ---

void PlayerModel::consumeProperty(const PropertyUpdate& update) {
    // The model shows what it asked for at once; mpv's view from before that is old news.
    if (client_->isOvertaken(update.name, update.answeredSets)) return;
    namespace property = mpvnames::property;
    const QString& name = update.name;
    // Zero, negative or missing durations are ignored. restoreResumePosition is tried here as well
    // as at file-loaded.
    if (name == property::duration) {
        const auto d = update.value.toDouble();
        if (!d || *d <= 0) return;
        setDuration(*d);
        restoreResumePosition();
        sendNowPlaying();
        refreshPiPState();
    } else if (name == property::timePos) {
        const auto t = update.value.toDouble();
        if (!t) return;
        setTimePos(*t);
        refreshNextEpisode();
        // Saved only past the first second, after the resume position was restored, and not while
        // a seek into a download is still waiting.
        if (*t > 1 && didRestore_ && !isSeekingIntoDownload()) saveResumePosition();
        if (pendingSeekTarget_) {
            // The tolerance is two seconds as a fraction of the duration, capped at 0.05. For 3600
            // s it is about 0.00056. For 30 s, 2/30 ≈ 0.067 exceeds the cap, giving 0.05, as does
            // an unknown duration.
            const double tolerance =
                duration_ > 0 && 2.0 / duration_ < 0.05 ? 2.0 / duration_ : 0.05;
            if (std::abs(progress() - *pendingSeekTarget_) < tolerance) clearPendingSeek();
        }
        // Now Playing is sent at most once per whole second: 12.3 and 12.9 both truncate to 12.
        const auto second = static_cast<int64_t>(std::trunc(*t));
        if (second != lastNowPlayingSecond_) {
            lastNowPlayingSecond_ = second;
            sendNowPlaying();
        }
    } else if (name == property::pause) {
        const auto b = update.value.toFlag();
        if (!b) return;
        if (*b && holdingStart_) return;  // the viewer asked to play; the start only waits
        setPaused(*b);
        sendNowPlaying();
        refreshPiPState();
    } else if (name == property::pausedForCache) {
        if (const auto b = update.value.toFlag()) {
            // Buffering stays on while a seek into a download waits, even after mpv's cache pause
            // ends.
            pausedForCache_ = *b;
            setBuffering(*b || isSeekingIntoDownload());
        }
    } else if (name == property::eofReached) {
        const auto b = update.value.toFlag();
        if (!b) return;
        setDidReachEnd(*b);
        // At the end, the file's stored position is removed, so reopening starts from the
        // beginning. A flush is scheduled only when an entry was actually removed.
        if (*b) {
            if (const auto key = resumeKey();
                key && resumeStore_.positions().remove(perFileKey(key->scope, key->fileIndex)) > 0)
                resumeStore_.scheduleFlush();
        }
        refreshNextEpisode();
    } else if (name == property::volume) {
        if (const auto v = update.value.toDouble()) setVolumeField(*v);
    }
}

void PlayerModel::consumeEvent(const EventUpdate& event) {
    const uint32_t eventID = event.id;
    // Only a failed end-file counts, and only when no error is shown yet, so an earlier, more
    // specific message stays.
    if (eventID == mpvnames::event::endFile && event.error < 0 && !errorMessage_) {
        // mpv gave up on the file (unreadable, not media, a failed stream): without this the
        // window would wait at 0:00 for a file that never loads.
        log(QStringLiteral("Rillow: playback failed: %1")
                .arg(QString::fromUtf8(mpv_error_string(event.error))));
        setErrorMessage(unplayableErrorText);
        setBuffering(false);
        return;
    }
    if (eventID == mpvnames::event::seek) {
        // Only the first seek event of a run records the position before it; further seeks before
        // the restart keep that value.
        if (!std::exchange(isSeeking_, true)) positionBeforeSeek_ = timePos_;
        // mpv keeps "paused-for-cache" off while a seek waits on the stream: without this the
        // window would show neither picture nor buffering.
        if (isSeekingIntoDownload()) setBuffering(true);
        return;
    }
    if (eventID == mpvnames::event::playbackRestart) {
        // Ending a seek run returns buffering to what mpv's cache pause says.
        if (std::exchange(isSeeking_, false)) setBuffering(pausedForCache_);
        didRestartOnce_ = true;
        setReady(true);
        refreshReadiness();
    } else if (eventID == mpvnames::event::fileLoaded) {
        // Position and track choices are restored before the track lists are read and the subtitle
        // coordinator is told.
        setReady(true);
        setBuffering(false);
        restoreResumePosition();
        restoreTracks();
        refreshTracks();
        subtitles_->fileLoaded();
        refreshReadiness();
        sendNowPlaying();
    }
}

// --- shutdown ---

void PlayerModel::shutdown() {
    // One-way. The position is saved and the stores flushed before anything they depend on is torn
    // down.
    if (didShutdown_) return;
    didShutdown_ = true;
    saveResumePosition();
    resumeStore_.flushNow();
    trackPreferences_.flushNow();
    updateDisplaySleep();
    nowPlaying_->clear();
    systemSleepObserver_.reset();
    subtitles_->reset();
    pipController_.reset();
    // mpv is paused and muted asynchronously; the handle goes later, on the teardown task.
    client_->setFlagPropertyAsync(mpvnames::property::pause, true);
    client_->setDoublePropertyAsync(mpvnames::property::volume, 0);
    // Not through holdStart: nothing is announced any more.
    if (frequentStatusOf_) frequentStatusOf_->setFrequentStatus(false);
    frequentStatusOf_.reset();
    clearPlaybackFocus();
    accessedURLs_.clear();
    streamProtocol_.reset();
    // Nothing more is read from mpv: a late update must not write a position after the flush.
    loadTask_.cancel();
    clearPendingSeek();
    awaitingRenderer_ = false;
    properties_.reset();
    events_.reset();
    videoSizes_.reset();
    renderSetups_.reset();
    // The renderer leaves the model now; the rest waits on mpv and runs off the main thread.
    teardown_ = QtConcurrent::run([client = client_, renderer = std::exchange(renderer_, nullptr)] {
        if (renderer) renderer->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTeardownDelayMs));
        client->shutdown();
    });
}

void PlayerModel::clearPlaybackFocus() {
    // Only this window's own focus: another window may be watching another torrent.
    const auto& focus = engine_.playbackFocus();
    // Cleared only when the engine's focus is still on this window's hash. focusedHash_ is emptied
    // either way.
    if (focus && !focusedHash_.isEmpty() && focus->infoHash == focusedHash_)
        engine_.setPlaybackFocus(std::nullopt, 0);
    focusedHash_.clear();
}

// --- assignments that notify on change ---

namespace {
// Writes and emits only when the value differs, and returns whether it did, so callers run
// follow-up work only on a change.
template <class T, class Signal>
bool assign(PlayerModel* model, T& field, const T& value, Signal signal) {
    if (field == value) return false;
    field = value;
    Q_EMIT(model->*signal)();
    return true;
}
}  // namespace

void PlayerModel::setFileIndex(int value) {
    assign(this, fileIndex_, value, &PlayerModel::fileIndexChanged);
}

void PlayerModel::setPaused(bool value) {
    assign(this, isPaused_, value, &PlayerModel::isPausedChanged);
    updateDisplaySleep();
}

void PlayerModel::setBuffering(bool value) {
    // Reported true whenever a start is held, whatever mpv says. The follow-ups run on every call,
    // not only on a change.
    assign(this, isBuffering_, value || holdingStart_, &PlayerModel::isBufferingChanged);
    updateDisplaySleep();
    refreshNotice();
    refreshReadiness();
}

void PlayerModel::setDuration(double value) {
    if (!assign(this, duration_, value, &PlayerModel::durationChanged)) return;
    notifyFraction();
    refreshReadiness();
}

void PlayerModel::setTimePos(double value) {
    if (!assign(this, timePos_, value, &PlayerModel::timePosChanged)) return;
    notifyFraction();
    refreshReadiness();
}

void PlayerModel::setVolumeField(double value) {
    assign(this, volume_, value, &PlayerModel::volumeChanged);
}

void PlayerModel::setReady(bool value) {
    if (assign(this, isReady_, value, &PlayerModel::isReadyChanged)) refreshDerived();
}

void PlayerModel::setErrorMessage(const std::optional<QString>& value) {
    // Any error ends a held start. Clearing the error leaves a hold as it is.
    if (value) holdStart(false);  // nothing is left to start
    if (assign(this, errorMessage_, value, &PlayerModel::errorMessageChanged)) refreshNotice();
}

void PlayerModel::setScrubbing(bool value) {
    if (assign(this, isScrubbing_, value, &PlayerModel::isScrubbingChanged)) notifyFraction();
}

void PlayerModel::setScrubTarget(double value) {
    if (assign(this, scrubTarget_, value, &PlayerModel::scrubTargetChanged)) notifyFraction();
}

void PlayerModel::setPendingSeekTarget(const std::optional<double>& value) {
    if (assign(this, pendingSeekTarget_, value, &PlayerModel::pendingSeekTargetChanged))
        notifyFraction();
}

void PlayerModel::setNoPlayableMedia(bool value) {
    if (assign(this, noPlayableMedia_, value, &PlayerModel::noPlayableMediaChanged))
        refreshNotice();
}

void PlayerModel::setCurrentFileIndex(int value) {
    if (assign(this, currentFileIndex_, value, &PlayerModel::currentFileIndexChanged))
        refreshDerived();
}

void PlayerModel::setDidReachEnd(bool value) {
    if (assign(this, didReachEnd_, value, &PlayerModel::didReachEndChanged)) notifyFraction();
}

// Each list signals only when its model reports a change.
void PlayerModel::setTracks(std::vector<MPVTrack> audio, std::vector<MPVTrack> subtitles) {
    if (audioTracks_->setTracks(std::move(audio))) Q_EMIT audioTracksChanged();
    if (subtitleTracks_->setTracks(std::move(subtitles))) Q_EMIT subtitleTracksChanged();
}

void PlayerModel::setFullscreen(bool value) {
    assign(this, isFullscreen_, value, &PlayerModel::isFullscreenChanged);
}

void PlayerModel::setKeptOnTop(bool value) {
    assign(this, isKeptOnTop_, value, &PlayerModel::isKeptOnTopChanged);
}

void PlayerModel::setPiPActive(bool value) {
    assign(this, isPiPActive_, value, &PlayerModel::isPiPActiveChanged);
}

}  // namespace rillow
