// Quitting with three players, one of them blocked on a stream read: the players fall silent
// before anything else happens, every store is written, every torrent's resume data is saved,
// and the process is gone within the engine's 10 s bound.
#include "engine/TorrentEngine.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

namespace rillow {
namespace {

using test::waitUntil;

// Each torrent under a name of its own: single-file torrents all save into the downloads folder.
std::unique_ptr<test::LoopbackSeeder> seed(const std::string& name, const QString& clip,
                                           int rateLimit) {
    test::SeederOptions options;
    options.files = {{name, 0, clip.toStdString()}};
    options.uploadRateLimit = rateLimit;
    return std::make_unique<test::LoopbackSeeder>(options);
}

class QuitTest : public test::TempHomeTest {};

TEST_F(QuitTest, ThreePlayersOneBlockedFallSilentAreSavedAndTheProcessEndsInTime) {
    test::ClipSpec spec;
    spec.seconds = 40;
    spec.width = 160;
    spec.height = 120;
    const QString clipA = test::makeClip(spec);
    spec.pattern = QStringLiteral("color=c=blue");
    const QString clipB = test::makeClip(spec);
    spec.pattern = QStringLiteral("color=c=red");
    const QString clipC = test::makeClip(spec);
    ASSERT_FALSE(clipA.isEmpty() || clipB.isEmpty() || clipC.isEmpty());
    // Two players stream at full speed; the third's seeder sends 1 kB/s: its metadata comes,
    // its first piece does not, and mpv's first read of it waits.
    const auto a = seed("a.mkv", clipA, 0);
    const auto b = seed("b.mkv", clipB, 0);
    const auto c = seed("c.mkv", clipC, 1000);
    ASSERT_TRUE(a->ok() && b->ok() && c->ok());

    const QString pcm = home.path() + QStringLiteral("/pcm");
    ASSERT_TRUE(QDir().mkpath(pcm));
    QProcess probe;
    QStringList lines;
    QObject::connect(&probe, &QProcess::readyReadStandardOutput, [&] {
        while (probe.canReadLine()) lines.append(QString::fromUtf8(probe.readLine()).trimmed());
    });
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(RILLOW_QUIT_PROBE),
                {pcm, QString::fromStdString(a->magnet()), QString::fromStdString(b->magnet()),
                 QString::fromStdString(c->magnet())});
    ASSERT_TRUE(waitUntil([&] { return lines.contains(QStringLiteral("ready")); }, 120'000))
        << lines.join(QLatin1Char('\n')).toStdString();

    QElapsedTimer clock;
    clock.start();
    probe.terminate();  // SIGTERM: the application's quit
    ASSERT_TRUE(waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30'000));
    const qint64 gone = clock.elapsed();
    std::printf("quit: process gone %lld ms after SIGTERM; %s\n", qint64(gone),
                lines.filter(QStringLiteral("step1")).join(QLatin1Char(' ')).toUtf8().constData());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_LT(gone, 10'000) << "the engine's bound for saving resume data";

    // Every live player's core confirmed pause and volume 0, and no sound was written after.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QStringList silenced =
            lines.filter(QRegularExpression(QStringLiteral("^silenced %1 ").arg(i)));
        ASSERT_EQ(silenced.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        const QStringList fields = silenced.first().split(QLatin1Char(' '));
        std::printf("player %d silent %s ms after SIGTERM\n", i, qPrintable(fields[2]));
        const qsizetype then = fields[3].toLongLong();
        QFile audio(QStringLiteral("%1/player%2.pcm").arg(pcm).arg(i));
        if (i == 2 && !audio.exists()) {
            EXPECT_LE(then, 0) << "the blocked one never opened its audio";
            continue;
        }
        ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
        const QByteArray all = audio.readAll();
        if (i < 2) {
            EXPECT_GT(then, 0) << "it was playing";
        }
        const QByteArray after = all.mid(then);
        EXPECT_EQ(after.count('\0'), after.size()) << after.size() << " bytes after";
    }

    // The stores, written at quit: positions of the two that played, the history of all three,
    // the favourite whose write was still pending.
    const ResumeStore positions;
    EXPECT_TRUE(positions.position(QString::fromStdString(a->infoHash()), 0));
    EXPECT_TRUE(positions.position(QString::fromStdString(b->infoHash()), 0));
    const HistoryStore history;
    EXPECT_EQ(history.entries().size(), 3);
    EXPECT_TRUE(FavoritesStore().contains(QStringLiteral("local-quit")));
    // And the resume data of every torrent.
    for (const auto* seeder : {a.get(), b.get(), c.get()})
        EXPECT_TRUE(QFile::exists(TorrentEngine::stateFolder() + QLatin1Char('/') +
                                  QString::fromStdString(seeder->infoHash()) +
                                  QStringLiteral(".resume")))
            << seeder->infoHash();
}

}  // namespace
}  // namespace rillow
