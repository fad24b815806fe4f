#pragma once
// The demo of `rillow --headless --demo`: a short clip made with ffmpeg (once; cached in the
// state folder), seeded at a limited rate by a loopback seeder inside the process, so that its
// magnet link streams with no configuration and no network beyond 127.0.0.1.
//
// Threads: main thread. `prepare` blocks while ffmpeg runs (a few seconds, the first time
// only) and while the seeder starts listening.
// Ownership: the caller owns the demo; the seeder lives as long as the demo.

#include "engine/LoopbackSeeder.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace rillow {

class HeadlessDemo {
public:
    static constexpr int kClipSeconds = 30;
    static constexpr int kVideoKbps = 1000;
    // About twice the clip's bit rate: playback starts within a second or two and the download
    // stays ahead, yet the whole file takes a good part of the clip to arrive.
    static constexpr int kSeedRateBytesPerSecond = 256 * 1024;

    // "demo-clip.mp4" in `folder` (the state folder).
    static QString clipPath(const QString& folder);
    // The ffmpeg arguments that make the clip at `path`.
    static QStringList ffmpegArguments(const QString& path);

    // Makes or reuses the clip and starts seeding it; the magnet link, or nothing (with
    // `error`) when ffmpeg or the seeder failed.
    std::optional<QString> prepare(const QString& stateFolder,
                                   int seedRate = kSeedRateBytesPerSecond);
    const QString& error() const { return error_; }
    // `prepare` for the command line: says what it seeds on the standard output and why it
    // failed on the error output.
    std::optional<QString> prepareForCommandLine(const QString& stateFolder);
    LoopbackSeeder* seeder() const { return seeder_.get(); }

private:
    std::unique_ptr<LoopbackSeeder> seeder_;
    QString error_;
};

}  // namespace rillow
