#pragma once
// The headless player: `rillow --headless <magnet | .torrent file | media file or folder>`.
//
// It builds what the application builds for playing one item (settings and state stores, the
// torrent engine), adds the item, plays it through a player model with offscreen video and audio to
// the null device (unless a device is asked for), and prints one progress line per second:
//
//   3s stage=playable down=1.52MB/s peers=1 time=0:04/0:40 buffering=no
//
// and once "first frame after 2.41 s" (counted from the moment the item was added). It ends at
// the end of the file, on a failure (the application's message, on the error output) or when
// `stop` is called (SIGINT or SIGTERM), shutting down in order: mpv silenced and destroyed, the
// stores written, the engine stopped (which saves resume data).
//
// Threads: main thread only; `finished` is emitted once, after the shutdown.
// Ownership: the caller owns the runner; the runner owns the stores, the engine and playback.

#include "app/HeadlessPlayback.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace rillow {

class DownloadFolderStore;
class FavoritesStore;
class HistoryStore;
class LocalMediaItem;
class ResumeStore;
class SeedSettingsStore;
class SubtitleSettingsStore;
class SubtitleStore;
class TorrentEngine;
class TorrentItem;
class TrackPreferenceStore;
class TransferSettingsStore;

// The messages the application shows for input it cannot open.
namespace entryMessages {
inline const QString notMagnet =
    QStringLiteral("That doesn't look like a magnet link. Copy a magnet link and try again.");
inline const QString magnetRefused =
    QStringLiteral("Couldn't open the magnet link. Check the link and try again.");
inline const QString torrentUnreadable =
    QStringLiteral("Couldn't read that torrent file. Check the file and try again.");
inline const QString torrentRefused =
    QStringLiteral("Couldn't open that torrent file. It may be damaged.");
inline const QString nothingUsable = QStringLiteral(
    "Rillow can't open that. Drop a magnet link, a .torrent file, or a video or audio file.");
inline const QString fileMissing =
    QStringLiteral("Couldn't open that file. It may have moved or been deleted.");
}  // namespace entryMessages

// What the command line names, once sorted.
struct HeadlessInput {
    struct Magnet {
        QString text;
    };
    struct TorrentData {
        QByteArray bytes;
    };
    struct LocalFile {
        std::shared_ptr<LocalMediaItem> item;
        QString path;  // its first file
    };
    struct Failure {
        QString message;
    };
    std::variant<Failure, Magnet, TorrentData, LocalFile> value;

    // Trims `text`; a magnet link, an existing .torrent file (read here), or an existing media
    // file or folder (its first playable file); otherwise the application's message.
    static HeadlessInput classify(const QString& text);
};

struct HeadlessOptions {
    QString input;
    // mpv's audio device; empty: audio goes to the null device.
    QString audioDevice;
    double metadataWaitSeconds = HeadlessPlayback::kMetadataWaitSeconds;
    // Remove the torrent (and its downloaded data) from the library at the end (the demo).
    bool removeTorrentAtEnd = false;
};

class HeadlessRunner : public QObject {
    Q_OBJECT

public:
    using Printer = std::function<void(const QString& line)>;

    explicit HeadlessRunner(HeadlessOptions options, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    // Where progress lines and failures go (default: standard output and standard error).
    void setPrinters(Printer progress, Printer failure);

    // Classifies the input, builds the stores and the engine, adds the item and starts
    // playback. False (after printing the message, and with `exitCode` set) when the input
    // cannot be opened; `finished` is then not emitted.
    bool start();

    // Orderly shutdown (SIGINT, SIGTERM); `finished` follows. Idempotent.
    void stop(const QString& reason);

    int exitCode() const { return exitCode_; }
    HeadlessPlayback* playback() const { return playback_.get(); }
    TorrentEngine* engine() const { return engine_.get(); }
    const std::shared_ptr<TorrentItem>& torrent() const { return torrent_; }
    // Since the item was added; nothing before the first frame.
    std::optional<double> secondsToFirstFrame() const;
    // The progress line as of now.
    QString progressLine() const;

Q_SIGNALS:
    void finished(int exitCode);
    void progressPrinted(const QString& line);

private:
    void tick();
    void checkFirstFrame();
    void onPlaybackFinished();
    void finishShutdown();

    HeadlessOptions options_;
    Printer printProgress_;
    Printer printFailure_;
    std::unique_ptr<SeedSettingsStore> seedSettings_;
    std::unique_ptr<TransferSettingsStore> transferSettings_;
    std::unique_ptr<DownloadFolderStore> downloadFolder_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<ResumeStore> resumeStore_;
    std::unique_ptr<TrackPreferenceStore> trackPreferences_;
    std::unique_ptr<FavoritesStore> favorites_;
    std::unique_ptr<SubtitleSettingsStore> subtitleSettings_;
    std::unique_ptr<SubtitleStore> subtitleStore_;
    std::unique_ptr<TorrentEngine> engine_;
    std::shared_ptr<TorrentItem> torrent_;
    std::unique_ptr<HeadlessPlayback> playback_;
    QTimer ticker_;
    std::chrono::steady_clock::time_point addedAt_;
    bool firstFramePrinted_ = false;
    bool stopping_ = false;
    int exitCode_ = 0;
};

// Formats a byte rate as "1.52MB/s", "380kB/s" or "0B/s" (decimal units).
QString formatRate(qint64 bytesPerSecond);
// Formats seconds as "m:ss" or "h:mm:ss".
QString formatClock(double seconds);

}  // namespace rillow
