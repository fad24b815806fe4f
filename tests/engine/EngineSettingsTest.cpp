/*
 * Tests the seeding, transfer and download-folder settings stores on a temporary home. It covers
 * their defaults when nothing is saved and values that survive a reload of UserDefaults. It checks
 * when seeding limits count as reached, using a table of cases. It also covers choosing, losing
 * and resetting the download folder through an injected folder chooser in place of a real dialog.
 */
#include "engine/EngineSettings.h"
#include "engine/TorrentEngine.h"
#include "platform/FolderChooser.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QSignalSpy>

using namespace rillow;

class EngineSettings : public rillow::test::TempHomeTest {
protected:
    // Puts back an empty chooser so the lambda installed by the folder test, which refers to that
    // test's locals, does not stay installed after them.
    ~EngineSettings() override { setFolderChooser({}); }
};

TEST_F(EngineSettings, DefaultsWithNothingSaved) {
    SeedSettingsStore seed;
    TransferSettingsStore transfer;
    DownloadFolderStore folder;
    EXPECT_FALSE(seed.uploadEnabled());
    EXPECT_EQ(seed.ratioLimit(), 2.0);
    EXPECT_EQ(seed.timeLimitMinutes(), 0);
    EXPECT_FALSE(transfer.playNewTorrentsImmediately());
    EXPECT_FALSE(transfer.backgroundDownloadsEnabled());
    EXPECT_TRUE(folder.usesDefault());
    EXPECT_EQ(folder.folderInUse(), home.dataHome() + QStringLiteral("/Rillow/Downloads"));
    EXPECT_TRUE(QFileInfo(folder.defaultURL()).isDir()) << "the default folder is created";

    // With neither variable set, both paths fall back under home.tmp(): downloads go straight into
    // Downloads, while engine state still sits under Rillow/State.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(DownloadFolderStore().defaultURL(), home.tmp() + QStringLiteral("/Downloads"));
    EXPECT_EQ(TorrentEngine::stateFolder(), home.tmp() + QStringLiteral("/Rillow/State"));
}

TEST_F(EngineSettings, ValuesPersistAndEveryAssignmentWritesAndCallsTheHook) {
    {
        SeedSettingsStore seed;
        int hooks = 0;
        seed.onChange = [&hooks] { ++hooks; };
        QSignalSpy ratioChanged(&seed, &SeedSettingsStore::ratioLimitChanged);
        // 0 differs from the default 2.0, so exactly one ratioLimitChanged fires; the three
        // setters make three hook calls.
        seed.setRatioLimit(0);
        seed.setUploadEnabled(true);
        seed.setTimeLimitMinutes(90);
        EXPECT_EQ(ratioChanged.count(), 1);
        EXPECT_EQ(hooks, 3);

        // An equal value does not notify observers but still writes and calls the hook.
        UserDefaults::standard().remove(QStringLiteral("seedTimeLimitMinutes"));
        seed.setTimeLimitMinutes(90);
        seed.setRatioLimit(0);
        EXPECT_EQ(ratioChanged.count(), 1);
        EXPECT_EQ(hooks, 5);
        // The key was removed just before, so it can only read 90 again if the equal assignment
        // wrote it.
        EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("seedTimeLimitMinutes")), 90);

        TransferSettingsStore transfer;
        int transferHooks = 0;
        transfer.onChange = [&transferHooks] { ++transferHooks; };
        QSignalSpy backgroundChanged(&transfer,
                                     &TransferSettingsStore::backgroundDownloadsEnabledChanged);
        transfer.setBackgroundDownloadsEnabled(true);
        // The second, equal assignment adds no signal but still counts as a hook call, so three
        // calls make three hooks.
        transfer.setBackgroundDownloadsEnabled(true);
        transfer.setPlayNewTorrentsImmediately(true);
        EXPECT_EQ(backgroundChanged.count(), 1);
        EXPECT_EQ(transferHooks, 3);
    }
    UserDefaults::reloadStandard();  // a restart
    // These new stores can only see the values written above through the reloaded defaults.
    SeedSettingsStore seed;
    EXPECT_EQ(seed.ratioLimit(), 0.0) << "a stored 0 means no limit, not the default";
    EXPECT_TRUE(seed.uploadEnabled());
    EXPECT_EQ(seed.timeLimitMinutes(), 90);
    TransferSettingsStore transfer;
    EXPECT_TRUE(transfer.backgroundDownloadsEnabled());
    EXPECT_TRUE(transfer.playNewTorrentsImmediately());
}

// The table expects the ratio to count as up/down, so with nothing downloaded it is never reached.
// Minutes are compared as 60 × minutes against seconds, and either limit alone suffices.
TEST_F(EngineSettings, SeedingLimits) {
    SeedSettingsStore seed;
    struct Case {
        double ratio;
        int minutes;
        qint64 up, down, seconds;
        bool reached;
    };
    // Decimal gigabytes, so 3 * GB / 2 is exactly 1.5e9 and 3 GB over 1.5 GB is a ratio of exactly
    // 2.
    const qint64 GB = 1'000'000'000;
    const Case cases[] = {
        {2.0, 0, 3 * GB, 3 * GB / 2, 0, true},       // ratio 2 reached exactly
        {2.0, 0, 3 * GB - 1, 3 * GB / 2, 0, false},  // just under
        {2.0, 0, 5 * GB, 0, 1'000'000, false},       // downloaded elsewhere: ratio never reached
        {0, 60, 0, 0, 3599, false},
        {0, 60, 0, 0, 3600, true},
        {0, 0, 100 * GB, 1, 1'000'000, false},    // no limits at all
        {-1, -5, 100 * GB, 1, 1'000'000, false},  // negative limits mean none
        {2.0, 60, 0, GB, 3600, true},             // time limit when the ratio is not reached
    };
    // Each case sets both limits, so the same store carries nothing over from the case before.
    for (const Case& c : cases) {
        seed.setRatioLimit(c.ratio);
        seed.setTimeLimitMinutes(c.minutes);
        EXPECT_EQ(seed.limitReached(c.up, c.down, c.seconds), c.reached)
            << c.ratio << " " << c.minutes << " " << c.up << "/" << c.down << " " << c.seconds;
    }
}

TEST_F(EngineSettings, DownloadFolderChooseResetAndAVanishedFolder) {
    const QString chosen = home.path() + QStringLiteral("/Movies");
    QDir().mkpath(chosen);
    FolderChooserRequest asked;
    std::optional<QString> answer;
    // The chooser records the request it was shown and returns whatever `answer` holds; an empty
    // optional acts as a cancel.
    setFolderChooser([&](const FolderChooserRequest& request) {
        asked = request;
        return answer;
    });

    DownloadFolderStore folder;
    QSignalSpy changed(&folder, &DownloadFolderStore::chosenURLChanged);
    EXPECT_FALSE(folder.choose()) << "cancelled";
    EXPECT_EQ(asked.message, QStringLiteral("Choose a folder for Rillow's downloads."));
    EXPECT_EQ(asked.button, QStringLiteral("Choose"));
    // A folder that does not exist is refused like a cancel: no change signal, and the default
    // stays in use.
    answer = home.path() + QStringLiteral("/does-not-exist");
    EXPECT_FALSE(folder.choose());
    EXPECT_TRUE(folder.usesDefault());

    // The trailing slash is dropped: folderInUse compares equal to the path without it.
    answer = chosen + QStringLiteral("/");
    EXPECT_TRUE(folder.choose());
    EXPECT_EQ(folder.folderInUse(), chosen);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(DownloadFolderStore().folderInUse(), chosen) << "the choice persists";

    // A folder that disappeared falls back to the default; the bookmark stays.
    QDir(chosen).removeRecursively();
    // A fresh store decides at construction: with the folder gone it uses the default, yet the
    // saved entry under defaultsKey is left alone.
    DownloadFolderStore afterRemoval;
    EXPECT_TRUE(afterRemoval.usesDefault());
    EXPECT_TRUE(UserDefaults::standard().data(DownloadFolderStore::defaultsKey).has_value());
    QDir().mkpath(chosen);
    EXPECT_EQ(DownloadFolderStore().folderInUse(), chosen) << "and works again once it is back";

    // reset is the second change signal, and unlike a vanished folder it deletes the saved entry.
    folder.reset();
    EXPECT_TRUE(folder.usesDefault());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(UserDefaults::standard().data(DownloadFolderStore::defaultsKey).has_value());
}
