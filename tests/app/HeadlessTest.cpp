// The headless player as the user runs it: the real executable streaming from a throttled
// loopback seeder (progress lines, first frame, orderly stop on SIGTERM), opening the episode a
// Stremio addon's stream names, and playing a local file to its end; and the application's
// messages for input it cannot open.
#include "app/HeadlessRunner.h"
#include "engine/LoopbackSeeder.h"
#include "playback/PlayerModel.h"
#include "search/TorrentSearchService.h"
#include "tests/app/HeadlessProcess.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

namespace rillow {
namespace {

using test::HeadlessProcess;
using test::waitUntil;

const QRegularExpression kProgress(QStringLiteral(
    R"(^(\d+)s stage=(connecting|fetching|playable) down=[0-9.]+(B|kB|MB)/s peers=\d+ )"
    R"(time=(\d+):(\d\d)/\d+:\d\d buffering=(yes|no) ready_in=(\d+s|inf|-)$)"));
const QRegularExpression kFirstFrame(QStringLiteral(R"(^first frame after \d+\.\d\d s$)"));

class HeadlessTest : public test::TempHomeTest {};

TEST_F(HeadlessTest, StreamsFromALoopbackSeederAndStopsInOrderOnSigterm) {
    test::ClipSpec spec;
    spec.container = test::ClipSpec::Container::mp4;
    spec.seconds = 20;
    spec.videoBitrateKbps = 600;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    SeederOptions options;
    options.files = {{"clip.mp4", 0, clip.toStdString()}};
    options.pieceSize = 64 * 1024;
    options.kind = TorrentKind::v1Only;
    options.uploadRateLimit = 160 * 1024;  // about twice the clip's rate: it streams, slowly
    LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());

    HeadlessProcess player({QString::fromStdString(seeder.magnet())});
    ASSERT_TRUE(waitUntil(
        [&] {
            return !player.matching(kFirstFrame).isEmpty() &&
                   player.matching(kProgress).size() >= 4;
        },
        60'000))
        << player.transcript().toStdString();

    const QStringList progress = player.matching(kProgress);
    // One line a second, counted from the moment the magnet link was added.
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(kProgress.match(progress[i]).captured(1).toInt(), i + 1)
            << progress[i].toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto last = kProgress.match(player.matching(kProgress).last());
            return last.captured(2) == QLatin1String("playable") &&
                   last.captured(4).toInt() * 60 + last.captured(5).toInt() >= 1;
        },
        20'000))
        << "the position does not advance:\n"
        << player.transcript().toStdString();

    player.process.terminate();  // SIGTERM
    ASSERT_TRUE(player.finishedWithin(30'000)) << player.transcript().toStdString();
    EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.process.exitCode(), 0) << player.process.readAllStandardError().toStdString();
    ASSERT_GE(player.lines.size(), 2);
    EXPECT_EQ(player.lines.at(player.lines.size() - 2),
              QStringLiteral("Rillow: stopping (SIGTERM)"));
    EXPECT_EQ(player.lines.last(), QStringLiteral("Rillow: stopped"));

    // The engine saved the torrent's resume data and the stores were written before the exit.
    const QDir state(home.dataHome() + QStringLiteral("/Rillow/State"));
    const QString hash = QString::fromStdString(seeder.infoHash());
    EXPECT_TRUE(QFileInfo(state.filePath(hash + QStringLiteral(".resume"))).size() > 0)
        << state.entryList().join(QLatin1Char(' ')).toStdString();
    QFile history(state.filePath(QStringLiteral("history.json")));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    EXPECT_TRUE(history.readAll().contains(hash.toUtf8()));
}

// A season pack as a Stremio addon offers it: the stream names its episode by file index and
// its tracker in "sources". The player finds the seeder through that tracker alone and plays the
// named episode, not the file the pack starts with.
TEST_F(HeadlessTest, StremioSeasonPackStreamOpensTheEpisodeItNames) {
    // Distinct lengths tell the files apart; in natural order the featurette comes first.
    const std::vector<std::pair<std::string, int>> parts = {
        {"Extras/Featurette.mkv", 4}, {"Show.S01E01.mkv", 5}, {"Show.S01E02.mkv", 6}};
    SeederOptions options;
    options.folder = "Show.S01.1080p";
    for (const auto& [name, seconds] : parts) {
        test::ClipSpec spec;
        spec.seconds = seconds;
        const QString clip = test::makeClip(spec);
        ASSERT_FALSE(clip.isEmpty());
        options.files.push_back({name, 0, clip.toStdString()});
    }
    LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());
    // The addon's index: the episode's place in the torrent's file list, pad files included.
    int episode = -1;
    const lt::file_storage& files = seeder.torrentInfo()->files();
    for (const lt::file_index_t index : files.file_range())
        if (files.file_path(index).ends_with("Show.S01E01.mkv")) episode = static_cast<int>(index);
    ASSERT_GT(episode, 0);

    test::TestHttpServer services;
    // A tracker that knows the seeder: one compact peer, address and port big-endian.
    const int port = seeder.port();
    const std::string peer = {
        '\x7f', '\0', '\0', '\x01', static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    services.route("/announce", test::TestResponse::text("d8:intervali60e5:peers6:" + peer + "e"));
    services.route("/catalog/movie/top/search=show.json",
                   test::TestResponse::json(R"({"metas":[]})"));
    services.route("/catalog/series/top/search=show.json",
                   test::TestResponse::json(R"({"metas":[{"id":"tt0000001","name":"Show"}]})"));
    const std::string hash = seeder.infoHash();
    const std::string announce = services.url(QStringLiteral("/announce")).toStdString();
    services.route(
        "/addon/stream/series/tt0000001:1:1.json",
        test::TestResponse::json(
            R"({"streams":[{"name":"Addon\n1080p","description":"Show.S01.1080p\nShow.S01E01.mkv\n)"
            "\xF0\x9F\x91\xA4 1"
            R"(","infoHash":")" +
            hash + R"(","fileIdx":)" + std::to_string(episode) +
            R"(,"behaviorHints":{"filename":"Show.S01E01.mkv"},"sources":["tracker:)" + announce +
            R"(","dht:)" + hash + R"("]}]})"));

    TorrentSearchServiceOptions searchOptions;
    searchOptions.catalogBaseAddress = services.baseUrl();
    const TorrentSearchService search(searchOptions);
    const QList<SearchResult> results = test::await(
        search.search(QStringLiteral("show"),
                      {SearchSource::make(SearchSource::Kind::stremio, QStringLiteral("Addon"),
                                          services.url(QStringLiteral("/addon/manifest.json")))}));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].title, QStringLiteral("Show.S01.1080p"));
    ASSERT_EQ(results[0].link.kind, Link::Kind::magnet);
    const QString magnet = results[0].link.magnet;
    EXPECT_TRUE(magnet.endsWith(QStringLiteral("&so=%1").arg(episode))) << magnet.toStdString();

    HeadlessProcess player({magnet});
    ASSERT_TRUE(player.finishedWithin(120'000)) << player.transcript().toStdString();
    EXPECT_EQ(player.process.exitCode(), 0) << player.process.readAllStandardError().toStdString();
    EXPECT_TRUE(player.lines.contains(QStringLiteral("Rillow: stopping (end of file)")))
        << player.transcript().toStdString();
    // Once known, the duration is the episode's 5 s: never the featurette's 4 s nor E02's 6 s.
    const QRegularExpression duration(QStringLiteral(R"( time=\d+:\d\d/(\d+:\d\d) )"));
    QSet<QString> durations;
    for (const QString& line : player.matching(kProgress))
        durations.insert(duration.match(line).captured(1));
    durations.remove(QStringLiteral("0:00"));
    EXPECT_EQ(durations, QSet<QString>{QStringLiteral("0:05")})
        << player.transcript().toStdString();
    EXPECT_GE(services.requestCount("/announce"), 1);
}

TEST_F(HeadlessTest, PlaysALocalFileToItsEnd) {
    test::ClipSpec spec;
    spec.seconds = 2;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    HeadlessProcess player({clip});
    ASSERT_TRUE(player.finishedWithin(60'000)) << player.transcript().toStdString();
    EXPECT_EQ(player.process.exitCode(), 0) << player.process.readAllStandardError().toStdString();
    EXPECT_FALSE(player.matching(kFirstFrame).isEmpty()) << player.transcript().toStdString();
    EXPECT_TRUE(player.lines.contains(QStringLiteral("Rillow: stopping (end of file)")))
        << player.transcript().toStdString();
}

// Files that look like media by name and are not: mpv's failure to load them reaches the user
// as the player's message, and the player ends instead of waiting at 0:00.
TEST_F(HeadlessTest, UnplayableLocalFilesEndWithAMessage) {
    const QString folder = home.path();
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + name).path());
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + i / 13) & 0xff);
    const QString cases[] = {
        write(QStringLiteral("empty.mkv"), {}),
        write(QStringLiteral("noise.mkv"), noise),
        write(QStringLiteral("letter.mp4"), QByteArray("Dear user,\n").repeated(500)),
        (write(QStringLiteral("junk/a.mkv"), noise.left(1000)),
         write(QStringLiteral("junk/b.avi"), "RIFF"), folder + QStringLiteral("/junk")),
    };
    for (const QString& input : cases) {
        SCOPED_TRACE(input.toStdString());
        HeadlessProcess player({input});
        ASSERT_TRUE(player.finishedWithin(30'000)) << player.transcript().toStdString();
        EXPECT_EQ(player.process.exitCode(), 1);
        // mpv's own complaints may come first; the player's message is the last line.
        const QStringList errors = QString::fromUtf8(player.process.readAllStandardError())
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_EQ(errors.last().trimmed(), PlayerModel::unplayableErrorText);
        EXPECT_TRUE(player.matching(kFirstFrame).isEmpty());
        EXPECT_TRUE(player.matching(QRegularExpression(QStringLiteral("stage=playable"))).isEmpty())
            << player.transcript().toStdString();
    }
}

TEST_F(HeadlessTest, InputItCannotOpenGetsTheApplicationsMessage) {
    const QString folder = home.path();
    QFile text(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video");
    text.close();
    QFile damaged(folder + QStringLiteral("/broken.torrent"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("d8:announce");
    damaged.close();
    QFile huge(folder + QStringLiteral("/huge.torrent"));  // 2 GiB, sparse: refused unread
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(2LL << 30));
    huge.close();

    const struct {
        QString input;
        QString message;
    } cases[] = {
        {QStringLiteral("just some words"), entryMessages::notMagnet},
        {QStringLiteral("magnet:?dn=no-hash"), entryMessages::notMagnet},
        {QStringLiteral("  "), entryMessages::notMagnet},
        {folder + QStringLiteral("/gone.mkv"), entryMessages::fileMissing},
        {folder + QStringLiteral("/notes.txt"), entryMessages::nothingUsable},
        {folder + QStringLiteral("/broken.torrent"), entryMessages::torrentRefused},
        {folder + QStringLiteral("/huge.torrent"), entryMessages::torrentRefused},
    };
    for (const auto& c : cases) {
        HeadlessProcess player({c.input});
        ASSERT_TRUE(player.finishedWithin(30'000)) << c.input.toStdString();
        EXPECT_EQ(player.process.exitCode(), 1) << c.input.toStdString();
        EXPECT_EQ(QString::fromUtf8(player.process.readAllStandardError()).trimmed(), c.message)
            << c.input.toStdString();
    }
}

// Interrupted before anything played, the run failed: the exit code says which signal ended it.
TEST_F(HeadlessTest, InterruptedBeforeAnythingPlayedExitsWithTheSignal) {
    HeadlessProcess player(
        {QStringLiteral("magnet:?xt=urn:btih:") + QString(40, QLatin1Char('c'))});
    ASSERT_TRUE(waitUntil([&] { return !player.matching(kProgress).isEmpty(); }, 30'000))
        << player.transcript().toStdString();
    ::kill(static_cast<pid_t>(player.process.processId()), SIGINT);
    ASSERT_TRUE(player.finishedWithin(30'000)) << player.transcript().toStdString();
    EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.process.exitCode(), 128 + SIGINT);
    EXPECT_TRUE(player.lines.contains(QStringLiteral("Rillow: stopping (SIGINT)")))
        << player.transcript().toStdString();
    EXPECT_EQ(player.lines.last(), QStringLiteral("Rillow: stopped"));
}

// A magnet's name is printed without its escape sequences, line breaks or bidi overrides, so it
// can neither restyle the terminal nor forge a line of ours.
TEST_F(HeadlessTest, PrintsAMagnetsNameSafely) {
    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    HeadlessProcess player(
        {QStringLiteral("magnet:?xt=urn:btih:") + hash +
         QStringLiteral("&dn=%1B%5B2J%1B%5B31mFilm%0ARillow%3A%20stopped%E2%80%AE")});
    const QRegularExpression playing(QStringLiteral("^Rillow: playing "));
    ASSERT_TRUE(waitUntil([&] { return !player.matching(playing).isEmpty(); }, 30'000))
        << player.transcript().toStdString();
    player.process.terminate();
    ASSERT_TRUE(player.finishedWithin(30'000)) << player.transcript().toStdString();
    EXPECT_EQ(player.matching(playing),
              QStringList{QStringLiteral("Rillow: playing [2J[31mFilm Rillow: stopped (") + hash +
                          QStringLiteral(")")});
    // The name's "Rillow: stopped" stays inside the playing line; ours is the only line of it.
    EXPECT_EQ(player.lines.filter(QStringLiteral("Rillow: stopped")).size(), 2);
    EXPECT_EQ(player.lines.last(), QStringLiteral("Rillow: stopped"));
    const QString all = player.transcript();
    EXPECT_FALSE(all.contains(QChar(0x1b)) || all.contains(QChar(0x202e)));
}

}  // namespace
}  // namespace rillow
