// The application model's routes with the real engine, loopback seeders and real files, over a
// recording window service and recording player windows: every way in, its message, which
// window opens, switches or comes forward, and what joins the library.
#include "app/AppModel.h"
#include "app/EntryMessages.h"
#include "engine/LocalMediaItem.h"
#include "engine/TorrentItem.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/SubtitleStore.h"
#include "tests/app/AppModelHarness.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <libtorrent/torrent_info.hpp>
#include <sstream>

namespace rillow {
namespace {

using test::AppModelHarness;
using test::FakePlayerWindow;
using test::waitUntil;

QByteArray bytesOf(const std::vector<char>& data) {
    return QByteArray(data.data(), qsizetype(data.size()));
}

QString infoHashOf(const QByteArray& torrent) {
    const lt::torrent_info info(lt::span<const char>(torrent.constData(), torrent.size()),
                                lt::from_span);
    std::ostringstream hex;
    hex << info.info_hashes().v1;
    return QString::fromStdString(hex.str());
}

// Three seeded torrents (A, B, C), two .torrent files without data behind them (T1, T2), a
// video file, a text file, a damaged and a missing .torrent file.
class RouteFixture : public AppModelHarness {
protected:
    RouteFixture() {
        for (const char* name : {"a", "b", "c"}) {
            test::SeederOptions options;
            options.files = {{std::string(name) + ".mkv", 512 * 1024}};
            options.contentSeed = std::uint64_t(name[0]);
            seeders.push_back(std::make_unique<test::LoopbackSeeder>(options));
            EXPECT_TRUE(seeders.back()->ok());
            const QString symbol = QString::fromLatin1(name).toUpper();
            names[QString::fromStdString(seeders.back()->infoHash())] = symbol;
            tokens[QStringLiteral("m") + symbol] =
                QUrl(QString::fromStdString(seeders.back()->magnet()));
        }
        for (const char* name : {"t1", "t2"}) {
            const QByteArray torrent = bytesOf(test::makeTorrentWithoutData(
                {{std::string(name) + ".mkv", 1024 * 1024}}, 256 * 1024));
            const QString symbol = QString::fromLatin1(name).toUpper();
            names[infoHashOf(torrent)] = symbol;
            tokens[symbol] =
                QUrl::fromLocalFile(writeFile(symbol + QStringLiteral(".torrent"), torrent));
        }
        tokens[QStringLiteral("V")] =
            QUrl::fromLocalFile(writeFile(QStringLiteral("film.mkv"), "x"));
        tokens[QStringLiteral("notes")] =
            QUrl::fromLocalFile(writeFile(QStringLiteral("notes.txt"), "words"));
        tokens[QStringLiteral("damaged")] =
            QUrl::fromLocalFile(writeFile(QStringLiteral("damaged.torrent"), "d8:announce"));
        tokens[QStringLiteral("missing")] =
            QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.torrent"));
        tokens[QStringLiteral("gone")] =
            QUrl::fromLocalFile(home.path() + QStringLiteral("/gone.mkv"));
        tokens[QStringLiteral("web")] = QUrl(QStringLiteral("http://127.0.0.1:1/x.mkv"));
        const auto local = LocalMediaItem::make({tokens[QStringLiteral("V")]});
        names[QStringLiteral("local:") + local->id()] = QStringLiteral("V");
    }

    QString magnet(const QString& symbol) const {
        return tokens[QStringLiteral("m") + symbol].toString(QUrl::FullyEncoded);
    }
    QList<QUrl> urls(const QStringList& symbols) const {
        QList<QUrl> list;
        for (const QString& symbol : symbols) list.append(tokens[symbol]);
        return list;
    }
    QString named(const QString& key) const { return names.value(key, key); }
    QStringList named(const QStringList& keys) const {
        QStringList list;
        for (const QString& key : keys) list.append(named(key));
        return list;
    }
    // The windows' titles by key, front first, as symbols.
    QStringList windowNames() const { return named(keys()); }
    QSet<QString> library() const {
        QSet<QString> set;
        for (const auto& [key, item] : app->engine().items()) set.insert(named(key));
        return set;
    }

    std::vector<std::unique_ptr<test::LoopbackSeeder>> seeders;
    QMap<QString, QString> names;  // info hash or player key -> symbol
    QMap<QString, QUrl> tokens;    // symbol -> location
};

// Every route of the model, each from a fresh home: what is open before, the user's action, then
// the message, the windows (front first), what the first window switched to, and the library.
TEST_F(RouteFixture, EveryWayInOpensTheRightWindowOrSaysWhy) {
    struct Route {
        const char* name;
        bool playNow;
        QString openFirst;  // a torrent shown in a window before the action, if any
        std::function<void(AppModel&)> act;
        std::optional<QString> message;
        QStringList windows;
        QStringList switches;
        QSet<QString> library;
    };
    const auto paste = [this](const QString& symbol) {
        return [this, symbol](AppModel& model) { model.openText(magnet(symbol)); };
    };
    const auto drop = [this](const QStringList& symbols) {
        return [this, symbols](AppModel& model) { model.openDroppedURLs(urls(symbols)); };
    };
    using Set = QSet<QString>;
    const Route routes[] = {
        {"pasted magnet, no window", false, {}, paste("A"), {}, {"A"}, {}, Set{"A"}},
        {"pasted magnet with white space",
         false,
         {},
         [this](AppModel& m) { m.openText(QStringLiteral(" \n") + magnet("A") + "\t\n"); },
         {},
         {"A"},
         {},
         Set{"A"}},
        {"pasted words",
         false,
         {},
         [](AppModel& m) { m.openText(QStringLiteral("the film I liked")); },
         entryMessages::notMagnet,
         {},
         {},
         Set{}},
        {"pasted magnet, window open, play at once",
         true,
         "B",
         paste("A"),
         {},
         {"A"},
         {"A"},
         Set{"A", "B"}},
        {"pasted magnet, window open, keep playing",
         false,
         "B",
         paste("A"),
         {},
         {"B"},
         {},
         Set{"A", "B"}},
        {"pasted magnet of the title on screen", true, "B", paste("B"), {}, {"B"}, {}, Set{"B"}},
        // Magnets first (the first one switches, the second only joins), then the torrent file
        // (never switches after a magnet), then the video, which takes the front window.
        {"two magnets, a torrent file and a video onto a window",
         true,
         "B",
         drop({"mA", "mC", "T1", "V"}),
         {},
         {"V"},
         {"A", "V"},
         Set{"A", "B", "C", "T1"}},
        {"two torrent files onto a window",
         true,
         "B",
         drop({"T1", "T2"}),
         {},
         {"T1"},
         {"T1"},
         Set{"B", "T1", "T2"}},
        {"two torrent files onto a window, keep playing",
         false,
         "B",
         drop({"T1", "T2"}),
         {},
         {"B"},
         {},
         Set{"B", "T1", "T2"}},
        {"two torrent files, no window",
         false,
         {},
         drop({"T1", "T2"}),
         {},
         {"T1"},
         {},
         Set{"T1", "T2"}},
        {"a video, no window", false, {}, drop({"V"}), {}, {"V"}, {}, Set{}},
        {"a video onto a window, keep playing",
         false,
         "B",
         drop({"V"}),
         {},
         {"V"},
         {"V"},
         Set{"B"}},
        {"an unreadable torrent file",
         false,
         {},
         drop({"missing"}),
         entryMessages::torrentUnreadable,
         {},
         {},
         Set{}},
        {"a damaged torrent file",
         false,
         {},
         drop({"damaged"}),
         entryMessages::torrentRefused,
         {},
         {},
         Set{}},
        {"a text file", false, {}, drop({"notes"}), entryMessages::nothingUsable, {}, {}, Set{}},
        {"a web address", false, {}, drop({"web"}), entryMessages::nothingUsable, {}, {}, Set{}},
        {"a video that is gone",
         false,
         {},
         drop({"gone"}),
         entryMessages::fileMissing,
         {},
         {},
         Set{}},
        {"a text file beside a torrent file",
         false,
         {},
         drop({"notes", "T1"}),
         {},
         {"T1"},
         {},
         Set{"T1"}},
        // The last element handled leaves its message: the success before it is overwritten.
        {"a good and a damaged torrent file",
         false,
         {},
         drop({"T1", "damaged"}),
         entryMessages::torrentRefused,
         {"T1"},
         {},
         Set{"T1"}},
        {"a failure, then a success",
         false,
         {},
         [this](AppModel& m) {
             m.openText(QStringLiteral("nope"));
             m.openText(magnet("A"));
         },
         {},
         {"A"},
         {},
         Set{"A"}},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        test::TempHome rowHome;
        players.made.clear();
        AppModel& model = makeApp();
        model.transferSettings().setPlayNewTorrentsImmediately(route.playNow);
        if (!route.openFirst.isEmpty()) {
            model.openText(magnet(route.openFirst));
            ASSERT_EQ(windowNames(), QStringList{route.openFirst});
        }
        route.act(model);
        EXPECT_EQ(model.entryError(), route.message);
        EXPECT_EQ(windowNames(), route.windows);
        EXPECT_EQ(players.made.isEmpty() ? QStringList() : named(players.made.first()->switches),
                  route.switches);
        EXPECT_EQ(library(), route.library);
        app.reset();
    }
}

// A window follows what it shows: its entry moves to the new key, the old key is free, and
// closing the window removes the entry under the new key.
TEST_F(RouteFixture, AWindowsKeyMovesWhenItSwitchesSource) {
    AppModel& model = makeApp();
    model.transferSettings().setPlayNewTorrentsImmediately(true);
    model.openText(magnet("B"));
    FakePlayerWindow* window = players.made.first();
    const QString keyA = QString::fromStdString(seeders[0]->infoHash());
    const QString keyB = QString::fromStdString(seeders[1]->infoHash());
    ASSERT_EQ(fakeOf(model.player(keyB)), window);

    model.openText(magnet("A"));
    EXPECT_EQ(fakeOf(model.player(keyA)), window);
    EXPECT_FALSE(model.player(keyB));
    EXPECT_EQ(window->fakeWindow()->title, model.player(keyA)->model->displayName());

    // The library row of B now opens a window of its own.
    model.openLibraryItem(model.engine().item(keyB));
    EXPECT_EQ(keys(), (QStringList{keyB, keyA}));

    window->close();
    EXPECT_EQ(keys(), QStringList{keyB});
    EXPECT_FALSE(model.player(keyA));
}

// Two windows never show one title, and every open window stays tracked: asking for a title that
// a window already shows brings that window forward; the front window is the one used last.
TEST_F(RouteFixture, ATitleOnScreenComesForwardAndTheLastUsedWindowIsTheFront) {
    AppModel& model = makeApp();
    model.transferSettings().setPlayNewTorrentsImmediately(true);
    const QString keyA = QString::fromStdString(seeders[0]->infoHash());
    const QString keyB = QString::fromStdString(seeders[1]->infoHash());
    const QString keyC = QString::fromStdString(seeders[2]->infoHash());
    model.openText(magnet("A"));
    model.openLibraryItem(model.engine().addMagnet(magnet("B")));
    ASSERT_EQ(keys(), (QStringList{keyB, keyA}));
    FakePlayerWindow* windowA = players.made[0];
    FakePlayerWindow* windowB = players.made[1];

    // A is in Picture in Picture; pasting its magnet ends that and brings it forward, while B
    // keeps playing B.
    windowA->setPiP(true);
    model.openText(magnet("A"));
    EXPECT_EQ(windowA->pipEnds, 1);
    EXPECT_EQ(keys(), (QStringList{keyA, keyB}));
    EXPECT_TRUE(windowB->switches.isEmpty() && windowA->switches.isEmpty());

    // The user clicks into B: B is the front window, and the next paste switches B, not A.
    windows.giveKey(windowA->fakeWindow(), windowB->fakeWindow());
    EXPECT_EQ(model.frontPlayer()->key, keyB);
    model.openText(magnet("C"));
    EXPECT_EQ(windowB->switches, QStringList{keyC});
    EXPECT_EQ(keys(), (QStringList{keyC, keyA}));

    // Switching B to A's title brings A forward instead: still two windows, two titles.
    model.openDroppedURLs({tokens[QStringLiteral("mA")]});
    EXPECT_EQ(keys(), (QStringList{keyA, keyC}));
    EXPECT_EQ(windowB->switches, QStringList{keyC});
}

// A link that names one file of a torrent (an addon's episode of a season pack): the torrent is
// added whole, and the named file is where its player starts.
TEST_F(RouteFixture, ALinkThatNamesAFileStartsThere) {
    test::SeederOptions options;
    options.folder = "Pack";
    options.files = {{"E01.mkv", 256 * 1024}, {"E02.mkv", 256 * 1024}};
    test::LoopbackSeeder pack(options);
    ASSERT_TRUE(pack.ok());
    const QString hash = QString::fromStdString(pack.infoHash());
    AppModel& model = makeApp();
    model.openText(QString::fromStdString(pack.magnet("&so=1")));
    EXPECT_EQ(keys(), QStringList{hash});
    EXPECT_EQ(model.resumeStore().lastPlayedFile(hash), 1);
    const auto stored = model.history().magnetFor(hash);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains(QLatin1String("so="))) << stored->toStdString();
}

// A search result's .torrent address: a server that answers 404, stalls, or sends 50 MB gives the
// result's message within the download's time-out; a real torrent file opens a window.
TEST_F(RouteFixture, ASearchResultsTorrentFileIsDownloadedWithinItsBounds) {
    test::TestHttpServer server;
    server.route("/missing.torrent", test::TestResponse::withStatus(404, "no such torrent"));
    test::TestResponse stall;
    stall.stall = true;
    server.route("/stalled.torrent", stall);
    test::TestResponse huge;
    huge.generatedBodyBytes = 50LL * 1024 * 1024;
    server.route("/huge.torrent", huge);
    server.route("/a.torrent",
                 test::TestResponse::text(std::string(seeders[0]->torrentData().begin(),
                                                      seeders[0]->torrentData().end()),
                                          "application/x-bittorrent"));

    AppModelOptions options;
    options.torrentDownload.requestTimeoutMs = 1500;
    options.torrentDownload.resourceTimeoutMs = 3000;
    AppModel& model = makeApp(options);
    const auto result = [&](const char* path) {
        SearchResult r;
        r.id = QStringLiteral("feed:test:") + QString::fromLatin1(path);
        r.link = Link::makeTorrentURL(QUrl(server.url(QString::fromLatin1(path))));
        return r;
    };
    for (const char* path : {"/missing.torrent", "/stalled.torrent", "/huge.torrent"}) {
        SCOPED_TRACE(path);
        model.showError(QStringLiteral("an earlier message"));
        QElapsedTimer clock;
        clock.start();
        model.openSearchResult(result(path));
        ASSERT_TRUE(
            waitUntil([&] { return model.entryError() == entryMessages::resultFailed; }, 10'000));
        EXPECT_LT(clock.elapsed(), options.torrentDownload.resourceTimeoutMs + 1000);
        EXPECT_TRUE(model.players().isEmpty());
        EXPECT_TRUE(model.engine().items().empty());
    }
    EXPECT_LE(server.bodyBytesSent("/huge.torrent"), 20LL * 1024 * 1024) << "the cap cut it";

    model.openSearchResult(result("/a.torrent"));
    ASSERT_TRUE(waitUntil([&] { return !model.players().isEmpty(); }, 10'000));
    EXPECT_EQ(keys(), QStringList{QString::fromStdString(seeders[0]->infoHash())});
    EXPECT_FALSE(model.entryError());
}

}  // namespace
}  // namespace rillow
