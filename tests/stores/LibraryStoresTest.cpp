/*
 * Tests for the history and favorites stores on a temporary home: where their files go, how keys
 * match, when writes happen, and how damaged or interrupted files load. A store reads its JSON
 * array when constructed, marks a write as pending on change, writes at once on flushNow, and
 * writes pending changes when destroyed. The tests therefore build a fresh store to see what
 * reached disk. The last test kills a separate writer process mid-write to show a flushed entry
 * survives.
 */
#include "stores/HistoryStore.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <csignal>

using namespace rillow;
// The fixture's home supplies the dataHome, tmp and path folders that expected file paths are
// built from.
class LibraryStores : public rillow::test::TempHomeTest {};

namespace {

// A lower-case 40-digit hash. Tests change its case or leading digits to make matching or distinct
// keys.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Gives an empty array when the file is missing or does not hold a JSON array, so size checks fail
// rather than index out of range.
QJsonArray readArray(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Parent folders are made first so a store's folder can be seeded before any store exists. An
// ASSERT inside this void helper only returns from the helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST_F(LibraryStores, HistoryRecordsByLowerCaseKeyAndKeepsTheMagnet) {
    HistoryStore history;
    EXPECT_EQ(history.url(), home.dataHome() + QStringLiteral("/Rillow/State/history.json"));
    // The upper-case hash with a magnet. The lower-case record below updates this same entry.
    history.record(kHash.toUpper(), QStringLiteral("First"), QStringLiteral("magnet:?xt=1"));
    // A distinct hash with no magnet, recorded second so it is front() on the next line.
    history.record(QStringLiteral("ffff") + kHash.mid(4), QStringLiteral("Other"), std::nullopt);
    const QDateTime before = history.entries().front().date;
    // The next record's date must be a later one: the clock moves on first.
    while (QDateTime::currentDateTimeUtc() <= before) QThread::yieldCurrentThread();
    // Recording a known hash moves its entry to the front with the new name and a new date. A
    // nullopt magnet keeps the stored magnet.
    history.record(kHash, QStringLiteral("Renamed by record"), std::nullopt);

    ASSERT_EQ(history.entries().size(), 2);
    const HistoryEntry& front = history.entries().front();
    EXPECT_EQ(front.infoHash, kHash);
    EXPECT_EQ(front.name, QStringLiteral("Renamed by record"));
    EXPECT_EQ(front.magnet, QStringLiteral("magnet:?xt=1"));
    EXPECT_GT(front.date, before);
    EXPECT_EQ(history.magnetFor(kHash.toUpper()), QStringLiteral("magnet:?xt=1"));
    EXPECT_FALSE(history.magnetFor(history.entries()[1].infoHash).has_value());

    history.flushNow();
    const QJsonArray file = readArray(history.url());
    ASSERT_EQ(file.size(), 2);
    EXPECT_FALSE(file[1].toObject().contains(QStringLiteral("magnet")))
        << "an absent magnet is left out, not written as null";
    // Dates are seconds since 2001-01-01 UTC.
    const double seconds = file[0].toObject().value(QStringLiteral("date")).toDouble();
    // 978307200 is the Unix time of that reference date, so subtracting it gives the file's unit.
    // The 5-second margin covers the test's run time.
    EXPECT_NEAR(seconds, (QDateTime::currentSecsSinceEpoch() - 978307200.0), 5.0);
}

// rename changes only a known entry, and only to a new, non-empty name. An empty name, an unknown
// hash and the same name all leave the entries, the pending-write flag and the signal untouched.
TEST_F(LibraryStores, HistoryRenameRules) {
    HistoryStore history;
    history.record(kHash, QStringLiteral("A"), std::nullopt);
    // Recorded last, so it sits at index 0 and A at index 1, which the checks after the rename
    // rely on.
    history.record(QStringLiteral("1") + kHash.mid(1), QStringLiteral("B"), std::nullopt);
    history.flushNow();
    const QList<HistoryEntry> before = history.entries();
    QSignalSpy changed(&history, &HistoryStore::entriesChanged);

    struct Case {
        QString hash, name;
    };
    for (const Case& c :
         {Case{kHash, QString()}, Case{QStringLiteral("9") + kHash.mid(1), QStringLiteral("X")},
          Case{kHash, QStringLiteral("A")}}) {
        history.rename(c.hash, c.name);
        EXPECT_EQ(history.entries(), before);
        EXPECT_FALSE(history.hasPendingFlush()) << "no change, no write";
    }
    EXPECT_EQ(changed.count(), 0);

    // The upper-case hash still finds the entry. One entriesChanged is emitted, and a write is
    // then pending.
    history.rename(kHash.toUpper(), QStringLiteral("A, renamed"));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(history.entries().size(), 2);
    EXPECT_EQ(history.entries()[1].name, QStringLiteral("A, renamed")) << "stays in place";
    EXPECT_EQ(history.entries()[1].date, before[1].date) << "keeps its date";
    EXPECT_TRUE(history.hasPendingFlush());
}

// Adding and then removing the same favorite before the delayed write leaves a file holding only
// the earlier local entry. Favorite ids match exactly, unlike history hashes.
TEST_F(LibraryStores, FavouriteToggledTwiceWritesOneFileWithoutIt) {
    FavoritesStore favorites;
    favorites.add({QStringLiteral("local-") + QString(64, QLatin1Char('a')),
                   QStringLiteral("Clip"),
                   QStringLiteral("/videos/clip.mkv"),
                   {}});
    favorites.flushNow();
    const FavoriteEntry torrent{kHash, QStringLiteral("Movie"), std::nullopt, {}};
    // The player's toggle: remove when present, else add.
    for (int i = 0; i < 2; ++i) {
        if (favorites.contains(torrent.id))
            favorites.remove(torrent.id);
        else
            favorites.add(torrent);
    }
    EXPECT_FALSE(favorites.contains(kHash));
    EXPECT_FALSE(favorites.contains(kHash.toUpper())) << "ids match exactly";
    // The toggles are not flushed by hand. This waits up to six seconds for the timed write to
    // clear the pending flag.
    ASSERT_TRUE(test::waitUntil([&] { return !favorites.hasPendingFlush(); }, 6000));
    const QJsonArray file = readArray(favorites.url());
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(file[0].toObject().value(QStringLiteral("path")).toString(),
              QStringLiteral("/videos/clip.mkv"));

    favorites.add(torrent);
    favorites.flushNow();
    const QJsonObject written = readArray(favorites.url())[0].toObject();
    EXPECT_EQ(written.value(QStringLiteral("id")).toString(), kHash);
    // A favorite with a nullopt path is written without a path key.
    EXPECT_FALSE(written.contains(QStringLiteral("path"))) << "a torrent has no path key";

    favorites.clear();
    favorites.flushNow();
    // After a written clear, a second clear has nothing to remove and so marks no write.
    favorites.clear();
    EXPECT_FALSE(favorites.hasPendingFlush()) << "clearing an empty list writes nothing";
}

// A history file loads only when every element is valid. One element without a date, a wrong type,
// a non-array or truncated JSON all load as an empty list. Keys may come in any order, and magnet
// may be null.
TEST_F(LibraryStores, FilesLoadWholeOrNotAtAll) {
    const QString folder = home.dataHome() + QStringLiteral("/Rillow/State");
    struct Case {
        const char* name;
        QByteArray content;
        int expected;
    };
    const Case cases[] = {
        {"keys in any order, null magnet",
         R"([{"date":10.5,"magnet":null,"name":"A","infoHash":"aa"},{"infoHash":"bb","name":"B","date":1}])",
         2},
        {"one element without a date",
         R"([{"infoHash":"aa","name":"A","date":1},{"infoHash":"bb","name":"B"}])", 0},
        {"a number where a text belongs", R"([{"infoHash":7,"name":"A","date":1}])", 0},
        {"a magnet of the wrong type", R"([{"infoHash":"aa","name":"A","date":1,"magnet":3}])", 0},
        {"not an array", R"({"infoHash":"aa"})", 0},
        {"truncated", R"([{"infoHash":"aa","na)", 0},
    };
    for (const Case& c : cases) {
        writeFile(folder + QStringLiteral("/history.json"), c.content);
        HistoryStore history;
        EXPECT_EQ(history.entries().size(), c.expected) << c.name;
    }
    HistoryStore history;  // the last, truncated file
    EXPECT_TRUE(history.entries().isEmpty());
    history.record(kHash, QStringLiteral("Fresh"), std::nullopt);
    history.flushNow();
    EXPECT_EQ(HistoryStore().entries().size(), 1) << "the bad file is replaced by the next write";

    // Favorites accept a null path and a fractional date. referenceSeconds turns the loaded date
    // back into the file's seconds, 3.25.
    writeFile(folder + QStringLiteral("/favorites.json"),
              R"([{"id":"x","name":"X","date":3.25,"path":null}])");
    FavoritesStore favorites;
    ASSERT_EQ(favorites.entries().size(), 1);
    EXPECT_FALSE(favorites.entries()[0].path.has_value());
    EXPECT_EQ(referenceSeconds(favorites.entries()[0].date), 3.25);
}

// A store that goes away with a write pending makes that write first.
TEST_F(LibraryStores, PendingChangesAreWrittenWhenTheStoreGoes) {
    {
        // Both stores go out of scope at the closing brace with writes still pending. The fresh
        // stores below read what those writes left.
        HistoryStore history;
        FavoritesStore favorites;
        history.record(kHash, QStringLiteral("A"), std::nullopt);
        favorites.add(FavoriteEntry{kHash, QStringLiteral("Movie"), std::nullopt, {}});
        EXPECT_TRUE(history.hasPendingFlush());
        EXPECT_TRUE(favorites.hasPendingFlush());
    }
    EXPECT_EQ(HistoryStore().entries().size(), 1);
    EXPECT_TRUE(FavoritesStore().contains(kHash));
}

// With neither XDG_DATA_HOME nor HOME set, the state folder is the fixture's tmp folder, and
// history.json sits directly in it with no subfolders.
TEST_F(LibraryStores, WithoutApplicationSupportTheStateFolderIsTheTemporaryFolder) {
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(libraryStateFolder(), home.tmp());
    EXPECT_EQ(HistoryStore().url(), home.tmp() + QStringLiteral("/history.json"));
}

// A writer killed at any moment loses nothing it had flushed before its last write began.
TEST_F(LibraryStores, KillDuringWriteLosesNothingOlderThanTheLastWrite) {
    // The path is passed explicitly, so the writer process and the checking store share one file.
    const QString path = home.path() + QStringLiteral("/history.json");
    // Fifteen rounds. Each kill comes 3 ms later than the last, from 5 ms up to 47 ms, so kills
    // land at different points in a write.
    for (int round = 0; round < 15; ++round) {
        QProcess writer;
        // The macro names the writer program, started with the file path as its only argument.
        writer.start(QStringLiteral(RILLOW_HISTORY_WRITER), {path});
        // Waiting for the first printed count ensures the writer has flushed at least once before
        // the sleep.
        ASSERT_TRUE(writer.waitForReadyRead(10'000));
        QThread::msleep(5 + round * 3);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        writer.waitForFinished();
        const QList<QByteArray> lines = writer.readAllStandardOutput().trimmed().split('\n');
        // The writer numbers on from the entries already in the file, so its last printed count is
        // the total known to be on disk.
        const int confirmed = lines.back().toInt();
        HistoryStore history(path);
        ASSERT_GE(history.entries().size(), confirmed) << "round " << round;
        // One extra entry is allowed for a kill that came after a write finished but before its
        // count was printed.
        ASSERT_LE(history.entries().size(), confirmed + 1) << "round " << round;
    }
}
