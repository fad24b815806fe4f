#include "app/HeadlessRunner.h"

#include "app/InputClassification.h"
#include "engine/EngineSettings.h"
#include "engine/FileInfo.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/AtomicFile.h"
#include "platform/DisplayText.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QUrl>
#include <cmath>
#include <cstdio>

namespace rillow {

namespace {

// Names in a line (a magnet's "dn", a torrent's or a file's) come from outside: no escape
// sequence or line break of theirs reaches the terminal.
void printLine(std::FILE* stream, const QString& line) {
    std::fputs(displayText(line).toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Text that names a file rather than pasted words: a path, or a name with a known extension.
bool looksLikePath(const QString& text) {
    const QString extension = lowerCaseExtension(text);
    return text.contains(QLatin1Char('/')) || extension == QLatin1String("torrent") ||
           isPlayableExtension(extension);
}

}  // namespace

QString formatRate(qint64 bytesPerSecond) {
    const double rate = static_cast<double>(std::max<qint64>(bytesPerSecond, 0));
    if (rate >= 1e6) return QStringLiteral("%1MB/s").arg(rate / 1e6, 0, 'f', 2);
    if (rate >= 1e3) return QStringLiteral("%1kB/s").arg(std::round(rate / 1e3), 0, 'f', 0);
    return QStringLiteral("%1B/s").arg(rate, 0, 'f', 0);
}

QString formatClock(double seconds) {
    const qint64 whole = std::isfinite(seconds) ? static_cast<qint64>(std::max(seconds, 0.0)) : 0;
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole / 60) % 60;
    const qint64 secs = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

HeadlessInput HeadlessInput::classify(const QString& raw) {
    const QString text = raw.trimmed();
    if (isMagnetText(text)) return {Magnet{text}};
    if (text.isEmpty() || text.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive))
        return {Failure{entryMessages::notMagnet}};
    const QUrl asURL(text);
    const QString path = asURL.isLocalFile() ? asURL.toLocalFile() : text;
    const QFileInfo info(path);
    if (!info.exists())
        return {
            Failure{looksLikePath(path) ? entryMessages::fileMissing : entryMessages::notMagnet}};
    if (info.isFile() && lowerCaseExtension(path) == QLatin1String("torrent")) {
        TorrentFileRead read = readTorrentFile(info.absoluteFilePath());
        switch (read.failure) {
            case TorrentFileRead::Failure::none: return {TorrentData{std::move(read.bytes)}};
            case TorrentFileRead::Failure::unreadable:
                return {Failure{entryMessages::torrentUnreadable}};
            case TorrentFileRead::Failure::tooLarge:  // no torrent libtorrent would load
                return {Failure{entryMessages::torrentRefused}};
        }
    }
    const auto item = LocalMediaItem::make({QUrl::fromLocalFile(info.absoluteFilePath())});
    if (!item || item->files().isEmpty()) return {Failure{entryMessages::nothingUsable}};
    const auto location = item->location(item->files().first().fileIndex);
    if (!location) return {Failure{entryMessages::nothingUsable}};
    return {LocalFile{item, location->toLocalFile()}};
}

HeadlessRunner::HeadlessRunner(HeadlessOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printProgress_([](const QString& line) { printLine(stdout, line); }),
      printFailure_([](const QString& line) { printLine(stderr, line); }) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

HeadlessRunner::~HeadlessRunner() {
    ticker_.stop();
    if (playback_) playback_->shutdown();
    if (playback_) playback_->teardownFinished().waitForFinished();
    playback_.reset();
    if (engine_) engine_->shutdown();
}

void HeadlessRunner::setPrinters(Printer progress, Printer failure) {
    printProgress_ = std::move(progress);
    printFailure_ = std::move(failure);
}

bool HeadlessRunner::start() {
    HeadlessInput input = HeadlessInput::classify(options_.input);
    if (const auto* failure = std::get_if<HeadlessInput::Failure>(&input.value)) {
        printFailure_(failure->message);
        exitCode_ = 1;
        return false;
    }

    seedSettings_ = std::make_unique<SeedSettingsStore>();
    transferSettings_ = std::make_unique<TransferSettingsStore>();
    downloadFolder_ = std::make_unique<DownloadFolderStore>();
    downloadFolder_->load();
    history_ = std::make_unique<HistoryStore>();
    resumeStore_ = std::make_unique<ResumeStore>();
    trackPreferences_ = std::make_unique<TrackPreferenceStore>(normalizedLanguage);
    favorites_ = std::make_unique<FavoritesStore>();
    subtitleSettings_ = std::make_unique<SubtitleSettingsStore>();
    subtitleStore_ = std::make_unique<SubtitleStore>();
    // Writes cut short by a crash or a kill leave temporaries behind; nothing writes yet.
    removeStrayTemporaries(TorrentEngine::stateFolder());
    removeStrayTemporaries(subtitleStore_->root(), 1);  // and each title's folder
    engine_ = std::make_unique<TorrentEngine>(downloadFolder_->folderInUse(), *seedSettings_,
                                              *transferSettings_, *history_);

    addedAt_ = std::chrono::steady_clock::now();
    QString localPath;
    PlayerModel::Source source;
    if (const auto* magnet = std::get_if<HeadlessInput::Magnet>(&input.value)) {
        torrent_ = engine_->addMagnet(magnetWithoutFileSelection(magnet->text));
        if (!torrent_) {
            printFailure_(entryMessages::magnetRefused);
            exitCode_ = 1;
            return false;
        }
        // A link that names its file (an addon's stream of one episode in a season pack) opens
        // that file: the player starts a multi-file torrent at its last played file, and the
        // stored choice also holds when the torrent is opened again after a restart.
        if (const auto file = magnetSelectedFile(magnet->text))
            resumeStore_->setLastPlayed(torrent_->infoHash(), *file);
    } else if (const auto* data = std::get_if<HeadlessInput::TorrentData>(&input.value)) {
        torrent_ = engine_->addTorrentData(data->bytes);
        if (!torrent_) {
            printFailure_(entryMessages::torrentRefused);
            exitCode_ = 1;
            return false;
        }
    } else {
        const auto& local = std::get<HeadlessInput::LocalFile>(input.value);
        localPath = local.path;
        source = local.item;
    }
    if (torrent_) {
        engine_->promote(torrent_);
        source = torrent_;  // the player claims the engine's focus for it as it starts
    }

    playback_ = std::make_unique<HeadlessPlayback>(
        *engine_,
        HeadlessPlayback::Stores{*resumeStore_, *trackPreferences_, *favorites_, *subtitleStore_,
                                 *subtitleSettings_},
        source);
    QList<std::pair<QString, QString>> mpvOptions;
    if (options_.audioDevice.isEmpty())
        mpvOptions.append({QStringLiteral("ao"), QStringLiteral("null")});
    else
        mpvOptions.append({QStringLiteral("audio-device"), options_.audioDevice});
    playback_->setExtraMPVOptions(mpvOptions);
    playback_->setMetadataWaitSeconds(options_.metadataWaitSeconds);
    connect(playback_.get(), &HeadlessPlayback::stateChanged, this, [this] { checkFirstFrame(); });
    connect(
        playback_.get(), &HeadlessPlayback::finished, this, [this] { onPlaybackFinished(); },
        Qt::QueuedConnection);

    printProgress_(
        torrent_ ? QStringLiteral("Rillow: playing %1 (%2)")
                       .arg(torrent_->name().isEmpty() ? torrent_->infoHash() : torrent_->name(),
                            torrent_->infoHash())
                 : QStringLiteral("Rillow: playing %1").arg(localPath));
    playback_->start();
    ticker_.start();
    return true;
}

std::optional<double> HeadlessRunner::secondsToFirstFrame() const {
    if (!playback_) return std::nullopt;
    const auto first = playback_->firstFrameTime();
    if (!first) return std::nullopt;
    return std::chrono::duration<double>(*first - addedAt_).count();
}

QString HeadlessRunner::progressLine() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - addedAt_).count();
    const QString rate = torrent_ ? formatRate(torrent_->downloadRate()) : QStringLiteral("-");
    const QString peers = torrent_ ? QString::number(torrent_->numPeers()) : QStringLiteral("-");
    return QStringLiteral("%1s stage=%2 down=%3 peers=%4 time=%5/%6 buffering=%7")
        .arg(static_cast<qint64>(std::lround(elapsed)))
        .arg(QLatin1String(HeadlessPlayback::stageName(playback_->loadingStage())), rate, peers,
             formatClock(playback_->timePos()), formatClock(playback_->duration()),
             playback_->isBuffering() ? QStringLiteral("yes") : QStringLiteral("no"));
}

void HeadlessRunner::tick() {
    if (stopping_ || !playback_) return;
    checkFirstFrame();
    const QString line = progressLine();
    printProgress_(line);
    Q_EMIT progressPrinted(line);
}

void HeadlessRunner::checkFirstFrame() {
    if (firstFramePrinted_) return;
    const auto seconds = secondsToFirstFrame();
    if (!seconds) return;
    firstFramePrinted_ = true;
    printProgress_(QStringLiteral("first frame after %1 s").arg(*seconds, 0, 'f', 2));
}

void HeadlessRunner::onPlaybackFinished() {
    if (stopping_) return;
    if (const auto& error = playback_->errorMessage()) {
        printFailure_(*error);
        exitCode_ = 1;
        stop(QStringLiteral("failed"));
        return;
    }
    tick();
    stop(QStringLiteral("end of file"));
}

void HeadlessRunner::stop(const QString& reason) {
    if (stopping_) return;
    stopping_ = true;
    ticker_.stop();
    printProgress_(QStringLiteral("Rillow: stopping (%1)").arg(reason));
    if (!playback_) {
        finishShutdown();
        return;
    }
    playback_->shutdown();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finishShutdown();
    });
    watcher->setFuture(playback_->teardownFinished());
}

void HeadlessRunner::finishShutdown() {
    playback_.reset();
    if (resumeStore_) resumeStore_->flushNow();
    if (trackPreferences_) trackPreferences_->flushNow();
    if (history_) history_->flushNow();
    if (favorites_) favorites_->flushNow();
    if (engine_) {
        if (options_.removeTorrentAtEnd && torrent_) engine_->remove(torrent_);
        engine_->shutdown();  // saves resume data of every changed torrent
    }
    printProgress_(QStringLiteral("Rillow: stopped"));
    Q_EMIT finished(exitCode_);
}

}  // namespace rillow
