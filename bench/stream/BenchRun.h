#pragma once
// What each of the streaming benchmark's measurements needs around a run of the headless
// player: a fresh state folder, the event loop run until a condition, the player started on a
// magnet and stopped, and how figures are printed.
//
// Threads: the benchmark's main thread; `runUntil` and `stopRunner` block while they process
// its events.

#include "app/HeadlessRunner.h"

#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace rillow::bench {

// The first three fields of /proc/loadavg; empty when unreadable.
QString loadAverage();

// A fresh application-support folder for one run.
struct FreshHome {
    FreshHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    QTemporaryDir dir;
};

// Processes events until `done` or `timeoutMs`; returns `done()`.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// The headless player on `magnet`; null when it did not start. Its progress goes to stderr
// when `verbose`, its errors always.
std::unique_ptr<HeadlessRunner> startRunner(const QString& magnet, bool verbose);
void stopRunner(HeadlessRunner& runner);

// Two decimals, "-" for NaN.
QString seconds(double value);
// Milliseconds' precision, null when not finite.
QJsonValue jsonNumber(double value);

}  // namespace rillow::bench
