// "Show in Files" against a stand-in file manager on a private D-Bus daemon (no real file
// manager runs here), and its fall-back to opening the folder when none answers.
#include "platform/FileManager.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <optional>

using namespace rillow;

namespace {

// Answers ShowItems on the org.freedesktop.FileManager1 interface and records each call's URIs and
// startup id. ExportAllSlots, used at registration, is what exposes this slot.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown << uris;
        startupIds << startupId;
    }
};

// Each test starts with a private bus running and a folder whose name has a space, non-ASCII
// letters and '#', with an empty file inside. The folder opener is replaced by one that records
// the folder it is given and returns openerWorks.
class FileManagerTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        setFolderOpener([this](const QString& folder) {
            opened << folder;
            return openerWorks;
        });
        folder = home.path() + QStringLiteral("/Rillow Downloads/Ünïcode #1");
        ASSERT_TRUE(QDir().mkpath(folder));
        file = folder + QStringLiteral("/clip.mkv");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Restores the default folder opener, so no later test keeps a recorder that captured this
    // finished fixture.
    void TearDown() override { setFolderOpener({}); }

    // showInFiles reports through a callback that may come later, so this waits for the outcome. A
    // wait that times out counts as failed.
    ShowInFilesOutcome show(const QString& path) {
        std::optional<ShowInFilesOutcome> outcome;
        showInFiles(path, QDBusConnection::sessionBus(),
                    [&](ShowInFilesOutcome o) { outcome = o; });
        EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(ShowInFilesOutcome::failed);
    }

    test::PrivateDbus bus;
    QStringList opened;
    bool openerWorks = true;
    QString folder;
    QString file;
};

}  // namespace

TEST_F(FileManagerTest, FileManagerShowsTheItemSelected) {
    QDBusConnection service =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager"));
    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    EXPECT_EQ(show(folder), ShowInFilesOutcome::shownInFileManager);
    EXPECT_EQ(show(file), ShowInFilesOutcome::shownInFileManager);
    ASSERT_EQ(manager.shown.size(), 2);
    // File URIs, percent-encoded, naming the item itself (the file manager selects it).
    EXPECT_EQ(manager.shown[0],
              QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
    // Space becomes %20, the accented letters become their percent-encoded UTF-8 bytes, and '#'
    // becomes %23, so the name is not cut off at a fragment.
    EXPECT_TRUE(manager.shown[0][0].endsWith("/Rillow%20Downloads/%C3%9Cn%C3%AFcode%20%231"))
        << manager.shown[0][0].toStdString();
    EXPECT_EQ(manager.shown[1],
              QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // No startup id is passed, so both calls carry an empty string.
    EXPECT_EQ(manager.startupIds, QStringList({QString(), QString()}));
    // When the file manager answers, the fallback opener is never called.
    EXPECT_TRUE(opened.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(FileManagerTest, WithoutFileManagerTheFolderOpens) {
    struct Case {
        QString path;
        bool openerWorks;
        ShowInFilesOutcome outcome;
        QStringList opened;
    };
    // A working opener gives openedFolder, and for a file it receives the containing folder. A
    // failing opener is still called once and gives failed. A missing path or an empty one fails
    // without the opener being called at all.
    const Case cases[] = {
        {folder, true, ShowInFilesOutcome::openedFolder, {folder}},
        {file, true, ShowInFilesOutcome::openedFolder, {folder}},  // a file's own folder
        {folder, false, ShowInFilesOutcome::failed, {folder}},
        {folder + QStringLiteral("/missing"), true, ShowInFilesOutcome::failed, {}},
        {QString(), true, ShowInFilesOutcome::failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        opened.clear();
        openerWorks = c.openerWorks;
        EXPECT_EQ(show(c.path), c.outcome);
        EXPECT_EQ(opened, c.opened);
    }
}

#include "FileManagerTest.moc"
