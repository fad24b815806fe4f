// One Rillow per user session, for real: two executables on a private session bus and the test's
// private display. A second launch hands its magnet link and relative file path to the running
// instance and exits at once; the running instance opens them. With the instance killed, the
// next launch becomes the instance; without a session bus, every launch runs on its own.
#include "platform/ApplicationService.h"
#include "stores/HistoryStore.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"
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

namespace rillow {
namespace {

using test::waitUntil;

// The executable, from `folder`, with the test's environment (its home, display and bus).
struct Launch {
    Launch(const QStringList& arguments, const QString& folder,
           QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        clock.start();
        process.start(QStringLiteral(RILLOW_EXECUTABLE), arguments);
    }
    ~Launch() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    bool finishedWithin(int timeoutMs) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    QProcess process;
    QElapsedTimer clock;
};

// The X windows with this title, as the window manager's tree lists them.
bool hasWindowNamed(const QString& title) {
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree"),
                                            QStringLiteral("-display"), test::display().name()});
    return tree.waitForFinished(10'000) && QString::fromUtf8(tree.readAllStandardOutput())
                                               .contains(QStringLiteral("\"%1\"").arg(title));
}

// The process that owns the application's bus name on `bus`, if any. (A connection of its own:
// this process's own session bus may predate the private one.)
qint64 instanceOwner(const test::PrivateDbus& bus) {
    const QDBusConnection connection =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("owner-query"));
    const auto reply = connection.interface()->servicePid(ApplicationService::busName);
    return reply.isValid() ? qint64(reply.value()) : -1;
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

    Launch instance({first}, home.path());
    ASSERT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("First Film.mkv")); }, 30'000));
    ASSERT_EQ(instanceOwner(bus), instance.process.processId());

    // From another folder, a magnet link and a path relative to that folder.
    Launch later({QString::fromStdString(seeder.magnet()), QStringLiteral("films/Second Film.mkv")},
                 home.path());
    ASSERT_TRUE(later.finishedWithin(10'000));
    const qint64 took = later.clock.elapsed();
    std::printf("second launch: forwarded and exited in %lld ms\n", took);
    EXPECT_EQ(later.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.process.exitCode(), 0);
    EXPECT_LT(took, 1000);

    // The running instance opened both: the file in its window (a local file takes the front
    // window), the magnet link in its library.
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("Second Film.mkv")); }, 30'000));
    instance.process.terminate();
    ASSERT_TRUE(instance.finishedWithin(15'000));
    EXPECT_TRUE(HistoryStore().magnetFor(QString::fromStdString(seeder.infoHash())));

    // Killed outright, the instance leaves the name behind on no one: the next launch is it.
    Launch again({first}, home.path());
    ASSERT_TRUE(waitUntil([&] { return instanceOwner(bus) == again.process.processId(); }, 30'000));
    ::kill(pid_t(again.process.processId()), SIGKILL);
    ASSERT_TRUE(again.finishedWithin(10'000));
    Launch next({second}, home.path());
    ASSERT_TRUE(waitUntil([&] { return instanceOwner(bus) == next.process.processId(); }, 30'000));
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("Second Film.mkv")); }, 30'000));
    EXPECT_EQ(next.process.state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, WithoutASessionBusEveryLaunchRunsOnItsOwn) {
    const QString first = clip(QStringLiteral("One.mkv"), "red");
    const QString second = clip(QStringLiteral("Two.mkv"), "blue");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
    Launch one({first}, home.path(), environment);
    Launch two({second}, home.path(), environment);
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("One.mkv")); }, 30'000));
    EXPECT_TRUE(waitUntil([] { return hasWindowNamed(QStringLiteral("Two.mkv")); }, 30'000));
    EXPECT_EQ(one.process.state(), QProcess::Running);
    EXPECT_EQ(two.process.state(), QProcess::Running);
}

}  // namespace
}  // namespace rillow
