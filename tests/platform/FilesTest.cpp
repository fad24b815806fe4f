/*
 * Checks the platform file helpers against a temporary home. These cover atomic writes and the
 * sweep of their leftover temporaries, XDG folder lookup, network mode switches, log output, the
 * UserDefaults key-value store and the delayed-flush JsonStore. PlatformFiles derives from
 * TempHomeTest, whose home supplies the data, config and temporary folders the code resolves.
 * CountingStore subclasses JsonStore to count encodes, so the tests can see how many writes a
 * burst of changes leads to.
 */
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "platform/JsonStore.h"
#include "platform/Log.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <csignal>

using namespace rillow;
class PlatformFiles : public rillow::test::TempHomeTest {};

namespace {

// A file that is missing or cannot be opened reads as empty, so later comparisons simply fail.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Writing twice checks that an existing file is replaced. A parent folder that does not exist
// makes opening fail, which is reported as openFailed and does not create the folder.
TEST_F(PlatformFiles, AtomicWriteReplacesAndReportsFailures) {
    const QString path = home.path() + QStringLiteral("/state.json");
    EXPECT_EQ(writeFileAtomically(path, "old"), AtomicWriteError::none);
    EXPECT_EQ(writeFileAtomically(path, "new content"), AtomicWriteError::none);
    EXPECT_EQ(readAll(path), "new content");
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("state.json*")}, QDir::Files).size(), 1);
    EXPECT_EQ(writeFileAtomically(home.path() + QStringLiteral("/missing/x.json"), "x"),
              AtomicWriteError::openFailed);
}

// A writer killed at any moment leaves the old or the new document, never a mixture.
TEST_F(PlatformFiles, AtomicWriteSurvivesKillAtAnyMoment) {
    const QString path = home.path() + QStringLiteral("/killed.json");
    // Forty rounds, each killing the helper writer at a random 1 to 30 ms after its first output,
    // so the kill lands at a different point of a write each time.
    for (int round = 0; round < 40; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(RILLOW_ATOMIC_WRITER), {path});
        ASSERT_TRUE(writer.waitForReadyRead(10'000));
        QThread::usleep(QRandomGenerator::global()->bounded(1'000, 30'000));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        writer.waitForFinished();
        const QJsonDocument document = QJsonDocument::fromJson(readAll(path));
        ASSERT_TRUE(document.isObject()) << "round " << round;
        const QJsonObject object = document.object();
        ASSERT_TRUE(object.value(QStringLiteral("counter")).isDouble());
        const QString payload = object.value(QStringLiteral("payload")).toString();
        const long long counter = object.value(QStringLiteral("counter")).toInteger();
        // The payload's length and letter both come from the counter, so a document that mixed two
        // writes fails here. For counter 9, the payload must be 200000 + 2 × 10000 = 220000 copies
        // of 'j'.
        ASSERT_EQ(payload.size(), 200'000 + (counter % 7) * 10'000);
        ASSERT_EQ(payload.count(QLatin1Char('a' + char(counter % 26))), payload.size());
    }
    // What the killed writers left behind goes at the next start; the document stays.
    removeStrayTemporaries(home.path());
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("killed.json*")}, QDir::Files),
              QStringList{QStringLiteral("killed.json")});
}

// The start-up sweep removes our writers' leftovers and nothing else.
TEST_F(PlatformFiles, StrayTemporariesGoAndNothingElse) {
    const QString root = home.path() + QStringLiteral("/State");
    // root gets a subfolder with a deeper one inside it, so the depth limit of the sweep can be
    // tested.
    ASSERT_TRUE(makeFolders(root + QStringLiteral("/tt0111161/deeper")));
    const QString outside = home.path() + QStringLiteral("/outside.json");
    auto write = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    ASSERT_TRUE(write(outside));
    struct Entry {
        const char* path;  // under root
        bool removed;
    };
    // A name is swept only when it is a regular file within the requested depth that nobody has
    // locked. Its name must also be a non-empty name followed by .tmp- and exactly six characters.
    // Three entries meet all of this, which is the count the sweep must return.
    const std::vector<Entry> entries = {
        {"positions.json.tmp-a1B2c3", true},
        {"0123456789abcdef0123456789abcdef01234567.resume.tmp-ZZZZZZ", true},
        {"tt0111161/index.json.tmp-Q9w8E7", true},     // one level down
        {"tt0111161/deeper/x.srt.tmp-Q9w8E7", false},  // below the depth asked for
        {"positions.json", false},
        {"notes.tmp-12345", false},                // five characters: not mkstemp's
        {"notes.tmp-1234567", false},              // seven
        {"positions.json.tmp-a1B2c3.bak", false},  // something else's name
        {".tmp-abcdef", false},                    // no name before it
        {"held.json.tmp-HELD00", false},           // a writer still holds it
    };
    for (const Entry& entry : entries) ASSERT_TRUE(write(root + u'/' + QLatin1String(entry.path)));
    // Not files of ours either: a link to a file elsewhere and a folder, both with our pattern.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link.json.tmp-LINK00")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/folder.json.tmp-DIR000")));
    // An exclusive flock stands for a writer still at work, and the sweep must leave a locked
    // temporary alone.
    const int held = ::open(QFile::encodeName(root + QStringLiteral("/held.json.tmp-HELD00")),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Depth 1 reaches root and its direct subfolders only. Three files go, while the link, the
    // folder and the outside file the link points to all survive.
    EXPECT_EQ(removeStrayTemporaries(root, 1), 3);
    for (const Entry& entry : entries)
        EXPECT_EQ(QFileInfo::exists(root + u'/' + QLatin1String(entry.path)), !entry.removed)
            << entry.path;
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/link.json.tmp-LINK00")).isSymLink());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/folder.json.tmp-DIR000")).isDir());
    EXPECT_EQ(readAll(outside), "x");
    ::close(held);
    // Once its writer is gone, the held one is stray too.
    EXPECT_EQ(removeStrayTemporaries(root), 1);
}

TEST_F(PlatformFiles, FoldersFollowTheEnvironment) {
    // Inside the fixture, each folder is the one its XDG variable or TMPDIR names.
    EXPECT_EQ(applicationSupportFolder(), home.dataHome());
    EXPECT_EQ(configurationFolder(), home.configHome());
    EXPECT_EQ(temporaryFolder(), home.tmp());

    // Without XDG_DATA_HOME, or with a relative value, the lookup falls back to HOME plus
    // /.local/share. Once HOME is gone too, there is no folder at all.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(applicationSupportFolder(), home.path() + QStringLiteral("/.local/share"));
    qputenv("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(applicationSupportFolder(), home.path() + QStringLiteral("/.local/share"));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_FALSE(applicationSupportFolder().has_value());
    // With TMPDIR unset, the temporary folder is /tmp.
    qunsetenv("TMPDIR");
    EXPECT_EQ(temporaryFolder(), QStringLiteral("/tmp"));
}

TEST(NetworkMode, LoopbackAndServiceOverrides) {
    EXPECT_TRUE(isLoopbackMode()) << "the test kit runs every test in loopback mode";
    // An empty RILLOW_NETWORK turns loopback mode off. forceLoopbackMode then turns it back on,
    // leaving the mode as this test found it.
    qputenv("RILLOW_NETWORK", "");
    EXPECT_FALSE(isLoopbackMode());
    forceLoopbackMode();
    EXPECT_TRUE(isLoopbackMode());

    // serviceBaseAddress returns the variable's value when it is set and the built-in address
    // otherwise.
    qunsetenv("RILLOW_TEST_SERVICE");
    EXPECT_EQ(serviceBaseAddress("RILLOW_TEST_SERVICE", QStringLiteral("https://built.in")),
              QStringLiteral("https://built.in"));
    qputenv("RILLOW_TEST_SERVICE", "http://127.0.0.1:9");
    EXPECT_EQ(serviceBaseAddress("RILLOW_TEST_SERVICE", QStringLiteral("https://built.in")),
              QStringLiteral("http://127.0.0.1:9"));
}

// Standard error gets every line; our own start with "Rillow: ". (The system log copy is not
// checked: the test machine may have no syslog socket.)
TEST(Log, OwnLinesStartWithTheProductName) {
    ::testing::internal::CaptureStderr();
    // log adds the "Rillow: " prefix while logRaw writes its text as given, and each line ends
    // with a newline.
    log(QStringLiteral("could not write %1").arg(42));
    logRaw(QStringLiteral("Rillow mpv error (volume): invalid"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Rillow: could not write 42\nRillow mpv error (volume): invalid\n");
}

TEST_F(PlatformFiles, UserDefaultsTypesPersistAndMismatchGivesNothing) {
    // The shared store writes to a file under the temporary config home, and a second UserDefaults
    // over the same path reads it back.
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setString(QStringLiteral("text"), QStringLiteral("héllo"));
    defaults.setNumber(QStringLiteral("number"), 2.5);
    defaults.setInteger(QStringLiteral("integer"), 90);
    defaults.setBoolean(QStringLiteral("flag"), false);
    defaults.setStringList(QStringLiteral("list"), {QStringLiteral("a"), QStringLiteral("b")});
    // Binary data with a zero byte and 0xff, to check that bytes survive the round trip unchanged.
    defaults.setData(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
    defaults.setString(QStringLiteral("gone"), QStringLiteral("x"));
    defaults.remove(QStringLiteral("gone"));

    // A second store over the same file sees everything the first wrote.
    UserDefaults reread(defaults.path());
    EXPECT_TRUE(reread.path().startsWith(home.configHome()));
    EXPECT_EQ(reread.string(QStringLiteral("text")), QStringLiteral("héllo"));
    EXPECT_EQ(reread.number(QStringLiteral("number")), 2.5);
    EXPECT_EQ(reread.integer(QStringLiteral("integer")), 90);
    EXPECT_EQ(reread.boolean(QStringLiteral("flag")), false);
    EXPECT_EQ(reread.stringList(QStringLiteral("list")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reread.data(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(reread.contains(QStringLiteral("gone")));

    // Reading a key as a type other than the one stored gives an empty optional, and so does
    // reading a missing key.
    EXPECT_FALSE(reread.boolean(QStringLiteral("text")).has_value());
    EXPECT_FALSE(reread.string(QStringLiteral("data")).has_value());
    EXPECT_FALSE(reread.data(QStringLiteral("text")).has_value());
    EXPECT_FALSE(reread.stringList(QStringLiteral("number")).has_value());
    EXPECT_FALSE(reread.number(QStringLiteral("missing")).has_value());
}

TEST_F(PlatformFiles, UserDefaultsSurviveACorruptFileAndAMissingFolder) {
    const QString path = home.configHome() + QStringLiteral("/Rillow/defaults.json");
    QDir().mkpath(home.configHome() + QStringLiteral("/Rillow"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"broken\": ");
    file.close();
    // reloadStandard makes the shared store read the corrupt file again. The broken document loads
    // as empty, and the next write replaces it with a valid one.
    UserDefaults::reloadStandard();
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("broken")));
    UserDefaults::standard().setBoolean(QStringLiteral("ok"), true);
    EXPECT_EQ(UserDefaults(path).boolean(QStringLiteral("ok")), true);

    // An empty path gives a store kept only in memory, which still answers reads.
    UserDefaults memoryOnly{QString()};
    memoryOnly.setInteger(QStringLiteral("n"), 3);
    EXPECT_EQ(memoryOnly.integer(QStringLiteral("n")), 3);
}

namespace {

// A JsonStore whose document is a list of ints. loaded keeps what the store found at construction,
// and encodes counts each call to encode.
class CountingStore : public JsonStore {
public:
    explicit CountingStore(QString path) : JsonStore(std::move(path)) { loaded = loadDocument(); }
    void change(int value) {
        values.append(value);
        // scheduleFlush only arms a delayed write, so many calls before it fires end in a single
        // encode.
        scheduleFlush();
    }
    std::optional<QJsonDocument> loaded;
    QJsonArray values;
    mutable int encodes = 0;

protected:
    QByteArray encode() const override {
        ++encodes;
        return QJsonDocument(values).toJson(QJsonDocument::Compact);
    }
};

}  // namespace

TEST_F(PlatformFiles, JsonStoreWritesOnceAfterABurst) {
    const QString path = home.dataHome() + QStringLiteral("/Rillow/State/store.json");
    CountingStore store(path);
    EXPECT_FALSE(store.loaded.has_value());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i) store.change(i);
    EXPECT_TRUE(store.hasPendingFlush());
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(rillow::test::waitUntil([&] { return QFile::exists(path); }, 6000));
    // The write comes no sooner than kFlushDelayMs after the first change, with 50 ms allowed for
    // timer slack.
    EXPECT_GE(clock.elapsed(), JsonStore::kFlushDelayMs - 50);
    // Ten changes lead to one encode, because the burst was merged.
    EXPECT_EQ(store.encodes, 1);
    EXPECT_EQ(readAll(path), "[0,1,2,3,4,5,6,7,8,9]");

    CountingStore reloaded(path);
    ASSERT_TRUE(reloaded.loaded.has_value());
    EXPECT_EQ(reloaded.loaded->array().size(), 10);
}

TEST_F(PlatformFiles, JsonStoreFlushNowCancelsThePendingWriteAndRetriesAfterErrors) {
    // A plain file where the folder should be makes every write fail.
    const QString blocker = home.path() + QStringLiteral("/blocked");
    QFile(blocker).open(QIODevice::WriteOnly);
    CountingStore store(blocker + QStringLiteral("/store.json"));
    store.change(1);
    // flushNow writes at once and clears the pending timer even though this write fails, so no
    // retry runs on its own. The value stays in values and is written with the next successful
    // flush, giving [1,2].
    store.flushNow();
    EXPECT_FALSE(store.hasPendingFlush());
    EXPECT_EQ(store.encodes, 1);

    QFile::remove(blocker);
    store.change(2);
    store.flushNow();
    EXPECT_EQ(readAll(blocker + QStringLiteral("/store.json")), "[1,2]");

    // Undecodable content loads as nothing.
    QFile file(blocker + QStringLiteral("/store.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1,");
    file.close();
    EXPECT_FALSE(CountingStore(file.fileName()).loaded.has_value());
}
