/*
 * Helpers around one benchmark run: reading the load average, pumping the Qt event loop until a
 * condition holds, starting and stopping the headless player, and formatting figures. `stopRunner`
 * relies on `runUntil` to wait for the player's `finished` signal.
 */
#include "BenchRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <cstdio>

namespace rillow::bench {

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Keeps the first three space-separated fields: the 1-, 5- and 15-minute averages.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Each pass waits up to 20 ms for events, so the timeout can be overrun by about that
        // much.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::unique_ptr<HeadlessRunner> startRunner(const QString& magnet, bool verbose) {
    HeadlessOptions options;
    options.input = magnet;
    auto runner = std::make_unique<HeadlessRunner>(options);
    const auto quiet = [](const QString&) {};
    const auto toStderr = [](const QString& line) {
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    };
    runner->setPrinters(
        verbose ? HeadlessRunner::Printer(toStderr) : HeadlessRunner::Printer(quiet), toStderr);
    if (!runner->start()) return nullptr;
    return runner;
}

void stopRunner(HeadlessRunner& runner) {
    bool finished = false;
    // Connected before `stop`, so a `finished` emitted from inside `stop` is still seen.
    QObject::connect(&runner, &HeadlessRunner::finished, [&] { finished = true; });
    runner.stop(QStringLiteral("benchmark"));
    // The result is ignored: after 60 s this returns whether or not the player finished.
    runUntil([&] { return finished; }, 60'000);
}

QString seconds(double value) {
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', 2);
}

QJsonValue jsonNumber(double value) {
    // Rounds to three decimals (1.23456 → 1.235); NaN and infinities become JSON null.
    return std::isfinite(value) ? QJsonValue(std::round(value * 1000) / 1000) : QJsonValue();
}

}  // namespace rillow::bench
