#include "app/HeadlessPlayback.h"

#include "engine/RTStreamProtocol.h"
#include "engine/TorrentEngine.h"
#include "playback/MPVClient.h"
#include "playback/MPVVideoRenderer.h"
#include "playback/ResumeStore.h"
#include "playback/VideoFrameSink.h"

#include <mpv/client.h>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <thread>

namespace rillow {

namespace {

constexpr double kResumeMinimumSeconds = 5;
constexpr double kResumeTailSeconds = 15;

}  // namespace

// The display of the headless player: it shows nothing, lets go of every frame at once and
// remembers how many came and when the first did. Called on the render queue; read anywhere.
class FrameCounter : public VideoFrameSink {
public:
    void present(const VideoFrame&) override {
        if (count_.fetch_add(1) == 0)
            firstNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
    }
    void flush(std::function<void()> done) override { done(); }

    std::uint64_t count() const { return count_.load(); }
    std::optional<std::chrono::steady_clock::time_point> first() const {
        const std::int64_t ns = firstNs_.load();
        if (ns < 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
    }

private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::int64_t> firstNs_{-1};
};

HeadlessPlayback::HeadlessPlayback(TorrentEngine& engine, ResumeStore& resumeStore,
                                   std::shared_ptr<TorrentItem> torrent, QString localPath,
                                   QObject* parent)
    : QObject(parent),
      engine_(engine),
      resumeStore_(resumeStore),
      torrent_(std::move(torrent)),
      localPath_(std::move(localPath)),
      client_(std::make_shared<MPVClient>()),
      frames_(std::make_shared<FrameCounter>()) {
    teardown_ = QtFuture::makeReadyFuture();
}

HeadlessPlayback::~HeadlessPlayback() {
    shutdown();
}

void HeadlessPlayback::setExtraMPVOptions(QList<std::pair<QString, QString>> options) {
    extraOptions_ = std::move(options);
}

void HeadlessPlayback::start() {
    if (started_ || didShutdown_) return;
    started_ = true;
    QPointer<HeadlessPlayback> self(this);
    properties_ = std::make_unique<EventStream<PropertyUpdate>>([self](PropertyUpdate update) {
        if (self) self->consumeProperty(update);
    });
    events_ = std::make_unique<EventStream<uint32_t>>([self](uint32_t id) {
        if (self) self->consumeEvent(id);
    });
    client_->setOnProperty(
        [sink = properties_->sink()](const QString& name, const MPVValue& value) {
            sink.push(PropertyUpdate{name, value});
        });
    client_->setOnEvent([sink = events_->sink()](uint32_t id) { sink.push(id); });
    client_->start(extraOptions_);
    if (!client_->handle()) {
        fail(startErrorText);
        return;
    }
    // The renderer sets up OpenGL on its own queue; mpv reaches it there before any frame.
    renderer_ = std::make_shared<MPVVideoRenderer>(frames_);
    renderer_->attach(client_);

    protocol_ = std::make_shared<RTStreamProtocol>(engine_.session());
    protocol_->setMetadataTimeout(metadataWaitSeconds_);
    bytesRead_ = protocol_->deliveredCounter();
    if (!protocol_->registerProtocolOnMPVHandle(client_->handle())) {
        fail(startErrorText);
        return;
    }
    client_->setStreamProtocol(protocol_);

    // Focus the torrent before its metadata arrives: the engine pauses an unfocused torrent
    // once it has metadata, which drops its peers, and libtorrent then waits a minute before it
    // reconnects to them. `play` corrects the file index.
    if (torrent_) engine_.setPlaybackFocus(torrent_->infoHash(), 0);
    loadTask_ = startTask(this, [self](CancelToken token) -> QCoro::Task<> {
        if (!self) co_return;
        // mpv gives up on video for good when a file loads before the render context exists.
        for (int waited = 0; waited < kRendererWaitMs && !self->client_->hasRenderContext();
             waited += 10) {
            if (!co_await sleepFor(std::chrono::milliseconds(10), token) || !self) co_return;
        }
        if (!self->torrent_) {
            self->play(FileInfo{0, self->localPath_, 0});
            co_return;
        }
        const auto item = self->torrent_;
        const bool known = co_await item->waitForMetadata(self->metadataWaitSeconds_, token);
        if (!self || token.isCancelled()) co_return;
        if (!known) {
            self->engine_.setPlaybackFocus(std::nullopt, 0);
            self->fail(magnetErrorText);
            co_return;
        }
        self->loadTorrent();
    });
}

void HeadlessPlayback::loadTorrent() {
    Q_EMIT stateChanged();
    std::optional<FileInfo> chosen;
    if (torrent_->isPlaylist()) {
        const QList<FileInfo> files = torrent_->playableFiles();
        const auto last = resumeStore_.lastPlayedFile(torrent_->infoHash());
        for (const FileInfo& file : files)
            if (last && file.fileIndex == *last) chosen = file;
        if (!chosen && !files.isEmpty()) chosen = files.first();
    } else {
        chosen = torrent_->largestPlayableFile();
    }
    if (!chosen) {
        noPlayableMedia_ = true;
        isBuffering_ = false;
        engine_.setPlaybackFocus(std::nullopt, 0);
        fail(noPlayableMediaText);
        return;
    }
    play(*chosen);
}

void HeadlessPlayback::play(const FileInfo& file) {
    file_ = file;
    QString target = file.path;
    if (torrent_) {
        engine_.setPlaybackFocus(torrent_->infoHash(), file.fileIndex);
        target = QString::fromStdString(
            RTStreamProtocol::uriFor(torrent_->infoHash().toStdString(), file.fileIndex));
    }
    client_->setFlagPropertyAsync(QStringLiteral("pause"), false);
    client_->commandAsync({QStringLiteral("loadfile"), target, QStringLiteral("replace")});
    Q_EMIT stateChanged();
}

HeadlessPlayback::LoadingStage HeadlessPlayback::loadingStage() const {
    if (isReady_ || !torrent_) return LoadingStage::playable;
    return torrent_->hasMetadata() ? LoadingStage::fetching : LoadingStage::connecting;
}

const char* HeadlessPlayback::stageName(LoadingStage stage) {
    switch (stage) {
        case LoadingStage::connecting: return "connecting";
        case LoadingStage::fetching: return "fetching";
        case LoadingStage::playable: return "playable";
    }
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

void HeadlessPlayback::seekToFraction(double fraction) {
    if (!didShutdown_) client_->seekToFractionAsync(fraction);
}

void HeadlessPlayback::setPaused(bool paused) {
    if (!didShutdown_) client_->setFlagPropertyAsync(QStringLiteral("pause"), paused);
}

void HeadlessPlayback::consumeProperty(const PropertyUpdate& update) {
    const QString& name = update.name;
    if (name == QLatin1String("duration")) {
        if (const auto d = update.value.toDouble(); d && *d > 0) duration_ = *d;
    } else if (name == QLatin1String("time-pos")) {
        if (const auto t = update.value.toDouble()) {
            timePos_ = *t;
            if (timePos_ > 1) saveResumePosition();
        }
    } else if (name == QLatin1String("paused-for-cache")) {
        if (const auto b = update.value.toFlag()) isBuffering_ = *b;
    } else if (name == QLatin1String("eof-reached")) {
        const auto b = update.value.toFlag();
        if (!b) return;
        didReachEnd_ = *b;
        if (didReachEnd_) {
            saveResumePosition();
            Q_EMIT stateChanged();
            Q_EMIT finished();
            return;
        }
    } else {
        return;
    }
    Q_EMIT stateChanged();
}

void HeadlessPlayback::consumeEvent(uint32_t eventID) {
    switch (eventID) {
        case MPV_EVENT_PLAYBACK_RESTART:
            isReady_ = true;
            ++playbackRestarts_;
            Q_EMIT stateChanged();
            Q_EMIT playbackRestarted();
            break;
        case MPV_EVENT_FILE_LOADED:
            isReady_ = true;
            isBuffering_ = false;
            Q_EMIT stateChanged();
            break;
        case MPV_EVENT_END_FILE:
            // With keep-open, a file that plays to its end stays loaded: an end here before the
            // file loaded means mpv could not open or decode it.
            if (!isReady_ && !didShutdown_ && file_)
                fail(QStringLiteral("Couldn't play %1.").arg(file_->path));
            break;
        default: break;
    }
}

void HeadlessPlayback::fail(const QString& message) {
    if (errorMessage_) return;
    errorMessage_ = message;
    isBuffering_ = false;
    Q_EMIT stateChanged();
    Q_EMIT finished();
}

void HeadlessPlayback::saveResumePosition() {
    if (!file_ || duration_ <= 0) return;
    const QString key =
        torrent_ ? perFileKey(torrent_->infoHash(), file_->fileIndex) : perFileKey(localPath_, 0);
    auto& positions = resumeStore_.positions();
    if (timePos_ >= duration_ - kResumeTailSeconds) {
        if (positions.remove(key) > 0) resumeStore_.scheduleFlush();
    } else if (timePos_ > kResumeMinimumSeconds && positions.value(key, -1) != timePos_) {
        positions.insert(key, timePos_);
        resumeStore_.scheduleFlush();
    }
}

void HeadlessPlayback::shutdown() {
    if (didShutdown_) return;
    didShutdown_ = true;
    loadTask_.cancel();
    saveResumePosition();
    if (started_) {
        client_->setFlagPropertyAsync(QStringLiteral("pause"), true);
        client_->setDoublePropertyAsync(QStringLiteral("volume"), 0);
    }
    if (torrent_ && engine_.playbackFocus() &&
        engine_.playbackFocus()->infoHash == torrent_->infoHash().toLower())
        engine_.setPlaybackFocus(std::nullopt, 0);
    protocol_.reset();  // the client keeps it until its handle is gone
    // Stopping the renderer frees the render context; mpv's handle is destroyed a little later,
    // off the main thread, since that waits for mpv to quit.
    teardown_ = QtConcurrent::run([client = client_, renderer = std::move(renderer_)] {
        if (renderer) renderer->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTeardownDelayMs));
        client->shutdown();
    });
}

}  // namespace rillow
