/*
 * Tests for the resume-position and track-preference stores on a temporary home: key formats,
 * fallbacks, which operations write at once, which file layouts load, the three-second write
 * delay, and how episode choices carry over within a release. Positions and per-file track choices
 * are keyed by perFileKey(hash, file index) with the hash in lower case, and playlist choices by
 * hash:*. Stores are rebuilt from disk to check what was written.
 */
#include "platform/UserDefaults.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace rillow;

namespace {

// An upper-case hash, so every lookup shows whether the store lowers keys.
const QString kHash = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");

QJsonObject readObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class PlaybackStores : public rillow::test::TempHomeTest {};

}  // namespace

TEST_F(PlaybackStores, PositionsAreKeyedInLowerCaseAndLastPlayedFallsBackToTheSmallestFile) {
    ResumeStore store;
    EXPECT_EQ(store.url(), home.dataHome() + QStringLiteral("/Rillow/State/positions.json"));
    store.positions().insert(perFileKey(kHash, 7), 100);
    store.positions().insert(perFileKey(kHash, 3), 50);
    // Stray keys, one with a non-numeric index and one with none, that lastPlayedFile must pass
    // over when it picks 3 from {3, 7}.
    store.positions().insert(kHash.toLower() + QStringLiteral(":x"), 1);
    store.positions().insert(kHash.toLower() + QStringLiteral(":"), 1);
    EXPECT_EQ(store.position(kHash.toLower(), 7), 100.0);
    EXPECT_EQ(store.position(kHash, 3), 50.0);
    EXPECT_EQ(store.lastPlayedFile(kHash), 3) << "smallest index; stray keys ignored";
    // An explicit last-played record takes precedence over the smallest-index fallback.
    store.setLastPlayed(kHash, 7);
    EXPECT_EQ(store.lastPlayedFile(kHash.toLower()), 7);
    EXPECT_FALSE(store.lastPlayedFile(QString(40, QLatin1Char('0'))).has_value());

    // keepOnlyPosition drops the positions of the hash's other files, here file 3.
    store.keepOnlyPosition(kHash, 7);
    EXPECT_FALSE(store.position(kHash, 3).has_value());
    EXPECT_EQ(store.position(kHash, 7), 100.0);
    store.flushNow();
    const QJsonObject file = readObject(store.url());
    EXPECT_EQ(file.value(QStringLiteral("lastPlayed")).toObject().value(kHash.toLower()).toInt(),
              7);
    EXPECT_EQ(ResumeStore().position(kHash, 7), 100.0) << "reloaded from the file";

    // Forgetting an unknown hash marks no write.
    store.forget(QString(40, QLatin1Char('1')));
    EXPECT_FALSE(store.hasPendingFlush());
    store.forget(kHash);
    EXPECT_FALSE(store.hasPendingFlush()) << "written at once";
    EXPECT_TRUE(ResumeStore().positions().isEmpty());
    EXPECT_FALSE(ResumeStore().lastPlayedFile(kHash).has_value());

    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    // Unlike the history store, the positions file keeps its subfolders under tmp when no home is
    // set.
    EXPECT_EQ(ResumeStore().url(), home.tmp() + QStringLiteral("/Rillow/State/positions.json"));
}

// A store that goes away with a write pending makes that write first.
TEST_F(PlaybackStores, PendingChangesAreWrittenWhenTheStoreGoes) {
    {
        ResumeStore positions;
        positions.positions().insert(perFileKey(kHash, 1), 42);
        // Positions inserted straight into the map mark nothing pending, so scheduleFlush is what
        // makes the destructor write them. setAudio marks its own write.
        positions.scheduleFlush();
        TrackPreferenceStore tracks{normalizedLanguage};
        tracks.setAudio(2, kHash, 1);
        EXPECT_TRUE(tracks.hasPendingFlush());
    }
    EXPECT_EQ(ResumeStore().position(kHash, 1), 42.0);
    const auto selection = TrackPreferenceStore(normalizedLanguage).selection(kHash, 1);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->audioID, 2);
}

TEST_F(PlaybackStores, ResumeFileLayouts) {
    const QString path = home.dataHome() + QStringLiteral("/Rillow/State/positions.json");
    struct Case {
        const char* name;
        QByteArray content;
        int positions;
        bool lastPlayed;
    };
    const Case cases[] = {
        {"current layout", R"({"positions":{"aa:0":12.5},"lastPlayed":{"aa":0}})", 1, true},
        {"earlier plain map", R"({"aa:0":12.5,"bb:2":3})", 2, false},
        {"positions without lastPlayed", R"({"positions":{"aa:0":12.5}})", 0, false},
        {"a text where seconds belong", R"({"aa:0":"12"})", 0, false},
        {"not JSON", "positions", 0, false},
    };
    for (const Case& c : cases) {
        writeFile(path, c.content);
        ResumeStore store;
        EXPECT_EQ(store.positions().size(), c.positions) << c.name;
        // Two layouts load: the object with positions and lastPlayed, and a plain map of
        // hash:index to seconds. A positions object without lastPlayed, a text value and non-JSON
        // load nothing. lastPlayedFile for aa is expected whenever positions loaded, through the
        // smallest-index fallback, or when lastPlayed names it.
        EXPECT_EQ(store.lastPlayedFile(QStringLiteral("aa")).has_value(),
                  c.lastPlayed || c.positions > 0)
            << c.name;
    }
}

// Ten quick changes leave no file until one delayed write about three seconds later (2950 ms
// allows for timer slack). That write holds the last value, 9.
TEST_F(PlaybackStores, TenChangesGiveOneWriteAfterThreeSeconds) {
    TrackPreferenceStore store(normalizedLanguage);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i) store.setAudio(i, kHash, 0);
    EXPECT_FALSE(QFile::exists(store.url()));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(store.url()); }, 6000));
    EXPECT_GE(clock.elapsed(), 2950);
    EXPECT_EQ(readObject(store.url())
                  .value(perFileKey(kHash, 0))
                  .toObject()
                  .value(QStringLiteral("audioID"))
                  .toInt(),
              9);
}

TEST_F(PlaybackStores, TrackChoicesPerFileAndPlaylist) {
    TrackPreferenceStore store(normalizedLanguage);
    store.setAudio(2, kHash, 0);
    store.setOnlineSubtitle(QStringLiteral("os-1"), kHash, 0);
    store.setOnlineSubtitle(QStringLiteral("os-4"), kHash.toLower(), 4);
    store.setOnlineSubtitle(QStringLiteral("other"), QStringLiteral("local-aa"), 0);
    // Fields in order are audioID, subtitleID and onlineSubtitleID. The choices for file 4 and for
    // local-aa do not touch file 0.
    EXPECT_EQ(store.selection(kHash, 0), (TrackSelection{2, std::nullopt, QStringLiteral("os-1")}));

    store.setSubtitle(-1, kHash, 0);
    EXPECT_EQ(store.selection(kHash, 0), (TrackSelection{2, -1, std::nullopt}))
        << "a subtitle id clears the online choice";

    // Clearing a subtitle for a file or playlist with no entry leaves nullopt rather than creating
    // an empty entry.
    store.clearSubtitle(kHash, 9);
    EXPECT_FALSE(store.selection(kHash, 9).has_value()) << "no entry is created";
    store.clearPlaylistSubtitle(kHash);
    EXPECT_FALSE(store.playlistSelection(kHash).has_value());

    store.setOnlineSubtitle(QStringLiteral("os-1b"), kHash, 0);
    store.setPlaylistAudio(1, kHash);
    // After the playlist choices are set, file 0 keeps its audio but loses the os-1b online
    // subtitle. File 4 keeps an entry with nothing in it.
    store.setPlaylistSubtitle(5, kHash);
    EXPECT_EQ(store.playlistSelection(kHash), (TrackSelection{1, 5, std::nullopt}));
    EXPECT_EQ(store.selection(kHash, 0), (TrackSelection{2, std::nullopt, std::nullopt}));
    EXPECT_EQ(store.selection(kHash, 4),
              (TrackSelection{std::nullopt, std::nullopt, std::nullopt}));
    // The upper-case LOCAL-AA still finds the local-aa entry, so scope keys are lowered on lookup.
    EXPECT_EQ(store.selection(QStringLiteral("LOCAL-AA"), 0)->onlineSubtitleID,
              QStringLiteral("other"))
        << "other scopes are left alone";

    store.flushNow();
    const QJsonObject written = readObject(store.url());
    EXPECT_EQ(written.value(perFileKey(kHash, 0)).toObject(),
              (QJsonObject{{QStringLiteral("audioID"), 2}}))
        << "absent members are left out";
    // The playlist entry is written under the lower-case hash followed by :*.
    EXPECT_EQ(written.value(kHash.toLower() + QStringLiteral(":*"))
                  .toObject()
                  .value(QStringLiteral("subtitleID"))
                  .toInt(),
              5);

    // forget removes both the per-file and the playlist entries of the hash and writes at once,
    // leaving only local-aa.
    store.forget(kHash);
    EXPECT_FALSE(store.playlistSelection(kHash).has_value());
    EXPECT_TRUE(store.selection(QStringLiteral("local-aa"), 0).has_value());
    EXPECT_EQ(TrackPreferenceStore(normalizedLanguage).selections().size(), 1)
        << "forget writes at once";
}

// The choices of a release's episodes: an episode takes, for audio and for subtitles apart, the
// choice of the nearest episode before it that made one, with what the tracks were, also after a
// reload.
TEST_F(PlaybackStores, EpisodeChoicesComeFromTheNearestEpisodeBefore) {
    const QString release = QStringLiteral("show/1/grp");
    const TrackTraits japanese{QStringLiteral("ja"), false, false};
    const TrackTraits englishSDH{QStringLiteral("en"), false, true};
    {
        // The store goes out of scope at the block's end and writes, so the fresh store below also
        // checks the file round trip.
        TrackPreferenceStore store(normalizedLanguage);
        store.setEpisodeAudio(release, 1, 2, japanese);
        store.setEpisodeSubtitle(release, 1, 2, englishSDH);
        // Subtitle -1 with no traits on episode 4 replaces episode 1's subtitle for later
        // episodes, while audio still comes from episode 1.
        store.setEpisodeSubtitle(release, 4, -1, std::nullopt);
        // An online choice stores only traits. For episodes after 6 it clears the subtitle id, as
        // sixth shows.
        store.setEpisodeOnlineSubtitle(release, 6, englishSDH);
        store.setEpisodeOnlineSubtitle(QStringLiteral("show/1/other"), 2, englishSDH);
    }
    const TrackPreferenceStore store(normalizedLanguage);
    struct Case {
        QString release;
        int episode;
        std::optional<TrackSelection> expected;
    };
    const TrackSelection first{2, 2, std::nullopt, japanese, englishSDH};
    const TrackSelection fourth{2, -1, std::nullopt, japanese, std::nullopt};
    TrackSelection sixth = fourth;
    sixth.subtitleID.reset();
    sixth.onlineTraits = englishSDH;
    TrackSelection online;
    online.onlineTraits = englishSDH;
    // Episode 1 gets nothing, and an episode's own choice never applies to itself (4 and 6).
    // Episodes are compared as numbers, so 6 is the nearest before 12. Release keys match in any
    // case, and another release gets nothing.
    const Case cases[] = {
        {release, 1, std::nullopt},
        {release, 2, first},
        {release, 4, first},
        {release, 5, fourth},
        {release, 6, fourth},
        {release, 12, sixth},  // "12" sorts before "4" as text
        {QStringLiteral("Show/1/GRP"), 3, first},
        {QStringLiteral("show/2/grp"), 3, std::nullopt},
        {QStringLiteral("show/1/other"), 3, online},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release.toStdString() + " " + std::to_string(c.episode));
        EXPECT_EQ(store.previousEpisodeSelection(c.release, c.episode), c.expected);
    }
}

TEST_F(PlaybackStores, AudioOnlyEntryLoadsAndPreferredLanguageIsNormalised) {
    const QString path = home.dataHome() + QStringLiteral("/Rillow/State/track-preferences.json");
    // A null subtitleID on the playlist key is accepted. The flush below rewrites aa:0 with only
    // audioID.
    writeFile(path, R"({"aa:0":{"audioID":3},"aa:*":{"subtitleID":null}})");
    TrackPreferenceStore store(normalizedLanguage);
    EXPECT_EQ(store.selection(QStringLiteral("aa"), 0),
              (TrackSelection{3, std::nullopt, std::nullopt}));
    store.flushNow();
    EXPECT_EQ(readObject(path).value(QStringLiteral("aa:0")).toObject(),
              (QJsonObject{{QStringLiteral("audioID"), 3}}));

    writeFile(path, R"({"aa:0":{"audioID":"three"}})");
    // A string where a number belongs makes the whole file load empty.
    EXPECT_TRUE(TrackPreferenceStore(normalizedLanguage).selections().isEmpty())
        << "a bad file loads empty";

    // The name passes through normalizedLanguage, so English becomes en. An unknown name and
    // nullopt both leave en in place. The value lives in UserDefaults under languageDefaultsKey,
    // which a new store reads back.
    store.setPreferredSubtitleLanguage(QStringLiteral("English"));
    EXPECT_EQ(store.preferredSubtitleLanguage(), QStringLiteral("en"));
    store.setPreferredSubtitleLanguage(QStringLiteral("not a language at all"));
    store.setPreferredSubtitleLanguage(std::nullopt);
    EXPECT_EQ(store.preferredSubtitleLanguage(), QStringLiteral("en"));
    EXPECT_EQ(UserDefaults::standard().string(TrackPreferenceStore::languageDefaultsKey),
              QStringLiteral("en"));
    EXPECT_EQ(TrackPreferenceStore(normalizedLanguage).preferredSubtitleLanguage(),
              QStringLiteral("en"));
}
