// The preferences' rules over the real stores (user defaults in a temporary home), and the
// subtitle addon check against a loopback addon server that answers, fails and stalls.
#include "app/PreferencesModel.h"
#include "engine/EngineSettings.h"
#include "platform/FolderChooser.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"
#include "search/SearchSource.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "tests/app/PreferenceStores.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <optional>

using namespace rillow;
using test::TestResponse;
using Kind = SearchSource::Kind;

namespace {

// TempHomeTest gives each test a temporary home, so UserDefaults::standard() reads and writes only
// that home. The destructor clears any folder chooser a test installed, so it cannot reach the
// next test.
class PreferencesTest : public test::TempHomeTest {
protected:
    ~PreferencesTest() override { setFolderChooser({}); }
    UserDefaults& defaults() { return UserDefaults::standard(); }
};

using Stores = test::PreferenceStores;

}  // namespace

// What the pickers show for a stored limit, and whether the custom row is open.
TEST_F(PreferencesTest, PickersShowStoredLimits) {
    // Each case gives the stored ratio and minutes (absent means nothing stored), and the label
    // and custom-row state both pickers should show.
    struct Case {
        std::optional<double> ratio;  // absent: nothing stored
        std::optional<int> minutes;
        QString ratioLabel;
        bool ratioRow;
        QString timeLabel;
        bool timeRow;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "2×", false, "No limit", false},  // the defaults
        {1.5, 1440, "1.5×", false, "1 day", false},
        {1.25, 45, "Custom…", true, "Custom…", true},
        {0, 30, "No limit", false, "30 minutes", false},
        {1.0, 60, "1×", false, "1 hour", false},
        {3.0, 360, "3×", false, "6 hours", false},
        {-1, -15, "Custom…", true, "Custom…", true},
        {2.0000001, 1439, "Custom…", true, "Custom…", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratioLabel.toStdString() + " " + c.timeLabel.toStdString());
        // Both keys are removed before each case, so an absent value means nothing stored rather
        // than the previous case's value.
        defaults().remove(QStringLiteral("seedRatioLimit"));
        defaults().remove(QStringLiteral("seedTimeLimitMinutes"));
        if (c.ratio) defaults().setNumber(QStringLiteral("seedRatioLimit"), *c.ratio);
        if (c.minutes) defaults().setInteger(QStringLiteral("seedTimeLimitMinutes"), *c.minutes);
        // The stores and the pane are built after the defaults are written, so each case is read
        // fresh.
        Stores stores;
        GeneralPreferences pane(stores.folder, stores.seed, stores.transfer);
        // value() returns an empty string for an index outside the list, which would fail against
        // every expected label.
        EXPECT_EQ(pane.ratioChoices().value(pane.ratioChoice()), c.ratioLabel);
        EXPECT_EQ(pane.ratioCustomShown(), c.ratioRow);
        EXPECT_EQ(pane.timeChoices().value(pane.timeChoice()), c.timeLabel);
        EXPECT_EQ(pane.timeCustomShown(), c.timeRow);
    }
}

// Presets write at once and close the custom row; "Custom…" opens it and keeps the value; the
// custom row's field and stepper stay in range and on two fraction digits.
TEST_F(PreferencesTest, PickerChoicesAndCustomRowsWriteTheStore) {
    // Checks how picker choices and the custom row write the seed store.
    Stores stores;
    GeneralPreferences pane(stores.folder, stores.seed, stores.transfer);
    QSignalSpy ratioChoiceChanges(&pane, &GeneralPreferences::ratioChoiceChanged);
    int hooks = 0;
    // The hook counts writes made through the pane's store, so "Custom…" can be shown to write
    // nothing.
    stores.seed.onChange = [&hooks] { ++hooks; };
    // These read through a fresh store each time, so they show what reached the user defaults and
    // not only the pane's own store's state.
    const auto storedRatio = [&] { return SeedSettingsStore().ratioLimit(); };
    const auto storedMinutes = [&] { return SeedSettingsStore().timeLimitMinutes(); };

    pane.setRatioChoice(2);  // "1.5×"
    EXPECT_EQ(storedRatio(), 1.5);
    EXPECT_FALSE(pane.ratioCustomShown());
    EXPECT_EQ(hooks, 1);
    pane.setRatioChoice(5);  // "Custom…": the row opens, nothing is written
    EXPECT_TRUE(pane.ratioCustomShown());
    EXPECT_EQ(pane.ratioText(), "1.5");
    EXPECT_EQ(hooks, 1);
    // There are two notices so far: one for choice 2 and one for choice 5. Choosing 5 again is no
    // change and sends none.
    EXPECT_EQ(ratioChoiceChanges.count(), 2);
    pane.setRatioChoice(5);
    EXPECT_EQ(ratioChoiceChanges.count(), 2);  // no change, no notice

    struct RatioStep {
        std::function<void()> act;
        double stored;
        QString text;
    };
    const RatioStep ratioSteps[] = {
        {[&] { pane.stepRatio(1); }, 1.75, "1.75"},
        {[&] { pane.stepRatio(1); }, 2.0, "2"},  // a preset value keeps the custom row open
        {[&] { EXPECT_TRUE(pane.setRatioText(" 1,347 ")); }, 1.35, "1.35"},
        {[&] { pane.stepRatio(-1); }, 1.1, "1.1"},
        {[&] { EXPECT_TRUE(pane.setRatioText("250")); }, 100, "100"},
        {[&] { pane.stepRatio(1); }, 100, "100"},
        {[&] { EXPECT_TRUE(pane.setRatioText("-4")); }, 0, "0"},
        {[&] { pane.stepRatio(-1); }, 0, "0"},
        {[&] { EXPECT_FALSE(pane.setRatioText("lots")); }, 0, "0"},
        {[&] { EXPECT_FALSE(pane.setRatioText("")); }, 0, "0"},
        {[&] { EXPECT_FALSE(pane.setRatioText("inf")); }, 0, "0"},
    };
    for (size_t i = 0; i < std::size(ratioSteps); ++i) {
        SCOPED_TRACE(i);
        ratioSteps[i].act();
        EXPECT_EQ(storedRatio(), ratioSteps[i].stored);
        EXPECT_EQ(pane.ratioText(), ratioSteps[i].text);
        // The row stays open through every step, even at 2 or 0, which match presets. Only a
        // picker choice closes it.
        EXPECT_TRUE(pane.ratioCustomShown());
    }
    pane.setRatioChoice(4);  // "3×"
    EXPECT_FALSE(pane.ratioCustomShown());
    EXPECT_EQ(storedRatio(), 3.0);

    // Choice 4 stores 1 440 minutes, and the "Custom…" choice that follows keeps that value.
    pane.setTimeChoice(4);  // "1 day"
    EXPECT_EQ(storedMinutes(), 1440);
    pane.setTimeChoice(5);
    EXPECT_TRUE(pane.timeCustomShown());
    EXPECT_EQ(storedMinutes(), 1440);
    struct TimeStep {
        std::function<void()> act;
        int stored;
    };
    const TimeStep timeSteps[] = {
        {[&] { EXPECT_TRUE(pane.setTimeText("45")); }, 45},
        {[&] { pane.stepTime(1); }, 60},
        {[&] { pane.stepTime(-5); }, 0},
        {[&] { EXPECT_TRUE(pane.setTimeText("99990")); }, 99'990},
        {[&] { pane.stepTime(1); }, 100'000},
        {[&] { EXPECT_TRUE(pane.setTimeText("9999999999")); }, 100'000},
        {[&] { EXPECT_FALSE(pane.setTimeText("1.5")); }, 100'000},
    };
    for (size_t i = 0; i < std::size(timeSteps); ++i) {
        SCOPED_TRACE(i);
        timeSteps[i].act();
        EXPECT_EQ(storedMinutes(), timeSteps[i].stored);
        EXPECT_EQ(pane.timeLimitMinutes(), timeSteps[i].stored);
    }
    // Choice 0 stores 0 minutes and closes the custom row.
    pane.setTimeChoice(0);
    EXPECT_EQ(storedMinutes(), 0);
    EXPECT_FALSE(pane.timeCustomShown());

    // A change from elsewhere to a value that is no preset opens the row.
    pane.setRatioChoice(1);
    // This value is written on the store directly, not through the pane. The pane still opens its
    // row, because 2.5 matches no preset.
    stores.seed.setRatioLimit(2.5);
    EXPECT_TRUE(pane.ratioCustomShown());
}

// Checks that each switch writes its store and that its footnote follows.
TEST_F(PreferencesTest, SwitchesWriteTheirStoresAndFootnotesFollow) {
    Stores stores;
    GeneralPreferences pane(stores.folder, stores.seed, stores.transfer);
    struct Case {
        const char* key;
        std::function<void(bool)> set;
        std::function<QString()> footnote;
        const char* on;
        const char* off;
    };
    const Case cases[] = {
        {"seedUploadEnabled", [&](bool v) { pane.setUploadEnabled(v); },
         [&] { return pane.uploadFootnote(); },
         "Seeding gives back to the swarm and keeps the download engine running after a file "
         "finishes.",
         "Turn on to give back to the swarm."},
        {"playNewTorrentsImmediately", [&](bool v) { pane.setPlayNewTorrentsImmediately(v); },
         [&] { return pane.playImmediatelyFootnote(); },
         "A torrent added while you're watching replaces what's on screen. Your place in the "
         "previous title is remembered.",
         "A torrent added while you're watching joins the library quietly, without interrupting "
         "what's on screen."},
        {"backgroundDownloadsEnabled", [&](bool v) { pane.setBackgroundDownloadsEnabled(v); },
         [&] { return pane.backgroundDownloadsFootnote(); },
         "What you're watching always comes first: the rest of the library waits until the file "
         "on screen has finished downloading, then picks up.",
         "Only what you're watching downloads. Everything else waits until you open it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.footnote(), QString::fromUtf8(c.off));
        c.set(true);
        EXPECT_EQ(defaults().boolean(QString::fromUtf8(c.key)), true);
        EXPECT_EQ(c.footnote(), QString::fromUtf8(c.on));
        c.set(false);
        EXPECT_EQ(defaults().boolean(QString::fromUtf8(c.key)), false);
    }

    // "Start when it won't stop" is on until turned off.
    QSignalSpy startChanges(&pane, &GeneralPreferences::startWhenReadyChanged);
    // This switch starts on. PlayerModel reads the same defaults key, so turning it off in the
    // pane reaches the player without any shared object.
    EXPECT_TRUE(pane.startWhenReady());
    EXPECT_TRUE(PlayerModel::startsWhenReady());
    pane.setStartWhenReady(false);
    EXPECT_EQ(defaults().boolean(PlayerModel::startWhenReadyDefaultsKey), false);
    EXPECT_FALSE(PlayerModel::startsWhenReady()) << "what the player reads";
    EXPECT_EQ(pane.startWhenReadyFootnote(),
              QStringLiteral("A download starts with its first frame and may stop to buffer "
                             "while the rest arrives."));
    // Turning it off again sends no notice, and turning it back on sends the second.
    pane.setStartWhenReady(false);
    pane.setStartWhenReady(true);
    EXPECT_EQ(startChanges.count(), 2) << "one notice per change";
    EXPECT_EQ(pane.startWhenReadyFootnote(),
              QStringLiteral("A download starts once the rest of it can play without stopping "
                             "to buffer. The player shows how long that takes."));
}

// "Play next episode automatically" is on until turned off, and the player reads it.
TEST_F(PreferencesTest, NextEpisodeSwitchIsOnByDefaultAndReachesThePlayer) {
    // Checks that the next-episode switch starts on and that the player reads it.
    Stores stores;
    GeneralPreferences pane(stores.folder, stores.seed, stores.transfer);
    QSignalSpy changes(&pane, &GeneralPreferences::playNextEpisodeAutomaticallyChanged);
    EXPECT_TRUE(pane.playNextEpisodeAutomatically());
    EXPECT_TRUE(PlayerModel::autoplayEnabled());
    pane.setPlayNextEpisodeAutomatically(false);
    EXPECT_EQ(defaults().boolean(QStringLiteral("playNextEpisodeAutomatically")), false);
    EXPECT_FALSE(PlayerModel::autoplayEnabled());
    pane.setPlayNextEpisodeAutomatically(false);
    pane.setPlayNextEpisodeAutomatically(true);
    EXPECT_TRUE(PlayerModel::autoplayEnabled());
    // One notice comes from the first switch-off and one from turning it back on; the repeated
    // switch-off sent nothing.
    EXPECT_EQ(changes.size(), 2) << "notified on change only";
}

TEST_F(PreferencesTest, DownloadFolderRowShowsHomeAsTildeAndChangesTheStore) {
    // A home with a trailing slash still matches. "/home/anna" is not under "/home/ann", so a
    // match needs a folder boundary. A home of "/" or empty never abbreviates anything.
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ann/Downloads", "/home/ann", "~/Downloads"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},  // only at a folder boundary
        {"/srv/media", "/home/ann", "/srv/media"},
        {"/srv/media", "/", "/srv/media"},
        {"/srv/media", "", "/srv/media"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeneralPreferences::abbreviatedPath(c.path, c.home), QString::fromUtf8(c.shown))
            << c.path;

    Stores stores;
    GeneralPreferences pane(stores.folder, stores.seed, stores.transfer);
    QSignalSpy changes(&pane, &GeneralPreferences::downloadFolderChanged);
    EXPECT_TRUE(pane.usesDefaultFolder());
    // With nothing stored, the row shows the data home's Rillow/Downloads folder written relative
    // to home.
    EXPECT_EQ(pane.downloadFolderPath(),
              QStringLiteral("~/") +
                  QDir(home.path()).relativeFilePath(home.dataHome() + "/Rillow/Downloads"));
    const QString chosen = home.path() + QStringLiteral("/Films");
    ASSERT_TRUE(QDir().mkpath(chosen));
    // This replaces the system folder chooser with one that always returns chosen. The fixture's
    // destructor removes it again.
    setFolderChooser([&](const FolderChooserRequest&) { return chosen; });
    pane.chooseOtherFolder();
    EXPECT_EQ(pane.downloadFolderPath(), "~/Films");
    EXPECT_FALSE(pane.usesDefaultFolder());
    EXPECT_EQ(changes.count(), 1);
    pane.useDefaultFolder();
    EXPECT_TRUE(pane.usesDefaultFolder());
    // Going back to the default removes the key rather than storing the default path.
    EXPECT_FALSE(defaults().contains(DownloadFolderStore::defaultsKey));
    EXPECT_EQ(changes.count(), 2);

    // The application model's choice, when installed, runs instead of the store's own.
    int modelChoices = 0;
    // Once onChooseFolder is set, chooseOtherFolder calls it instead. The installed chooser is
    // then never asked, and the folder stays the default.
    pane.onChooseFolder = [&] { ++modelChoices; };
    pane.chooseOtherFolder();
    EXPECT_EQ(modelChoices, 1);
    EXPECT_TRUE(pane.usesDefaultFolder());
}

// Checks which source entries can be saved and which warnings they show.
TEST(SourceEditorRules, WhatCanBeSavedAndWhatIsWarned) {
    const QString manifestHint = "This usually ends in “manifest.json”. Double-check the URL.";
    const QString percentHint = "Add %s where the search terms go.";
    struct Case {
        Kind kind;
        const char* name;
        const char* url;
        bool canSave;
        QString warning;
    };
    const Case cases[] = {
        {Kind::feed, "Tracker", "https://t.example/rss?q=%s", true, {}},
        {Kind::feed, "Tracker", "https://t.example/rss?q=", false, percentHint},
        {Kind::feed, "Tracker", "  ", false, {}},
        {Kind::feed, "Tracker", "", false, {}},
        {Kind::feed, "Tracker", "t.example/?q=%s", false, {}},
        {Kind::feed, "Tracker", "ftp://t.example/?q=%s", false, {}},
        {Kind::feed, " \t", "https://t.example/?q=%s", false, {}},
        {Kind::feed, "Tracker", "\n http://t.example/?q=%s \n", true, {}},
        {Kind::stremio, "Addon", "https://", false, manifestHint},  // nothing after the scheme
        {Kind::stremio, "Addon", " https:// ", false, manifestHint},
        {Kind::stremio, "Addon", "http://a", false, manifestHint},  // eight characters
        {Kind::stremio, "Addon", "http://ab", true, manifestHint},
        {Kind::stremio, "Addon", "https://a.example/x/manifest.json", true, {}},
        {Kind::stremio, "Addon", "https://a.example/x/Manifest.JSON ", true, {}},
        {Kind::stremio, "Addon", "https://a.example/x", true, manifestHint},
        {Kind::stremio, "Addon", "stremio://a.example/manifest.json", false, {}},
        {Kind::stremio, "Addon", "HTTPS://a.example/manifest.json", false, {}},
        {Kind::stremio, "", "https://a.example/manifest.json", false, {}},
        {Kind::stremio, "Addon", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " | " + c.url);
        EXPECT_EQ(SourceEditorRules::canSave(c.kind, c.name, c.url), c.canSave);
        EXPECT_EQ(SourceEditorRules::warning(c.kind, c.url), c.warning);
    }
}

// Adding, editing, toggling, selecting and removing sources, each stored at once.
TEST_F(PreferencesTest, SourcesAreAddedEditedAndRemovedThroughThePane) {
    // Follows one feed and one addon source through adding, editing, toggling, copying and
    // removing, checking the store after each step.
    Stores stores;
    SearchPreferences pane(stores.sources);
    SearchSourceListModel& list = *pane.sources();
    // This reads a fresh store, so every check sees what was actually written.
    const auto stored = [] { return SearchSourcesStore().sources(); };
    EXPECT_TRUE(pane.isEmpty());

    pane.addSource("feed");
    SourceEditor* feedSheet = pane.editor();
    ASSERT_NE(feedSheet, nullptr);
    EXPECT_EQ(feedSheet->title(), "Add RSS / Torznab Feed");
    EXPECT_EQ(feedSheet->confirmTitle(), "Add");
    EXPECT_EQ(feedSheet->namePlaceholder(), "My Tracker");
    EXPECT_TRUE(feedSheet->urlPlaceholder().endsWith("?q=%s"));
    QSignalSpy canSaveChanges(feedSheet, &SourceEditor::canSaveChanged);
    feedSheet->setName("  Local Tracker ");
    // Without %s the sheet warns and refuses to save, and nothing reaches the store.
    feedSheet->setUrl(" http://127.0.0.1:9117/api?t=search ");
    EXPECT_EQ(feedSheet->warning(), "Add %s where the search terms go.");
    EXPECT_FALSE(feedSheet->save());
    EXPECT_TRUE(stored().isEmpty());
    feedSheet->setUrl(" http://127.0.0.1:9117/api?t=search&q=%s ");
    // Only adding %s made the sheet savable, so exactly one change notice was sent. A successful
    // save closes the sheet.
    EXPECT_EQ(canSaveChanges.count(), 1);
    EXPECT_TRUE(feedSheet->save());
    EXPECT_EQ(pane.editor(), nullptr);

    pane.addSource("stremio");
    ASSERT_NE(pane.editor(), nullptr);
    EXPECT_EQ(pane.editor()->title(), "Add Stremio Addon");
    EXPECT_EQ(pane.editor()->urlLabel(), "Base URL");
    pane.editor()->setName("Streams");
    pane.editor()->setUrl("https://addon.example/cfg/manifest.json");
    EXPECT_TRUE(pane.editor()->save());

    QList<SearchSource> sources = stored();
    ASSERT_EQ(sources.size(), 2);
    // Name and address are stored trimmed. A feed keeps its address as urlTemplate with an empty
    // baseURL, and an addon the other way round. New sources start enabled.
    EXPECT_EQ(sources[0].name, "Local Tracker");
    EXPECT_EQ(sources[0].kind, Kind::feed);
    EXPECT_EQ(sources[0].urlTemplate, "http://127.0.0.1:9117/api?t=search&q=%s");
    EXPECT_EQ(sources[0].baseURL, "");
    EXPECT_TRUE(sources[0].isEnabled);
    EXPECT_EQ(sources[1].baseURL, "https://addon.example/cfg/manifest.json");
    EXPECT_EQ(sources[1].urlTemplate, "");
    EXPECT_FALSE(pane.isEmpty());
    ASSERT_EQ(list.rowCount(), 2);
    const auto role = [&](int row, int r) { return list.data(list.index(row), r); };
    // The detail line joins the kind's label and the address with a middle dot.
    EXPECT_EQ(role(0, SearchSourceListModel::DetailRole).toString(),
              "RSS / Torznab · http://127.0.0.1:9117/api?t=search&q=%s");
    EXPECT_EQ(role(1, SearchSourceListModel::DetailRole).toString(),
              "Stremio addon · https://addon.example/cfg/manifest.json");
    EXPECT_EQ(role(0, SearchSourceListModel::IconNameRole).toString(), "dot.radiowaves.up.forward");
    EXPECT_EQ(role(1, SearchSourceListModel::IconNameRole).toString(), "puzzlepiece.extension");

    // Editing keeps the id, the kind and the place in the list.
    const QString feedId = sources[0].idText();
    // Editing by id opens a sheet filled with the stored name and address and titled for editing.
    pane.editSource(feedId);
    ASSERT_NE(pane.editor(), nullptr);
    EXPECT_EQ(pane.editor()->title(), "Edit Search Source");
    EXPECT_EQ(pane.editor()->confirmTitle(), "Save");
    EXPECT_EQ(pane.editor()->name(), "Local Tracker");
    EXPECT_EQ(pane.editor()->url(), "http://127.0.0.1:9117/api?t=search&q=%s");
    pane.editor()->setName("Renamed");
    // The spy is set up before the save, so no reset means the rows were updated in place.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    EXPECT_TRUE(pane.editor()->save());
    sources = stored();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0].idText(), feedId);
    EXPECT_EQ(sources[0].name, "Renamed");
    EXPECT_EQ(resets.count(), 0);  // rows change in place
    EXPECT_EQ(role(0, SearchSourceListModel::NameRole).toString(), "Renamed");

    // A cancelled sheet changes nothing.
    pane.editSource(feedId);
    pane.editor()->setName("Discarded");
    // Cancelling closes the sheet, and the store keeps the earlier name.
    pane.editor()->cancel();
    EXPECT_EQ(pane.editor(), nullptr);
    EXPECT_EQ(stored()[0].name, "Renamed");

    // The check box toggles the stored source.
    EXPECT_TRUE(list.setData(list.index(1), false, SearchSourceListModel::IsEnabledRole));
    // The enabled role writes through to the store, and enabledSources counts only sources still
    // enabled.
    EXPECT_FALSE(stored()[1].isEnabled);
    EXPECT_EQ(SearchSourcesStore().enabledSources().size(), 1);

    QString copied;
    // The hook receives the copied text. copyURL returns the same text, here the addon's base
    // address.
    pane.onCopy = [&](const QString& text) { copied = text; };
    EXPECT_EQ(pane.copyURL(sources[1].idText()), "https://addon.example/cfg/manifest.json");
    EXPECT_EQ(copied, "https://addon.example/cfg/manifest.json");

    // Removing asks first; "Cancel" keeps everything.
    EXPECT_FALSE(pane.canRemoveSelection());
    // With nothing selected, a delete request opens no confirmation.
    pane.requestDeleteSelection();
    EXPECT_FALSE(pane.confirmingDelete());
    pane.setSelected(feedId, true);
    pane.setSelected(sources[1].idText(), true);
    EXPECT_TRUE(pane.canRemoveSelection());
    pane.requestDeleteSelection();
    EXPECT_TRUE(pane.confirmingDelete());
    // The title is plural for two selected sources. Cancelling removes nothing.
    EXPECT_EQ(pane.deleteConfirmationTitle(), "Remove 2 sources?");
    pane.cancelDelete();
    EXPECT_EQ(stored().size(), 2);

    // A single-source request names that source, even though both sources are selected. Confirming
    // removes only it.
    pane.requestDelete(feedId);  // the context menu's "Delete"
    EXPECT_EQ(pane.deleteConfirmationTitle(), "Remove “Renamed”?");
    pane.confirmDelete();
    EXPECT_FALSE(pane.confirmingDelete());
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].name, "Streams");
    // The removed source also leaves the selection, so the next selection delete removes just the
    // addon.
    EXPECT_EQ(list.selection().size(), 1);  // the removed source left the selection

    pane.requestDeleteSelection();
    pane.confirmDelete();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(pane.isEmpty());
    EXPECT_FALSE(pane.canRemoveSelection());
}

namespace {

// A manifest offering the subtitles resource, which the checks should accept under the name "Open
// Subs".
const char* kSubtitleManifest =
    R"({"id":"org.example.subs","name":"Open Subs","resources":["subtitles"]})";

class AddonCheckTest : public PreferencesTest {
protected:
    // Four manifests are served. Two are subtitle addons, one offers only streams, and one never
    // answers. Other paths, such as /missing, have no route.
    void SetUp() override {
        server.route("/good/manifest.json", TestResponse::json(kSubtitleManifest));
        server.route("/other/manifest.json",
                     TestResponse::json(
                         R"({"id":"org.other","name":"Other Subs","resources":["subtitles"]})"));
        server.route("/streams/manifest.json",
                     TestResponse::json(R"({"id":"s","name":"Torrents","resources":["stream"]})"));
        TestResponse stalled;
        stalled.stall = true;
        server.route("/stalled/manifest.json", stalled);
    }

    // Waits until no check is pending (it ended or was never started).
    static bool settled(const SubtitlePreferences& pane) {
        // The wait is 20 s, enough for a check against the stalled route to end through its
        // request timeout.
        return test::waitUntil([&] { return !pane.checkPending(); }, 20'000);
    }

    test::TestHttpServer server;
    // This is the store the panes under test edit; tests read it directly to see what a check
    // stored.
    SubtitleSettingsStore store;
};

}  // namespace

TEST_F(AddonCheckTest, AnAnsweringAddonIsStoredAfterTheLastKeystroke) {
    SubtitlePreferences pane(store);
    const QString url = server.url("/good/manifest.json");
    // Typing quickly: every prefix is a new draft; only the last one is checked.
    for (qsizetype n = 8; n <= url.size(); n += 4) pane.setDraft(url.left(n));
    // The timer starts just before the final keystroke, so the recorded time measures the wait
    // after typing stops.
    QElapsedTimer sinceLastKeystroke;
    sinceLastKeystroke.start();
    pane.setDraft(url + "  ");
    // Right after a keystroke a check is pending, but its state stays idle until the wait ends.
    EXPECT_TRUE(pane.checkPending());
    EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::idle);

    // The check may pass through "checking" within one turn of the event loop on a fast answer,
    // so the state is recorded as it changes rather than polled.
    std::optional<qint64> checkingAfterMs;
    QString checkingText;
    // The pane is the connection's context, so the lambda is dropped with the pane. Only the first
    // change into "checking" is recorded.
    QObject::connect(&pane, &SubtitlePreferences::stateChanged, &pane, [&] {
        if (pane.state() != SubtitlePreferences::CheckState::checking || checkingAfterMs) return;
        checkingAfterMs = sinceLastKeystroke.elapsed();
        checkingText = pane.statusText();
    });
    ASSERT_TRUE(settled(pane));
    ASSERT_TRUE(checkingAfterMs.has_value());
    // The check starts no sooner than 700 ms after the last keystroke.
    EXPECT_GE(*checkingAfterMs, 700);
    EXPECT_EQ(checkingText, "Checking…");
    // Exactly one request reached the server: the last draft's.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requestCount("/good/manifest.json"), 1);

    EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::idle);
    // The stored base is the manifest address without "/manifest.json", and the spaces added to
    // the draft were trimmed off.
    EXPECT_EQ(store.addonBaseURL(), server.url("/good"));
    EXPECT_EQ(store.addonName(), "Open Subs");
    EXPECT_EQ(SubtitleSettingsStore().addonName(), "Open Subs");  // written through
    EXPECT_TRUE(pane.showsAddonInUse());
    EXPECT_EQ(pane.statusText(), "Using Open Subs");
    EXPECT_EQ(pane.stillUsingText(), "");

    // The address in use, however it is spaced, starts no check; nor does an empty draft.
    for (const QString& draft : {"\n " + url + " ", QString(), QStringLiteral(" \t")}) {
        // Drafts that equal the address in use once trimmed, and empty or blank drafts, start no
        // check.
        pane.setDraft(draft);
        EXPECT_FALSE(pane.checkPending()) << draft.toStdString();
    }

    // A window opened later shows the address in use and checks nothing.
    SubtitlePreferences reopened(store);
    // Once shown, the pane fills its draft from the stored addon as its manifest address.
    reopened.shown();
    EXPECT_EQ(reopened.draft(), url);
    EXPECT_FALSE(reopened.checkPending());
    EXPECT_TRUE(reopened.showsAddonInUse());

    // Removing the addon clears the store and its defaults key and empties the draft and status.
    // No request is made: the count is still one.
    reopened.removeAddon();
    EXPECT_FALSE(store.hasAddon());
    EXPECT_FALSE(defaults().contains(SubtitleSettingsStore::baseURLKey));
    EXPECT_EQ(reopened.draft(), "");
    EXPECT_EQ(reopened.statusText(), "");
    EXPECT_FALSE(reopened.showsAddonInUse());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AddonCheckTest, FailuresLeaveTheStoredAddonAndStayUntilTheDraftChanges) {
    // An addon is stored first so that every failure can be shown to leave it in place.
    store.setAddon(server.url("/good"), "Open Subs");
    SubtitlePreferences::Options options;
    // The stalled route never answers. A 1 s request limit makes that check fail well within the
    // 20 s that settled waits.
    options.http.requestTimeoutMs = 1'000;  // the stalled server's answer never comes
    SubtitlePreferences pane(store, options);
    struct Case {
        QString draft;
        QString message;
    };
    const Case cases[] = {
        {server.url("/missing/manifest.json"),
         "That address doesn't serve a Stremio addon manifest."},
        {server.url("/streams/manifest.json"),
         "“Torrents” doesn't provide subtitles — it looks like a stream or catalog addon."},
        {server.url("/stalled/manifest.json"),
         "Couldn't reach the addon. Check the URL and your connection."},
        {"ftp://127.0.0.1/manifest.json",
         "That isn't a web address. Paste the addon's manifest URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        pane.setDraft(c.draft);
        ASSERT_TRUE(settled(pane));
        EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::failed);
        EXPECT_EQ(pane.statusText(), c.message);
        // Every failure keeps the stored addon and names it in the "Still using" line, while the
        // "in use" display is hidden.
        EXPECT_EQ(pane.stillUsingText(), "Still using Open Subs.");
        EXPECT_FALSE(pane.showsAddonInUse());
        EXPECT_EQ(store.addonBaseURL(), server.url("/good"));
    }
    // A new draft clears the failure at once.
    pane.setDraft(server.url("/other/manifest.json"));
    // Straight after the keystroke, the failure is cleared and the state is idle, before the new
    // check has run. The other addon then replaces the stored one.
    EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::idle);
    EXPECT_EQ(pane.failureMessage(), "");
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(store.addonName(), "Other Subs");

    // Without an addon a failure has no "Still using" line.
    store.clearAddon();
    // With no addon stored, the failure still shows but has no addon to name.
    pane.setDraft(server.url("/missing/manifest.json"));
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::failed);
    EXPECT_EQ(pane.stillUsingText(), "");
}

// A check that is still waiting for its answer is cancelled by the next keystroke and its late
// answer never counts.
TEST_F(AddonCheckTest, AStalledCheckIsCancelledByANewDraft) {
    // The pane keeps its default options; only the 1 s request limit of the failure test is absent
    // here.
    SubtitlePreferences pane(store);  // the real 12 s request time-out
    pane.setDraft(server.url("/stalled/manifest.json"));
    // Waiting for the server to count the request means the check is really in flight when the
    // next draft arrives.
    ASSERT_TRUE(
        test::waitUntil([&] { return server.requestCount("/stalled/manifest.json") == 1; }));
    EXPECT_EQ(pane.statusText(), "Checking…");

    pane.setDraft(server.url("/good/manifest.json"));
    // The new draft returns the pane to idle at once. Its own check then stores the good addon,
    // and the stalled check's status never comes back.
    EXPECT_EQ(pane.state(), SubtitlePreferences::CheckState::idle);
    ASSERT_TRUE(settled(pane));
    EXPECT_EQ(store.addonName(), "Open Subs");
    EXPECT_EQ(pane.statusText(), "Using Open Subs");
}
