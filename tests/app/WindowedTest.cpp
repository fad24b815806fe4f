// The windowed player as the user runs it: the real executable opens a window on the test's
// private display, the clip's colour bars appear on the X screen, SIGTERM ends it in order; input
// it cannot open gets the application's message without a window; without a display it says so.
#include "app/PlayerSession.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

namespace rillow {
namespace {

using test::waitUntil;

// The executable without --headless, its output collected as it arrives.
struct WindowedProcess {
    explicit WindowedProcess(
        const QStringList& arguments,
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.start(QStringLiteral(RILLOW_EXECUTABLE), arguments);
    }
    ~WindowedProcess() {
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
};

// The X windows whose name is `title`, as the window manager's tree lists them.
bool hasWindowNamed(const QString& title) {
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree"),
                                            QStringLiteral("-display"), test::display().name()});
    return tree.waitForFinished(10'000) && QString::fromUtf8(tree.readAllStandardOutput())
                                               .contains(QStringLiteral("\"%1\"").arg(title));
}

class WindowedTest : public test::TempHomeTest {};

TEST_F(WindowedTest, PlaysAFileInAWindowAndStopsInOrderOnSigterm) {
    test::ClipSpec spec;
    spec.pattern = QStringLiteral("smptebars");
    spec.seconds = 30;
    spec.width = 640;
    spec.height = 360;
    spec.audio = false;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());

    WindowedProcess player({clip});
    ASSERT_TRUE(waitUntil([&] {
        return player.lines.contains(QStringLiteral("Rillow: playing ") + clip);
    })) << player.lines.join(QLatin1Char('\n')).toStdString();
    const QString title = QFileInfo(clip).fileName();
    ASSERT_TRUE(waitUntil([&] { return hasWindowNamed(title); }, 20'000));

    // The 1280 × 720 window is centred on the 1920 × 1080 screen; the first bar (75 % white)
    // and the last (blue) show near its left and right edges, a third of the way down.
    const auto barsOnScreen = [] {
        const QImage screen = test::display().screenshot();
        return !screen.isNull() &&
               test::near(QColor(screen.pixel(320 + 60, 180 + 240)), QColor(191, 191, 191)) &&
               test::near(QColor(screen.pixel(1600 - 60, 180 + 240)), QColor(0, 0, 191));
    };
    EXPECT_TRUE(waitUntil(barsOnScreen, 20'000));

    ::kill(static_cast<pid_t>(player.process.processId()), SIGTERM);
    ASSERT_TRUE(player.finishedWithin(20'000));
    EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.process.exitCode(), 0);
    const qsizetype stopping = player.lines.indexOf(QStringLiteral("Rillow: stopping (SIGTERM)"));
    EXPECT_GE(stopping, 0);
    EXPECT_GT(player.lines.indexOf(QStringLiteral("Rillow: stopped")), stopping);
    EXPECT_FALSE(hasWindowNamed(title));
}

TEST_F(WindowedTest, InputItCannotOpenGetsTheApplicationsMessageAndNoWindow) {
    const QString missing = home.path() + QStringLiteral("/gone.mkv");
    WindowedProcess player({missing});
    ASSERT_TRUE(player.finishedWithin(20'000));
    EXPECT_EQ(player.process.exitCode(), 1);
    const QStringList errors =
        QString::fromUtf8(player.process.readAllStandardError()).split(QLatin1Char('\n'));
    EXPECT_TRUE(errors.contains(entryMessages::fileMissing)) << errors.join('\n').toStdString();
    EXPECT_FALSE(hasWindowNamed(QStringLiteral("gone.mkv")));
}

TEST_F(WindowedTest, WithoutADisplayItPointsToTheHeadlessPlayer) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    WindowedProcess player({test::mkvWithSubtitles()}, environment);
    ASSERT_TRUE(player.finishedWithin(20'000));
    EXPECT_EQ(player.process.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(player.process.readAllStandardError())
                    .contains(QStringLiteral("rillow --headless")));
}

}  // namespace
}  // namespace rillow
