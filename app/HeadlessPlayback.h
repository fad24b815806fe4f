#pragma once
// The playback side of the headless player: a player model (mpv, the "rillow" stream protocol,
// the engine's playback focus, resume positions and track choices) whose video renderer draws
// offscreen into a sink that only counts frames, plus what the progress lines and the benchmark
// read: the first frame's time, the bytes mpv has read and the playback restarts.
//
// Threads: main thread only, like the model. The frame sink is called on the renderer's queue
// and only stores atomics; the event observer drains on the main thread without waiting.
//
// Ownership: the runner owns it; the engine, the stores and the source outlive it. It owns the
// model (whose teardown finishes on a background task) and the observer.

#include "engine/TorrentItem.h"
#include "playback/PlayerModel.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace rillow {

class FavoritesStore;
class FrameCounter;
class MPVEventObserver;
class ResumeStore;
class SubtitleSettingsStore;
class SubtitleStore;
class TorrentEngine;
class TrackPreferenceStore;

class HeadlessPlayback : public QObject {
    Q_OBJECT

public:
    using LoadingStage = PlayerModel::LoadingStage;

    static inline const QString noPlayableMediaText = QStringLiteral(
        "No playable media found. This torrent doesn't contain any audio or video files.");
    static constexpr double kMetadataWaitSeconds = PlayerModel::kMetadataWaitSeconds;

    // The stores the model reads and writes, all owned by the caller.
    struct Stores {
        ResumeStore& resume;
        TrackPreferenceStore& trackPreferences;
        FavoritesStore& favorites;
        SubtitleStore& subtitles;
        SubtitleSettingsStore& subtitleSettings;
    };

    HeadlessPlayback(TorrentEngine& engine, Stores stores, PlayerModel::Source source,
                     QObject* parent = nullptr);
    ~HeadlessPlayback() override;

    // mpv options after the fixed set, before `start`.
    void setExtraMPVOptions(QList<std::pair<QString, QString>> options);
    void setMetadataWaitSeconds(double seconds);

    // Once: starts the model with the counting sink as its display.
    void start();

    bool isReady() const { return model_->isReady(); }
    bool isBuffering() const { return model_->isBuffering(); }
    double timePos() const { return model_->timePos(); }
    double duration() const { return model_->duration(); }
    bool didReachEnd() const { return model_->didReachEnd(); }
    bool noPlayableMedia() const { return model_->noPlayableMedia(); }
    // A failure that ends playback: the model's message, or the text for no playable file.
    std::optional<QString> errorMessage() const;
    LoadingStage loadingStage() const { return model_->loadingStage(); }
    const QString& notice() const { return model_->notice(); }
    static const char* stageName(LoadingStage stage);
    // The offscreen video: frames drawn and when the first one was.
    std::uint64_t frameCount() const;
    std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const;
    // Bytes mpv has read from the torrent's file so far (0 for a local file).
    std::int64_t bytesRead() const;
    // Playback restarts since `start` (the initial load and every finished seek).
    int playbackRestarts() const;

    // An absolute seek to that fraction of the duration (nothing while the duration is unknown).
    void seekToFraction(double fraction);
    void setPaused(bool paused);

    // Once: the model's orderly shutdown; `teardownFinished` finishes when mpv is gone.
    void shutdown();
    QFuture<void> teardownFinished() const { return model_->teardownFinished(); }

Q_SIGNALS:
    // Something the progress line shows changed, or playback ended (end of file or failure).
    void stateChanged();
    void finished();
    void playbackRestarted();
    void noticeChanged();

private:
    void checkFinished();

    std::unique_ptr<PlayerModel> model_;
    std::shared_ptr<FrameCounter> frames_;
    std::unique_ptr<MPVEventObserver> observer_;
    std::shared_ptr<std::atomic<std::int64_t>> bytesRead_;
    bool finished_ = false;
};

}  // namespace rillow
