// The application as the user runs it: the real executable (on its own session bus) opens a
// window on the test's private display, the clip's colour bars appear on the X screen, SIGTERM
// ends it in order; input it cannot open gets the application's message without a window;
// without a display it says so.
#include "app/EntryMessages.h"
#include "tests/app/LaunchedApplication.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

namespace rillow {
namespace {

using test::hasWindowNamed;
using test::LaunchedApplication;
using test::waitUntil;

class WindowedTest : public test::TempHomeTest {
protected:
    test::PrivateDbus bus;  // the application claims its name there
};

TEST_F(WindowedTest, PlaysAFileInAWindowAndStopsInOrderOnSigterm) {
    test::ClipSpec spec;
    spec.pattern = QStringLiteral("smptebars");
    spec.seconds = 30;
    spec.width = 640;
    spec.height = 360;
    spec.audio = false;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());

    ASSERT_TRUE(bus.isRunning());
    LaunchedApplication player({clip});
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
    LaunchedApplication player({missing});
    // The message is printed as it happens; the application stays, its search bar saying it.
    QString errors;
    ASSERT_TRUE(waitUntil(
        [&] {
            errors += QString::fromUtf8(player.process.readAllStandardError());
            return errors.split(QLatin1Char('\n')).contains(entryMessages::fileMissing);
        },
        20'000))
        << errors.toStdString();
    EXPECT_EQ(player.process.state(), QProcess::Running);
    EXPECT_FALSE(hasWindowNamed(QStringLiteral("gone.mkv")));
    player.process.terminate();
    ASSERT_TRUE(player.finishedWithin(15'000));
}

TEST_F(WindowedTest, WithoutADisplayItPointsToTheHeadlessPlayer) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    LaunchedApplication player({test::mkvWithSubtitles()}, {}, environment);
    ASSERT_TRUE(player.finishedWithin(20'000));
    EXPECT_EQ(player.process.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(player.process.readAllStandardError())
                    .contains(QStringLiteral("rillow --headless")));
}

}  // namespace
}  // namespace rillow
