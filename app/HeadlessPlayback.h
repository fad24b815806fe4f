#pragma once
// The player "window" of the headless player: no window at all, only a player model (mpv, the
// "rillow" stream protocol, the engine's playback focus, resume positions and track choices)
// whose video renderer draws offscreen into a sink that only counts frames, plus what the
// progress lines and the benchmark read: the first frame's time, the bytes mpv has read and the
// playback restarts. The application model opens it through `HeadlessPlayerFactory` as it would
// open a desktop window, and `HeadlessWindowService` stands for a desktop without windows.
//
// Threads: main thread only, like the model. The frame sink is called on the renderer's queue
// and only stores atomics; the event observer drains on the main thread without waiting.
//
// Ownership: the application model owns the player model and this object (the model outlives
// it); this object owns the observer. The model's teardown finishes on a background task.

#include "app/PlayerWindow.h"
#include "engine/TorrentItem.h"
#include "platform/WindowService.h"
#include "playback/PlayerModel.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace rillow {

class FrameCounter;
class MPVEventObserver;

class HeadlessPlayback : public PlayerWindow {
    Q_OBJECT

public:
    using LoadingStage = PlayerModel::LoadingStage;

    static inline const QString noPlayableMediaText = QStringLiteral(
        "No playable media found. This torrent doesn't contain any audio or video files.");
    static constexpr double kMetadataWaitSeconds = PlayerModel::kMetadataWaitSeconds;

    // How the model is configured before it starts.
    struct Options {
        // mpv options after the fixed set.
        QList<std::pair<QString, QString>> mpvOptions;
        double metadataWaitSeconds = kMetadataWaitSeconds;
    };

    HeadlessPlayback(PlayerModel& model, Options options, QObject* parent = nullptr);
    ~HeadlessPlayback() override;

    // --- PlayerWindow ---
    QObject* window() const override { return nullptr; }
    QList<QObject*> windows() const override { return {}; }
    bool isPiPActive() const override { return false; }
    void endPiP() override {}
    // Starts the model on the next turn of the event loop (as a window's surface would once
    // shown), so that the owner can connect to this object first.
    void show() override;
    void bringToFront() override {}
    // The model's orderly shutdown; `closed` follows once mpv is gone.
    void close() override;
    // Failures are printed by the runner.
    void setBanner(MessageBanner*) override {}

    PlayerModel& model() const { return *model_; }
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
    void start();
    void checkFinished();

    PlayerModel* model_;
    std::shared_ptr<FrameCounter> frames_;
    std::unique_ptr<MPVEventObserver> observer_;
    std::shared_ptr<std::atomic<std::int64_t>> bytesRead_;
    bool finished_ = false;
    bool closing_ = false;
};

// Makes the headless players, configured alike; remembers the last one made.
class HeadlessPlayerFactory : public PlayerWindowFactory {
public:
    explicit HeadlessPlayerFactory(HeadlessPlayback::Options options = {})
        : options_(std::move(options)) {}

    HeadlessPlayback::Options& options() { return options_; }
    std::unique_ptr<PlayerWindow> create(PlayerModel& model) override;
    HeadlessPlayback* last() const { return last_; }

private:
    HeadlessPlayback::Options options_;
    QPointer<HeadlessPlayback> last_;
};

// A desktop without windows: nothing is visible, nothing is reported.
class HeadlessWindowService : public WindowService {
    Q_OBJECT

public:
    using WindowService::WindowService;
    bool isVisible(QObject*) const override { return false; }
    void orderOut(QObject*) override {}
    void close(QObject*) override {}
    void makeKeyAndOrderFront(QObject*) override {}
    bool isMiniaturized(QObject*) const override { return false; }
    void deminiaturize(QObject*) override {}
    QRect frame(QObject*) const override { return {}; }
    void setContentSize(QObject*, QSize) override {}
    void setFrameTopLeftPoint(QObject*, QPoint) override {}
    void setTitle(QObject*, const QString&) override {}
    QList<QObject*> windows() const override { return {}; }
    void activateApplication() override {}
    void watch(QObject*) override {}
};

}  // namespace rillow
