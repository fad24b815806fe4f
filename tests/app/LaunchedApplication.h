#pragma once
// The real executable launched by a test with windows: its standard output collected line by line
// as it arrives (the error output stays readable), killed if the test leaves it running; and the
// windows the test display's window manager lists. Main thread.

#include "tests/support/GuiTest.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace rillow::test {

struct LaunchedApplication {
    // `program` (the build's executable by default) from `folder` (this process's own when
    // empty), with `environment`.
    explicit LaunchedApplication(
        const QStringList& arguments, const QString& folder = {},
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
        const QString& program = QStringLiteral(RILLOW_EXECUTABLE)) {
        process.setProcessEnvironment(environment);
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        clock.start();
        process.start(program, arguments);
    }
    ~LaunchedApplication() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    bool finishedWithin(int timeoutMs) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    QProcess process;
    QStringList lines;
    // Since the launch.
    QElapsedTimer clock;
};

// Whether the window manager's tree lists a window named `title`.
inline bool hasWindowNamed(const QString& title) {
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree"),
                                            QStringLiteral("-display"), display().name()});
    return tree.waitForFinished(10'000) && QString::fromUtf8(tree.readAllStandardOutput())
                                               .contains(QStringLiteral("\"%1\"").arg(title));
}

}  // namespace rillow::test
