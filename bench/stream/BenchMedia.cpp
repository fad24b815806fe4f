/*
 * Makes the benchmark's media with ffmpeg: one synthetic H.264 + AAC master clip encoded once,
 * then per-kind copies cut from it by stream copy, without re-encoding. Both steps write to a
 * ".part" name and rename only after ffmpeg succeeds, so a file under a final name was written in
 * full. The master's length and each cut's length come from `secondsFor`, so a cut of N MB is the
 * master's first `secondsFor(N)` seconds.
 */
#include "BenchMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rillow::bench {

namespace {

// Blocks with no timeout (-1) and forwards ffmpeg's stderr to ours. Returns true only on a normal
// exit with code 0; a program that never started also gives false, since `waitForFinished` fails.
bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"), QStringLiteral("error")} +
                      arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The master clip of at least `sizeMB`, made once; written under a temporary name first.
QString master(const QString& mediaDir, int sizeMB) {
    QDir().mkpath(mediaDir);
    QDir dir(mediaDir);
    // Names look like "master-<N>MB.mp4": mid(7, size - 13) drops the 7-character "master-" and
    // the 6-character "MB.mp4", so "master-300MB.mp4" gives "300". ".part.mp4" files do not match
    // the filter. The first listed master that is large enough wins, which need not be the
    // smallest.
    for (const QString& name : dir.entryList({QStringLiteral("master-*MB.mp4")})) {
        const int size = name.mid(7, name.size() - 13).toInt();
        if (size >= sizeMB) return dir.filePath(name);
    }
    // Never under 300 MB, so all smaller requests share one master; a larger request makes a new,
    // larger one.
    const int size = std::max(sizeMB, 300);
    const QString path = dir.filePath(QStringLiteral("master-%1MB.mp4").arg(size));
    const QString part = path + QStringLiteral(".part.mp4");
    // For 300 MB: 300 × 8e6 / 3,928,000 ≈ 611 seconds.
    const QString seconds = QString::number(secondsFor(size));
    std::fprintf(stderr, "making %d MB of H.264 with ffmpeg (once)...\n", size);
    const QString video = QStringLiteral("%1k").arg(kVideoKbps);
    // -maxrate at the target rate keeps the file's size close to seconds × bit rate; -g 50 puts a
    // keyframe every 2 s at 25 fps.
    const bool made = ffmpeg({QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("testsrc2=size=854x480:rate=25"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=48000"),
                              QStringLiteral("-t"),
                              seconds,
                              QStringLiteral("-vf"),
                              QStringLiteral("noise=alls=8:allf=t"),
                              QStringLiteral("-c:v"),
                              QStringLiteral("libx264"),
                              QStringLiteral("-preset"),
                              QStringLiteral("ultrafast"),
                              QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"),
                              QStringLiteral("-g"),
                              QStringLiteral("50"),
                              QStringLiteral("-b:v"),
                              video,
                              QStringLiteral("-maxrate"),
                              video,
                              QStringLiteral("-bufsize"),
                              QStringLiteral("%1k").arg(kVideoKbps * 2),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              QStringLiteral("-b:a"),
                              QStringLiteral("%1k").arg(kAudioKbps),
                              part});
    if (!made || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

}  // namespace

int secondsFor(int sizeMB) {
    // Bits over bits per second: 100 MB gives 8e8 / 3,928,000 ≈ 203.7, rounded to 204 s.
    return static_cast<int>(std::lround(sizeMB * 8e6 / ((kVideoKbps + kAudioKbps) * 1e3)));
}

QString content(const QString& mediaDir, const QString& kind, int sizeMB) {
    // Only "mkv" gets ".mkv"; "mp4-start", "mp4-end" and any other kind get ".mp4". The path reads
    // like "mp4-end-100MB.mp4".
    const QString extension =
        kind == QLatin1String("mkv") ? QStringLiteral("mkv") : QStringLiteral("mp4");
    const QString path =
        QDir(mediaDir).filePath(QStringLiteral("%1-%2MB.%3").arg(kind).arg(sizeMB).arg(extension));
    // A missing file reports size 0, so missing and empty files are both remade.
    if (QFileInfo(path).size() > 0) return path;
    const QString source = master(mediaDir, sizeMB);
    if (source.isEmpty()) return {};
    // The part name keeps the real extension as its last suffix so ffmpeg picks the container from
    // it.
    const QString part = path + QStringLiteral(".part.") + extension;
    QStringList arguments = {QStringLiteral("-i"), source,
                             QStringLiteral("-t"), QString::number(secondsFor(sizeMB)),
                             QStringLiteral("-c"), QStringLiteral("copy")};
    // Only "mp4-start" moves the index to the front; "mp4-end" keeps ffmpeg's default index at the
    // end.
    if (kind == QLatin1String("mp4-start"))
        arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    arguments << part;
    if (!ffmpeg(arguments) || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

}  // namespace rillow::bench
