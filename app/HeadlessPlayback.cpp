/*
 * Implements the windowless `PlayerWindow`. It configures the `PlayerModel`, starts it on the next
 * event-loop turn with a frame-counting sink, and turns model changes into `stateChanged`,
 * `noticeChanged` and a once-only `finished`. `FrameCounter` keeps its numbers in atomics written
 * on the render queue, and the mpv event observer counts playback restarts. Shutdown runs once,
 * guarded by the model's `didShutdown` flag; `close` also waits for the model's teardown future
 * before emitting `closed`. `HeadlessPlayerFactory` makes one player per model and keeps a guarded
 * pointer to the latest.
 */
#include "app/HeadlessPlayback.h"

#include "app/MPVEventObserver.h"
#include "engine/RTStreamProtocol.h"
#include "playback/MPVClient.h"
#include "playback/VideoFrameSink.h"

#include <QFutureWatcher>

#include <atomic>

namespace rillow {

// The display of the headless player: it shows nothing, lets go of every frame at once and
// remembers how many came and when the first did. Called on the render queue; read anywhere.
class FrameCounter : public VideoFrameSink {
public:
    // `fetch_add` returns the previous count, so only the frame that finds 0 stores the
    // steady-clock timestamp.
    void present(const VideoFrame&) override {
        if (count_.fetch_add(1) == 0)
            firstNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    }
    // Nothing is held back, so a flush completes at once.
    void flush(std::function<void()> done) override { done(); }

    std::uint64_t count() const { return count_.load(); }
    std::optional<std::chrono::steady_clock::time_point> first() const {
        const std::int64_t ns = firstNs_.load();
        if (ns < 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
    }

private:
    std::atomic<std::uint64_t> count_{0};
    // -1 marks "no frame yet"; `first()` treats any negative value as absent.
    std::atomic<std::int64_t> firstNs_{-1};
};

HeadlessPlayback::HeadlessPlayback(PlayerModel& model, Options options, QObject* parent)
    : PlayerWindow(parent), model_(&model), frames_(std::make_shared<FrameCounter>()) {
    // These settings must reach the model before `start` runs it.
    model_->setExtraMPVOptions(std::move(options.mpvOptions));
    model_->setMetadataWaitSeconds(options.metadataWaitSeconds);
    const auto changed = [this] { Q_EMIT stateChanged(); };
    // These five changes only refresh the progress line.
    for (const auto signal : {&PlayerModel::isReadyChanged, &PlayerModel::isBufferingChanged,
                              &PlayerModel::timePosChanged, &PlayerModel::durationChanged,
                              &PlayerModel::loadingStageChanged})
        connect(model_, signal, this, changed);
    connect(model_, &PlayerModel::noticeChanged, this, &HeadlessPlayback::noticeChanged);
    // Each of these can end playback, so each one re-checks whether to emit `finished`.
    for (const auto signal : {&PlayerModel::didReachEndChanged, &PlayerModel::errorMessageChanged,
                              &PlayerModel::noPlayableMediaChanged})
        connect(model_, signal, this, [this] { checkFinished(); });
}

HeadlessPlayback::~HeadlessPlayback() {
    shutdown();
}

void HeadlessPlayback::show() {
    QMetaObject::invokeMethod(this, &HeadlessPlayback::start, Qt::QueuedConnection);
}

void HeadlessPlayback::start() {
    // A close that ran before this queued call leaves the model shut down, and then nothing
    // starts.
    if (model_->didShutdown()) return;
    model_->start(frames_);
    // Created after `start` because it needs the running mpv client's handle.
    observer_ = std::make_unique<MPVEventObserver>(model_->client().handle());
    connect(observer_.get(), &MPVEventObserver::playbackRestarted, this,
            &HeadlessPlayback::playbackRestarted);
    // Only a torrent stream has a protocol counter; for a local file `bytesRead_` stays null and
    // `bytesRead()` returns 0.
    if (const auto& protocol = model_->streamProtocol()) bytesRead_ = protocol->deliveredCounter();
    checkFinished();  // a start failure is already in the model
}

void HeadlessPlayback::close() {
    if (closing_) return;
    closing_ = true;
    shutdown();
    // Parented to this object and deleted once it has fired, so `closed` follows only after mpv's
    // teardown completes.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        Q_EMIT closed();
    });
    watcher->setFuture(model_->teardownFinished());
}

void HeadlessPlayback::checkFinished() {
    Q_EMIT stateChanged();
    // `finished_` makes the signal fire at most once, and never after shutdown.
    if (finished_ || model_->didShutdown()) return;
    if (model_->didReachEnd() || errorMessage()) {
        finished_ = true;
        Q_EMIT finished();
    }
}

std::optional<QString> HeadlessPlayback::errorMessage() const {
    // The model's own error wins over the no-playable-media text.
    if (model_->errorMessage()) return model_->errorMessage();
    if (model_->noPlayableMedia()) return noPlayableMediaText;
    return std::nullopt;
}

const char* HeadlessPlayback::stageName(LoadingStage stage) {
    switch (stage) {
        case LoadingStage::connecting: return "connecting";
        case LoadingStage::fetching: return "fetching";
        case LoadingStage::playable: return "playable";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::uint64_t HeadlessPlayback::frameCount() const {
    return frames_->count();
}

std::optional<std::chrono::steady_clock::time_point> HeadlessPlayback::firstFrameTime() const {
    return frames_->first();
}

std::int64_t HeadlessPlayback::bytesRead() const {
    return bytesRead_ ? bytesRead_->load() : 0;
}

int HeadlessPlayback::playbackRestarts() const {
    return observer_ ? observer_->playbackRestarts() : 0;
}

void HeadlessPlayback::seekToFraction(double fraction) {
    // A duration of 0 or less means unknown. With 120 s, a fraction of 0.5 seeks to 60 s.
    if (model_->didShutdown() || model_->duration() <= 0) return;
    model_->seekToSeconds(fraction * model_->duration());
}

void HeadlessPlayback::setPaused(bool paused) {
    if (!model_->didShutdown()) model_->setPlaying(!paused);
}

void HeadlessPlayback::shutdown() {
    if (model_->didShutdown()) return;
    // mpv's core waits for every client to go before it quits.
    if (observer_) observer_->close();
    model_->shutdown();
}

std::unique_ptr<PlayerWindow> HeadlessPlayerFactory::create(PlayerModel& model) {
    auto player = std::make_unique<HeadlessPlayback>(model, options_);
    // `last_` is a `QPointer`, so it becomes null once this player is destroyed.
    last_ = player.get();
    return player;
}

}  // namespace rillow
