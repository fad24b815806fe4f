#pragma once
// The executable in headless mode, its output collected line by line as it arrives. Main thread.
// With a report file (and RILLOW_PEAK_MEMORY, the path of rillow_peak_memory, defined), it runs
// under that tool, which writes the player's peak memory there when it ends.

#include "tests/support/Wait.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace rillow::test {

struct HeadlessProcess {
    explicit HeadlessProcess(const QStringList& arguments, const QString& peakReport = {}) {
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { collect(); });
        const QStringList command =
            QStringList{QStringLiteral(RILLOW_EXECUTABLE), QStringLiteral("--headless")} +
            arguments;
#ifdef RILLOW_PEAK_MEMORY
        if (!peakReport.isEmpty()) {
            process.start(QStringLiteral(RILLOW_PEAK_MEMORY), QStringList{peakReport} + command);
            return;
        }
#endif
        Q_UNUSED(peakReport);
        process.start(command.first(), command.mid(1));
    }
    ~HeadlessProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    QStringList matching(const QRegularExpression& pattern) const {
        return lines.filter(pattern);
    }
    // Once it has ended, every line it printed is in `lines`.
    bool finishedWithin(int timeoutMs) {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return false;
        collect();
        if (process.bytesAvailable() > 0)  // a last line without its line break
            lines.append(QString::fromUtf8(process.readAll()).trimmed());
        return true;
    }
    void collect() {
        while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }
    QString transcript() const {
        return lines.join(QLatin1Char('\n'));
    }

    QProcess process;
    QStringList lines;
};

}  // namespace rillow::test
