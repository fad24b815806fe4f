// The application as the user launches it, for real: executables on a private session bus and
// the test's private display. One Rillow per user session: a second launch hands its magnet link
// and relative file path to the running instance and exits at once, and the running instance
// opens them; with the instance killed, the next launch becomes the instance; without a session
// bus every launch runs on its own. Ctrl+Q in a player window ends the application in order.
#include "engine/TorrentEngine.h"
#include "platform/ApplicationService.h"
#include "stores/HistoryStore.h"
#include "tests/app/LaunchedApplication.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"
#include "tests/support/Xdotool.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <optional>

namespace rillow {
namespace {

using test::hasWindowNamed;
using test::LaunchedApplication;
using test::waitUntil;
using test::xdotool;

// The process that owns the application's bus name on `bus`, if any. (A connection of its own:
// this process's own session bus may predate the private one.)
qint64 instanceOwner(const test::PrivateDbus& bus) {
    // A name in use returns its connection, whatever bus it is on: each query has its own.
    const QString name = QStringLiteral("owner-query");
    qint64 pid = -1;
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
        const auto reply = connection.interface()->servicePid(ApplicationService::busName);
        if (reply.isValid()) pid = qint64(reply.value());
    }
    QDBusConnection::disconnectFromBus(name);
    return pid;
}

class SingleInstanceTest : public test::TempHomeTest {
protected:
    QString clip(const QString& name, const char* colour) {
        test::ClipSpec spec;
        spec.seconds = 60;
        spec.pattern = QStringLiteral("color=c=") + QLatin1String(colour);
        const QString made = test::makeClip(spec);
        const QString path = home.path() + QStringLiteral("/films/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(!made.isEmpty() && QFile::copy(made, path));
        return path;
    }
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsInputsToTheRunningInstance) {
    test::PrivateDbus bus;  // this process's session bus, and the launches'
    ASSERT_TRUE(bus.isRunning());
    const QString first = clip(QStringLiteral("First Film.mkv"), "red");
    const QString second = clip(QStringLiteral("Second Film.mkv"), "blue");
    test::SeederOptions options;
    options.files = {{"Seeded.mkv", 256 * 1024}};
    test::LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());

    LaunchedApplication instance({first}, home.path());
    ASSERT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("First Film.mkv")); }, 30'000));
    ASSERT_EQ(instanceOwner(bus), instance.process.processId());

    // From another folder, a magnet link and a path relative to that folder.
    LaunchedApplication later(
        {QString::fromStdString(seeder.magnet()), QStringLiteral("films/Second Film.mkv")},
        home.path());
    ASSERT_TRUE(later.finishedWithin(10'000));
    const qint64 took = later.clock.elapsed();
    std::printf("second launch: forwarded and exited in %lld ms\n", took);
    EXPECT_EQ(later.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.process.exitCode(), 0);

    // The running instance opened both: the file in its window (a local file takes the front
    // window), the magnet link in its library.
    EXPECT_TRUE(
        waitUntil([] { return hasWindowNamed(QStringLiteral("Second Film.mkv")); }, 30'000));
    instance.process.terminate();
    ASSERT_TRUE(instance.finishedWithin(15'000));
    EXPECT_TRUE(HistoryStore().magnetFor(QString::fromStdString(seeder.infoHash())));

    // Killed outright, the instance leaves the name behind on no one: the next launch is it.
    LaunchedApplication again({first}, home.path());
    ASSERT_TRUE(waitUntil([&] { return instanceOwner(bus) == again.process.processId(); }, 30'000));
    ::kill(pid_t(again.process.processId()), SIGKILL);
    ASSERT_TRUE(again.finishedWithin(10'000));
    LaunchedApplication next({second}, home.path());
    ASSERT_TRUE(waitUntil([&] { return instanceOwner(bus) == next.process.processId(); }, 30'000));
    EXPECT_TRUE(
        waitUntil([] { return hasWindowNamed(QStringLiteral("Second Film.mkv")); }, 30'000));
    EXPECT_EQ(next.process.state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, WithoutASessionBusEveryLaunchRunsOnItsOwn) {
    const QString first = clip(QStringLiteral("One.mkv"), "red");
    const QString second = clip(QStringLiteral("Two.mkv"), "blue");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
    LaunchedApplication one({first}, home.path(), environment);
    LaunchedApplication two({second}, home.path(), environment);
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("One.mkv")); }, 30'000));
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("Two.mkv")); }, 30'000));
    EXPECT_EQ(one.process.state(), QProcess::Running);
    EXPECT_EQ(two.process.state(), QProcess::Running);
}

// The windows of `pid` on screen (viewable), by X id; none when it shows nothing.
QStringList visibleWindows(qint64 pid) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid)});
    if (!tool.waitForFinished(30'000)) return {};
    return QString::fromUtf8(tool.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(SingleInstanceTest, ALaunchWithoutInputShowsOnlyTheSearchBarWhichALaterLaunchBringsBack) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    LaunchedApplication instance({}, home.path());
    const qint64 pid = instance.process.processId();
    ASSERT_TRUE(waitUntil([&] { return !visibleWindows(pid).isEmpty(); }, 30'000));
    const QStringList shown = visibleWindows(pid);
    ASSERT_EQ(shown.size(), 1) << "only the search bar";
    EXPECT_EQ(xdotool({QStringLiteral("getwindowname"), shown[0]}), QStringLiteral("Rillow"));
    const auto geometry = xdotool({QStringLiteral("getwindowgeometry"), shown[0]});
    ASSERT_TRUE(geometry);
    EXPECT_TRUE(geometry->contains(QStringLiteral("680x80"))) << geometry->toStdString();

    // Focused, each time it comes: the desktop's active window, and its field takes the keys
    // (the field's Escape puts the empty bar away); the process stays.
    const auto focusedAndEscaped = [&] {
        EXPECT_TRUE(waitUntil(
            [&] { return xdotool({QStringLiteral("getactivewindow")}) == shown[0]; }, 15'000));
        EXPECT_TRUE(xdotool(
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Escape")}));
        return waitUntil([&] { return visibleWindows(pid).isEmpty(); }, 15'000);
    };
    ASSERT_TRUE(focusedAndEscaped());
    EXPECT_EQ(instance.process.state(), QProcess::Running);

    // Launching again is the reopen request: the same process brings the same bar back.
    LaunchedApplication again({}, home.path());
    ASSERT_TRUE(again.finishedWithin(15'000));
    EXPECT_EQ(again.process.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return visibleWindows(pid) == shown; }, 15'000));
    EXPECT_EQ(instanceOwner(bus), pid);
    ASSERT_TRUE(focusedAndEscaped());

    instance.process.terminate();
    ASSERT_TRUE(instance.finishedWithin(15'000));
    EXPECT_EQ(instance.process.exitCode(), 0);
}

TEST_F(SingleInstanceTest, CtrlQInAPlayerWindowEndsTheApplicationInOrder) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString film = clip(QStringLiteral("Film.mkv"), "red");
    test::SeederOptions options;
    options.files = {{"Seeded.mkv", 0, film.toStdString()}};
    test::LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());

    LaunchedApplication instance({QString::fromStdString(seeder.magnet())}, home.path());
    // The player window of the torrent, once it is on screen.
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(instance.process.processId())});
    ASSERT_TRUE(found && !found->isEmpty());
    const QString window = found->section(QLatin1Char('\n'), 0, 0);
    const QString resumeData = TorrentEngine::stateFolder() + QLatin1Char('/') +
                               QString::fromStdString(seeder.infoHash()) +
                               QStringLiteral(".resume");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                         QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                         QStringLiteral("ctrl+q")}));
    ASSERT_TRUE(instance.finishedWithin(15'000));
    const qint64 took = clock.elapsed();
    std::printf("Ctrl+Q: the application ended %lld ms after the key\n", took);
    EXPECT_EQ(instance.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(instance.process.exitCode(), 0);
    EXPECT_LT(took, 10'000) << "the engine's bound for saving resume data";
    EXPECT_TRUE(instance.lines.contains(QStringLiteral("Rillow: stopped")))
        << instance.lines.join(QLatin1Char('\n')).toStdString();
    // The history knows the torrent; the engine saved its resume data on the way out.
    EXPECT_TRUE(HistoryStore().magnetFor(QString::fromStdString(seeder.infoHash())));
    EXPECT_TRUE(QFile::exists(resumeData));
}

}  // namespace
}  // namespace rillow
