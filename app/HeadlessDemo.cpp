/*
 * Makes a synthetic clip with an external ffmpeg process, caches it in the state folder and seeds
 * it from a `LoopbackSeeder`, returning that seeder's magnet link. `prepare` does the work and
 * `prepareForCommandLine` wraps it with console messages. The clip is regenerated only when the
 * cached file is missing or empty. The seeder belongs to the `HeadlessDemo` object, so the magnet
 * can be served only while that object lives.
 */
#include "app/HeadlessDemo.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace rillow {

QString HeadlessDemo::clipPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("demo-clip.mp4"));
}

// Two lavfi inputs, a test pattern and a 440 Hz tone, each `kClipSeconds` long, are encoded as
// H.264 and AAC. With 1000 kbps the video gets `-b:v 1000k -maxrate 1000k -bufsize 2000k`. `-g 50`
// at 25 fps puts a keyframe every 2 s. `+faststart` moves the index to the front, so playback can
// begin before the tail of the file arrives.
QStringList HeadlessDemo::ffmpegArguments(const QString& path) {
    const QString seconds = QString::number(kClipSeconds);
    const QString rate = QStringLiteral("%1k").arg(kVideoKbps);
    return {QStringLiteral("-y"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=640x360:rate=25:duration=%1").arg(seconds),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),
            QStringLiteral("-g"),
            QStringLiteral("50"),
            QStringLiteral("-b:v"),
            rate,
            QStringLiteral("-maxrate"),
            rate,
            QStringLiteral("-bufsize"),
            QStringLiteral("%1k").arg(kVideoKbps * 2),
            QStringLiteral("-c:a"),
            QStringLiteral("aac"),
            QStringLiteral("-b:a"),
            QStringLiteral("96k"),
            QStringLiteral("-movflags"),
            QStringLiteral("+faststart"),
            path};
}

std::optional<QString> HeadlessDemo::prepare(const QString& stateFolder, int seedRate) {
    QDir().mkpath(stateFolder);
    const QString clip = clipPath(stateFolder);
    // A missing file reports size 0, so both a missing and an empty clip lead to a new one.
    if (QFileInfo(clip).size() <= 0) {
        // A temporary name renamed into place: an interrupted run never leaves half a clip.
        const QString temporary =
            clip + QStringLiteral(".part-%1.mp4").arg(QCoreApplication::applicationPid());
        QProcess ffmpeg;
        // ffmpeg's error output goes straight to this process's error output; `-loglevel error`
        // keeps it to real errors.
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"), ffmpegArguments(temporary));
        // Waits at most 180 s. A timeout, a crash or a nonzero exit code all count as failure.
        const bool made = ffmpeg.waitForFinished(180'000) &&
                          ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
        if (!made || !QFile::rename(temporary, clip)) {
            QFile::remove(temporary);
            // `FailedToStart` tells a missing ffmpeg binary apart from an ffmpeg that ran and
            // failed.
            error_ = ffmpeg.error() == QProcess::FailedToStart
                         ? QStringLiteral("ffmpeg is not installed")
                         : QStringLiteral("ffmpeg could not make the demo clip");
            return std::nullopt;
        }
    }
    SeederOptions options;
    options.files = {{"Rillow demo.mp4", 0, clip.toStdString()}};
    // 64 KiB pieces split a 30 s clip at roughly 1.1 Mbit/s (about 4 MB) into about sixty pieces.
    options.pieceSize = 64 * 1024;
    options.kind = TorrentKind::v1Only;
    options.uploadRateLimit = seedRate;
    seeder_ = std::make_unique<LoopbackSeeder>(options);
    if (!seeder_->ok()) {
        error_ = QStringLiteral("the loopback seeder could not start");
        // After a failure `seeder()` returns null rather than a seeder that never started.
        seeder_.reset();
        return std::nullopt;
    }
    return QString::fromStdString(seeder_->magnet());
}

std::optional<QString> HeadlessDemo::prepareForCommandLine(const QString& stateFolder) {
    // Integer division prints 262144 / 1000 as "262 kB/s".
    std::printf("Rillow demo: seeding a %d s clip from 127.0.0.1 at %d kB/s\n", kClipSeconds,
                kSeedRateBytesPerSecond / 1000);
    std::fflush(stdout);
    auto magnet = prepare(stateFolder);
    if (!magnet) std::fprintf(stderr, "Rillow demo: %s\n", qPrintable(error_));
    return magnet;
}

}  // namespace rillow
