#pragma once
// The playback side of the headless player: one mpv client with the "rillow" stream protocol
// and the video renderer drawing offscreen into a sink that only counts frames, loading a torrent's
// file (after its metadata, at most 60 s) or a local file, with the state the progress lines
// report.
//
// Threads: main thread only. mpv's callbacks run on the client's queue and only push into two
// unbounded streams drained here in order. Commands go out asynchronously, so the main thread
// never waits behind a stream read; only `shutdown`'s last step (destroying the mpv handle)
// blocks, and it runs on a background thread.
//
// Ownership: the runner owns it; the engine, the stores and the source outlive it. It owns the
// client and the renderer (both shared with the teardown task) and the stream protocol reference.

#include "engine/FileInfo.h"
#include "engine/TorrentItem.h"
#include "platform/EventStream.h"
#include "platform/Tasks.h"
#include "playback/MPVValue.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace rillow {

class FrameCounter;
class MPVClient;
class MPVVideoRenderer;
class ResumeStore;
class RTStreamProtocol;
class TorrentEngine;

class HeadlessPlayback : public QObject {
    Q_OBJECT

public:
    enum class LoadingStage { connecting, fetching, playable };

    static inline const QString startErrorText =
        QStringLiteral("Couldn't start the video engine. Try reopening the link.");
    static inline const QString magnetErrorText =
        QStringLiteral("Couldn't resolve the magnet link. Check the link and try again.");
    static inline const QString noPlayableMediaText = QStringLiteral(
        "No playable media found. This torrent doesn't contain any audio or video files.");
    static constexpr double kMetadataWaitSeconds = 60;
    static constexpr int kTeardownDelayMs = 120;
    // How long loading waits for the renderer's OpenGL set-up before going on without video.
    static constexpr int kRendererWaitMs = 5000;

    // A torrent of the engine, or a local file (its path).
    HeadlessPlayback(TorrentEngine& engine, ResumeStore& resumeStore,
                     std::shared_ptr<TorrentItem> torrent, QString localPath = {},
                     QObject* parent = nullptr);
    ~HeadlessPlayback() override;

    // mpv options after the fixed set, before `start`.
    void setExtraMPVOptions(QList<std::pair<QString, QString>> options);
    void setMetadataWaitSeconds(double seconds) { metadataWaitSeconds_ = seconds; }

    // Once: starts mpv, the video output and the stream protocol, then loads.
    void start();

    bool isReady() const { return isReady_; }
    bool isBuffering() const { return isBuffering_; }
    double timePos() const { return timePos_; }
    double duration() const { return duration_; }
    bool didReachEnd() const { return didReachEnd_; }
    bool noPlayableMedia() const { return noPlayableMedia_; }
    // A failure that ends playback: one of the texts above, or mpv giving up on the file.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    LoadingStage loadingStage() const;
    static const char* stageName(LoadingStage stage);
    // The file being played: its index in the torrent, and its path and length.
    const std::optional<FileInfo>& file() const { return file_; }
    // The offscreen video: frames drawn and when the first one was.
    std::uint64_t frameCount() const;
    std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const;
    // Bytes mpv has read from the torrent's file so far (0 for a local file).
    std::int64_t bytesRead() const;
    // Seeks since `start` that mpv has finished (playback restarted).
    int playbackRestarts() const { return playbackRestarts_; }

    // Absolute seek with mpv's "absolute-percent", asynchronously.
    void seekToFraction(double fraction);
    void setPaused(bool paused);

    // Once: saves the resume position, silences mpv, clears the engine's playback focus, stops
    // the video and then destroys the mpv handle on a background thread. `teardownFinished`
    // finishes when the handle is gone; the engine may then stop.
    void shutdown();
    QFuture<void> teardownFinished() const { return teardown_; }

Q_SIGNALS:
    // Something the progress line shows changed, or playback ended (end of file or failure).
    void stateChanged();
    void finished();
    void playbackRestarted();

private:
    struct PropertyUpdate {
        QString name;
        MPVValue value = MPVValue::fromFlag(false);
    };

    void consumeProperty(const PropertyUpdate& update);
    void consumeEvent(uint32_t eventID);
    void loadTorrent();
    void play(const FileInfo& file);
    void fail(const QString& message);
    void saveResumePosition();

    TorrentEngine& engine_;
    ResumeStore& resumeStore_;
    std::shared_ptr<TorrentItem> torrent_;
    QString localPath_;
    std::shared_ptr<MPVClient> client_;
    std::shared_ptr<FrameCounter> frames_;
    std::shared_ptr<MPVVideoRenderer> renderer_;
    std::shared_ptr<RTStreamProtocol> protocol_;
    std::shared_ptr<std::atomic<std::int64_t>> bytesRead_;
    std::unique_ptr<EventStream<PropertyUpdate>> properties_;
    std::unique_ptr<EventStream<uint32_t>> events_;
    TaskHandle loadTask_;
    QList<std::pair<QString, QString>> extraOptions_;
    double metadataWaitSeconds_ = kMetadataWaitSeconds;

    bool started_ = false;
    bool didShutdown_ = false;
    bool isReady_ = false;
    bool isBuffering_ = true;
    double timePos_ = 0;
    double duration_ = 0;
    bool didReachEnd_ = false;
    bool noPlayableMedia_ = false;
    std::optional<QString> errorMessage_;
    std::optional<FileInfo> file_;
    int playbackRestarts_ = 0;
    QFuture<void> teardown_;
};

}  // namespace rillow
