// The subtitle cache on a real temporary folder: naming, the index, generations, pruning.
#include "subtitles/SubtitleStore.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <ctime>

using namespace rillow;

namespace {

// Exercises SubtitleStore on a fresh temporary folder for each test. A save writes the subtitle
// under root/<lower-case scope>/ and appends an entry to that folder's index.json. entries() and
// entry() read that index back, and generation, invalidate, touch and prune act on whole scope
// folders. The helpers read the raw index and backdate folders, so the tests check the on-disk
// layout directly and not only through the store's own accessors. Each test builds its own store
// over root(), so only the process environment is shared between tests.
const QString kScope = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const SubtitleText kSrt{QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nHéllo\n"),
                        QStringLiteral("srt")};

// Wraps a UTF-8 literal as an engaged optional, so languages and expected values can be written
// inline; it never yields nullopt.
std::optional<QString> s(const char* text) {
    return QString::fromUtf8(text);
}

// Reads a scope folder's index.json as a JSON array. A missing file gives an empty array, and so
// does content whose top level is not an array, since QJsonDocument::array() returns an empty
// array then.
QJsonArray indexOf(const QString& folder) {
    QFile f(folder + QStringLiteral("/index.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

// Sets both access and modification times of path to `seconds` before now, to the whole second;
// for example 91 * 86400 puts a folder 91 days back. A failing ASSERT_EQ here returns only from
// this helper, not from the calling test.
void setAge(const QString& path, qint64 seconds) {
    const timespec when{std::time(nullptr) - time_t(seconds), 0};
    const timespec times[2] = {when, when};
    // Flags 0 means a symbolic link at path is followed, so the target's times change.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class SubtitleStoreTest : public ::testing::Test {
protected:
    // A new QTemporaryDir per test, so every test starts without a Subtitles folder. root() only
    // names a path inside it, which the store is then expected to create.
    QTemporaryDir dir;
    QString root() const { return dir.filePath(QStringLiteral("Subtitles")); }
};

}  // namespace

// With TempHome in place the default root sits under its data home and exists once the store is
// built. With both XDG_DATA_HOME and HOME unset, the root falls back to a Subtitles folder
// directly in home.tmp().
TEST_F(SubtitleStoreTest, DefaultRootUnderApplicationSupport) {
    test::TempHome home;
    SubtitleStore store;
    EXPECT_EQ(store.root(), home.dataHome() + QStringLiteral("/Rillow/Subtitles"));
    EXPECT_TRUE(QFileInfo(store.root()).isDir());

    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(SubtitleStore().root(), home.tmp() + QStringLiteral("/Subtitles"));
}

// Files are named <fileIndex>.<language>[.<counter>].<format>. Each new candidate appends one
// index entry, and saving a known candidate again returns the same path.
TEST_F(SubtitleStoreTest, NamingAndIndex) {
    SubtitleStore store(root());
    const auto first = store.save(kSrt, "c1", s("en"), "English · One", kScope, 0, 0);
    ASSERT_TRUE(first);
    // The first file for index 0 and language en gets no counter.
    EXPECT_EQ(*first, root() + u'/' + kScope + QStringLiteral("/0.en.srt"));
    QFile written(*first);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), kSrt.text.toUtf8());

    // The same candidate again: the existing file, no second entry.
    EXPECT_EQ(store.save(kSrt, "c1", s("en"), "English · One", kScope, 0, 0), first);
    EXPECT_EQ(store.entries(kScope, 0).size(), 1);

    // Names: counters for the same name, normalised language, "und" without one, extension.
    const struct {
        const char* id;
        std::optional<QString> language;
        int fileIndex;
        QString format;
        const char* name;
    } cases[] = {
        {"c2", s("English"), 0, "srt", "0.en.2.srt"}, {"c3", s("en"), 0, "srt", "0.en.3.srt"},
        {"c4", s("pob"), 3, "ass", "3.pt-BR.ass"},    {"c5", std::nullopt, 0, "srt", "0.und.srt"},
        {"c6", s("n/a"), 0, "vtt", "0.und.vtt"},
    };
    // c2 and c3 land on the taken name 0.en.srt, so they get counters 2 and 3. "English" and "pob"
    // are normalised to en and pt-BR in the name only, and an absent or unreadable language
    // becomes und.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto path =
            store.save({kSrt.text, c.format}, c.id, c.language, "t", kScope, c.fileIndex, 0);
        ASSERT_TRUE(path);
        EXPECT_EQ(QFileInfo(*path).fileName(), QString::fromLatin1(c.name));
    }

    // Five of the six saves use file index 0, so five entries are listed in save order: c1, c2,
    // c3, c5, c6. The stored language keeps the value passed in, so c4 lists "pob" while its file
    // name says pt-BR.
    const QList<StoredSubtitle> zero = store.entries(kScope, 0);
    ASSERT_EQ(zero.size(), 5);
    EXPECT_EQ(zero[0], (StoredSubtitle{0, "c1", s("en"), "English · One", "0.en.srt"}));
    EXPECT_EQ(zero[3].language, std::nullopt);
    EXPECT_EQ(store.entries(kScope, 3),
              (QList<StoredSubtitle>{{3, "c4", s("pob"), "t", "3.pt-BR.ass"}}));
    EXPECT_TRUE(store.entries(kScope, 7).isEmpty());

    // The index: compact JSON, no "language" key when there is none.
    const QJsonArray index = indexOf(root() + u'/' + kScope);
    // One index holds all six candidates whatever their file index; index[4] is c5, saved without
    // a language.
    ASSERT_EQ(index.size(), 6);
    EXPECT_FALSE(index[4].toObject().contains(QStringLiteral("language")));
    EXPECT_EQ(index[0].toObject().value(QStringLiteral("fileName")).toString(),
              QStringLiteral("0.en.srt"));

    // The path of a file maps back to its entry, even when written differently.
    EXPECT_EQ(store.entry(root() + u'/' + kScope + QStringLiteral("/./x/../0.en.2.srt"), kScope)
                  ->candidateID,
              QStringLiteral("c2"));
    // A matching file name in another folder does not resolve to this scope's entry.
    EXPECT_FALSE(store.entry(root() + QStringLiteral("/other/0.en.srt"), kScope));
}

// Scopes are folded to lower case before they name a folder. Empty scopes are rejected, and so are
// those over 80 characters, non-ASCII ones and those with a colon, slash or parent reference. On a
// rejected scope, save, entries, touch and invalidate leave the disk untouched.
TEST_F(SubtitleStoreTest, ScopesCaseAndCharacters) {
    SubtitleStore store(root());
    // Upper-case scopes share the lower-case folder.
    ASSERT_TRUE(store.save(kSrt, "c1", s("en"), "t", kScope.toUpper(), 0, 0));
    EXPECT_EQ(store.entries(kScope, 0).size(), 1);
    EXPECT_EQ(store.directory(QStringLiteral("Local-ABC")), root() + QStringLiteral("/local-abc"));
    for (const QString& bad : {QString(), QStringLiteral("a:b"), QStringLiteral("../x"),
                               QStringLiteral("a/b"), QString(81, u'a'), QStringLiteral("ü")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(store.directory(bad), std::nullopt);
        EXPECT_EQ(store.save(kSrt, "c1", s("en"), "t", bad, 0, 0), std::nullopt);
        EXPECT_TRUE(store.entries(bad, 0).isEmpty());
        // touch and invalidate return nothing, so their check is the final listing, which holds
        // only kScope's folder.
        store.touch(bad);
        store.invalidate(bad);
    }
    EXPECT_TRUE(store.directory(QString(80, u'a')));
    // Nothing was written outside the root.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    // Only kScope's folder exists, so directory() on the 80-character scope computed a path
    // without creating it.
    EXPECT_EQ(QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{kScope});
}

// invalidate deletes the scope folder and raises its generation. A save that carries an older
// generation is refused, so work begun before the invalidation cannot bring the folder back.
TEST_F(SubtitleStoreTest, InvalidateRefusesEarlierSaves) {
    SubtitleStore store(root());
    ASSERT_TRUE(store.save(kSrt, "c1", s("en"), "t", kScope, 0, 0));
    // A scope never invalidated reports generation 0; the "other" scope at the end shows the same.
    const int before = store.generation(kScope);
    EXPECT_EQ(before, 0);
    store.invalidate(kScope);
    EXPECT_EQ(store.generation(kScope), 1);
    EXPECT_FALSE(QFileInfo::exists(root() + u'/' + kScope));
    // A download that began before finishes now: refused, nothing written.
    EXPECT_EQ(store.save(kSrt, "c2", s("en"), "t", kScope, 0, before), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root() + u'/' + kScope));
    // The next save with the current generation starts a new folder.
    EXPECT_TRUE(store.save(kSrt, "c3", s("en"), "t", kScope, 0, store.generation(kScope)));
    EXPECT_EQ(store.entries(kScope, 0).size(), 1);
    EXPECT_EQ(store.generation(QStringLiteral("other")), 0);
}

TEST_F(SubtitleStoreTest, DamagedOrMissingIndex) {
    SubtitleStore store(root());
    ASSERT_TRUE(store.save(kSrt, "c1", s("en"), "t", kScope, 0, 0));
    const QString index = root() + u'/' + kScope + QStringLiteral("/index.json");
    // The third damage has a valid first entry and a second whose fileIndex is a string. The whole
    // index reads empty, not just the bad entry.
    for (const QByteArray& damage :
         {QByteArray("{not json"), QByteArray("{\"a\":1}"),
          QByteArray(R"([{"fileIndex":0,"candidateID":"c1","title":"t","fileName":"0.en.srt"},)"
                     R"({"fileIndex":"0","candidateID":"c9","title":"t","fileName":"f"}])")}) {
        QFile f(index);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damage);
        f.close();
        EXPECT_TRUE(store.entries(kScope, 0).isEmpty()) << damage.toStdString();
    }
    // The next save writes an index holding only the new entry.
    const auto path = store.save(kSrt, "c2", s("en"), "t", kScope, 0, 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("0.en.2.srt"));  // 0.en.srt still exists
    // The damaged index was replaced, not merged, so only c2 is listed.
    EXPECT_EQ(store.entries(kScope, 0).size(), 1);

    // A cached file that has disappeared is written again.
    QFile::remove(*path);
    // The index still lists c2, but its file is gone. The save writes it again instead of
    // returning a dead path, and it adds no second entry.
    const auto again = store.save(kSrt, "c2", s("en"), "t", kScope, 0, 0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(QFileInfo::exists(*again));
    EXPECT_EQ(store.entries(kScope, 0).size(), 1);
}

// An index entry names a file of the scope's own folder, nothing else: such an index is damaged,
// and the next save of that candidate writes a file of its own.
TEST_F(SubtitleStoreTest, IndexNamesOnlyFilesOfItsFolder) {
    SubtitleStore store(root());
    const QString folder = root() + u'/' + kScope;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile outside(dir.filePath(QStringLiteral("outside.srt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // Each name tries to point outside the folder: a parent path, an absolute path, "." or "..",
    // an empty name, a subfolder, and a name with an embedded NUL character.
    for (const QString& name :
         {QStringLiteral("../../outside.srt"), dir.filePath(QStringLiteral("outside.srt")),
          QStringLiteral(".."), QStringLiteral("."), QString(), QStringLiteral("a/0.en.srt"),
          QStringLiteral("0.en.srt") + QChar(0) + QStringLiteral("x")}) {
        QJsonObject entry{
            {"fileIndex", 0}, {"candidateID", "c1"}, {"title", "t"}, {"fileName", name}};
        QFile f(folder + QStringLiteral("/index.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonArray{entry}).toJson());
        f.close();
        EXPECT_TRUE(store.entries(kScope, 0).isEmpty()) << name.toStdString();
        const auto saved = store.save(kSrt, "c1", s("en"), "t", kScope, 0, 0);
        ASSERT_TRUE(saved) << name.toStdString();
        // The new file must sit directly in the scope folder, wherever the damaged entry pointed.
        EXPECT_EQ(QFileInfo(*saved).absolutePath(), QFileInfo(folder).absoluteFilePath())
            << saved->toStdString();
        // Reset the folder so the next case does not find the file this save wrote.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
    }
}

// prune keeps the scopes passed to it, matched without regard to case. The 40-character scope not
// passed is removed although it is fresh. local- folders are removed only by age, with the line
// somewhere between 89 and 91 days.
TEST_F(SubtitleStoreTest, TouchAndPrune) {
    SubtitleStore store(root());
    const QString kept = kScope;
    const QString removed = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    const QString oldLocal = QStringLiteral("local-old");
    const QString recentLocal = QStringLiteral("local-recent");
    const QString touchedLocal = QStringLiteral("local-touched");
    for (const QString& scope : {kept, removed, oldLocal, recentLocal, touchedLocal})
        ASSERT_TRUE(store.save(kSrt, "c1", s("en"), "t", scope, 0, 0));
    setAge(root() + u'/' + oldLocal, 91 * 86400);
    setAge(root() + u'/' + recentLocal, 89 * 86400);
    // Backdated 200 days, so only the touch that follows can save this folder from pruning.
    setAge(root() + u'/' + touchedLocal, 200 * 86400);
    store.touch(touchedLocal);
    // touch must set the folder's modification time to now; 60 seconds leaves room for a slow run.
    EXPECT_LT(
        QFileInfo(root() + u'/' + touchedLocal).lastModified().secsTo(QDateTime::currentDateTime()),
        60);

    // A plain file and a link to a folder outside are left alone; the outside stays whole.
    QFile stray(root() + QStringLiteral("/stray.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile precious(outside + QStringLiteral("/precious"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    // A link to an outside folder holding a file: prune must neither remove the link nor delete
    // through it.
    ASSERT_TRUE(QFile::link(outside, root() + QStringLiteral("/linked")));

    store.prune({kept.toUpper()});
    // Sorted by name, so the survivors must match the expected list in order; the link and the
    // plain file are among them.
    const QStringList left =
        QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    EXPECT_EQ(left, (QStringList{kept, QStringLiteral("linked"), recentLocal, touchedLocal,
                                 QStringLiteral("stray.txt")}));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious")));
}

// When a scope's folder is really a link to an outside folder, invalidate gets rid of the link
// without deleting the target's contents.
TEST_F(SubtitleStoreTest, InvalidateDoesNotFollowALink) {
    SubtitleStore store(root());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile precious(outside + QStringLiteral("/precious"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    ASSERT_TRUE(QFile::link(outside, root() + u'/' + kScope));
    store.invalidate(kScope);
    EXPECT_FALSE(QFileInfo(root() + u'/' + kScope).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious")));
}
