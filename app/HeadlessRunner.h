#pragma once
// The headless player: `rillow --headless <magnet | .torrent file | media file or folder>`.
//
// It builds the application model (settings and state stores, the torrent engine), opens the
// item through the model's routes as a drop would (with headless players in place of windows),
// plays it through a player model with offscreen video and audio to the null device (unless a
// device is asked for), and prints one progress line per second:
//
//   3s stage=playable down=1.52MB/s peers=1 time=0:04/0:40 buffering=no ready_in=-
//
// where `ready_in` says, while a download buffers, in how many seconds it can play to its end
// without waiting again ("0s": now; "inf": nothing arrives; "-": no estimate).
//
// and once "first frame after 2.41 s" (counted from the moment the item was added). It ends at
// the end of the file, on a failure (the application's message, on the error output) or when
// `stop` is called (SIGINT or SIGTERM), shutting down in order: mpv silenced and destroyed, the
// stores written, the engine stopped (which saves resume data).
//
// Threads: main thread only; `finished` is emitted once, after the shutdown.
// Ownership: the caller owns the runner; the runner owns the application model, which owns the
// stores, the engine and the player.

#include "app/EntryMessages.h"
#include "app/HeadlessPlayback.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace rillow {

class AppModel;
class TorrentEngine;
class TorrentItem;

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

    // Classifies the input, builds the application model, opens the item and starts playback.
    // False (after printing the message, and with `exitCode` set) when the input cannot be
    // opened; `finished` is then not emitted.
    bool start();

    // Orderly shutdown; `finished` follows. Idempotent.
    void stop(const QString& reason);
    // `stop` on a termination signal: when nothing has played by then the run failed, and the
    // exit code says so the shell's way (128 + the signal's number).
    void interrupt(int signalNumber);

    int exitCode() const { return exitCode_; }
    HeadlessPlayback* playback() const { return playback_; }
    TorrentEngine* engine() const;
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
    HeadlessWindowService windows_;
    HeadlessPlayerFactory players_;
    std::unique_ptr<AppModel> app_;
    std::shared_ptr<TorrentItem> torrent_;
    QPointer<HeadlessPlayback> playback_;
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
