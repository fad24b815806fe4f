// The player model over real libmpv playing local files made with ffmpeg: resume thresholds,
// the end of the file, the knob after a drag, volume and mute, restored track choices, local
// playlists, track choices carried through a season, and shutdown.
#include "tests/playback/PlayerHarness.h"
#include "tests/support/Media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <mutex>

namespace rillow {
namespace {

using test::waitUntil;
using Clock = std::chrono::steady_clock;

// 30 minutes of a tiny picture at one frame per second, a key frame every second: quick to make
// and to seek exactly anywhere.
QString longClip() {
    test::ClipSpec spec;
    // 1800 s is the duration the resume cases are measured against: 15 s before the end is 1785,
    // so a stored 1790 falls inside that last stretch and a stored 300 does not.
    spec.seconds = 1800;
    spec.width = 64;
    spec.height = 48;
    spec.fps = 1;
    spec.audio = false;
    return test::makeClip(spec);
}

// Turns each path into a file URL and passes the whole list to LocalMediaItem::make. The playlist
// test passes a folder here and asserts the result before using it.
std::shared_ptr<LocalMediaItem> localItem(const QStringList& paths) {
    QList<QUrl> locations;
    for (const QString& path : paths) locations.append(QUrl::fromLocalFile(path));
    return LocalMediaItem::make(locations);
}

// Resume positions of a local file are read and seeded under this key: the file's identifier
// combined by perFileKey with file index 0.
QString localKey(const QString& path) {
    return perFileKey(LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(path)), 0);
}

// Each test gets the harness's fresh temporary home and stores. Every player opened through it is
// shut down, and its teardown awaited, when the fixture is destroyed.
class PlayerModelTest : public test::PlayerHarness {};

// One row of the resume table. A missing stored value means the key is absent before opening. A
// missing stopAt leaves playback where it is. A missing expected means the key must be gone after
// shutdown.
struct ResumeCase {
    const char* name;
    std::optional<double> stored;    // before opening
    std::optional<double> stopAt;    // where playback is stopped, when it is moved
    double restoredAtLeast;          // the position playback must reach after opening
    std::optional<double> expected;  // the entry after shutdown
};

TEST_F(PlayerModelTest, ResumeThresholds) {
    const QString clip = longClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString key = localKey(clip);
    // Traced against 1800 s: stopping at 4 s stores nothing, and stopping at 300 stores 300.
    // Stopping at 1790 is within 15 s of the end, so a stored 600 is removed. A stored 1790 is
    // kept but not restored. A stored 300 is restored, so playback must reach 299.
    const ResumeCase cases[] = {
        {"stopped at 4 s keeps nothing", std::nullopt, 4, 0, std::nullopt},
        {"stopped at 300 of 1800 stores 300", std::nullopt, 300, 0, 300},
        {"stopped 10 s before the end removes the entry", 600, 1790, 599, std::nullopt},
        {"a stored 1790 is not restored", 1790, std::nullopt, 0, 1790},
        {"a stored 300 is restored", 300, std::nullopt, 299, 300},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared at the start of each row, so the previous row's shutdown write never leaks into
        // this one.
        resume.positions().clear();
        if (c.stored) resume.positions().insert(key, *c.stored);
        PlayerModel& player = open(localItem({clip}));
        // Waits until the model is ready with a known duration, up to 30 s by default.
        ASSERT_TRUE(playing(player));
        EXPECT_NEAR(player.duration(), 1800, 1);
        // For the rows that are not restored, restoredAtLeast is 0, so this passes at once. For
        // the 300 row it waits for the restored position.
        EXPECT_TRUE(waitUntil([&] { return player.timePos() >= c.restoredAtLeast; }, 10'000));
        // Applies the threshold the rows assume. With nothing stored, or with a stored value at or
        // after duration minus 15 (1790 ≥ 1785), playback must have begun at zero.
        if (!c.stored || *c.stored >= player.duration() - 15) {
            // Not restored: playback moves on from the start (a restore is sent with the load,
            // before the first second has played).
            EXPECT_TRUE(waitUntil([&] { return player.timePos() >= 1; }, 10'000));
            // Under 5 s shows that no seek to a stored value took place.
            EXPECT_LT(player.timePos(), 5);
        }
        if (c.stopAt) {
            // Pausing before the seek keeps the position from drifting past the target. That lets
            // the 0.5 s tolerance hold, and the value stored at shutdown is the seek target.
            player.setPlaying(false);
            player.seekToSeconds(*c.stopAt);
            EXPECT_TRUE(
                waitUntil([&] { return std::abs(player.timePos() - *c.stopAt) < 0.5; }, 10'000))
                << player.timePos();
        }
        // The entry is judged only after shutdown and teardown, so it reflects what shutdown
        // wrote.
        finish(player);
        const auto entry = resume.positions().constFind(key);
        if (c.expected) {
            ASSERT_NE(entry, resume.positions().constEnd());
            EXPECT_NEAR(*entry, *c.expected, 0.5);
        } else {
            EXPECT_EQ(entry, resume.positions().constEnd());
        }
        // Written at shutdown, not three seconds later.
        ResumeStore reread(resume.url());
        // A separate store read back from the same file must equal the in-memory map, comparing
        // what is on disk with what is in memory.
        EXPECT_EQ(reread.positions(), resume.positions());
    }
}

TEST_F(PlayerModelTest, EndOfFileThenPlayRestartsAtZero) {
    const QString clip = test::mkvWithSubtitles();  // 5 s
    ASSERT_FALSE(clip.isEmpty());
    // A stored position that reaching the end of the file must remove.
    resume.positions().insert(localKey(clip), 3);
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    // 4.5 s of the 5 s clip leaves half a second to play out, so the end arrives quickly.
    player.seekToSeconds(4.5);
    ASSERT_TRUE(waitUntil([&] { return player.didReachEnd(); }, 15'000));
    // At the end, progress is exactly 1.0, compared for equality rather than nearness.
    EXPECT_EQ(player.progress(), 1.0);
    EXPECT_FALSE(resume.positions().contains(localKey(clip))) << "the end removes the position";

    // At the end, togglePause is expected to restart rather than just unpause. didReachEnd clears
    // and paused is false straight away, before any new position arrives.
    player.togglePause();
    EXPECT_FALSE(player.didReachEnd());
    EXPECT_FALSE(player.isPaused());
    // A position under 1 s first shows the restart from zero. A position past 1 s then shows that
    // it keeps playing.
    EXPECT_TRUE(waitUntil([&] { return player.timePos() < 1 && !player.didReachEnd(); }, 10'000))
        << player.timePos();
    EXPECT_TRUE(waitUntil([&] { return player.timePos() > 1; }, 10'000))
        << "playback goes on from the start";
    EXPECT_LT(player.progress(), 1.0);
}

// minMs and maxMs bound the time from endScrub until pendingSeekTarget clears.
struct DragCase {
    const char* name;
    bool mpvStopped;  // no position is reported any more: only the 1.5 s release frees the knob
    int minMs, maxMs;
};

TEST_F(PlayerModelTest, KnobHeldAfterDragUntilCaughtUpOrReleased) {
    const QString clip = longClip();
    ASSERT_FALSE(clip.isEmpty());
    // While mpv plays, the seek to 0.5 of 1800 s reports a position that frees the knob under 1.4
    // s. With mpv stopped, only the 1.5 s release can free it, so the window is 1.4 to 4 s.
    const DragCase cases[] = {
        {"position catches up", false, 0, 1400},
        {"no position arrives", true, 1400, 4000},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerModel& player = open(localItem({clip}));
        ASSERT_TRUE(playing(player));
        if (c.mpvStopped) {
            // mpv's stop command ends playback of the file, so no further position reaches the
            // model.
            player.client().command({QStringLiteral("stop")});
            // The condition is never true, so this is a plain 300 ms wait.
            waitUntil([] { return false; }, 300);  // the model has seen the stop before the drag
        }
        // The display follows the last fraction scrubbed to, 0.5, not the first.
        player.scrub(0.3);
        player.scrub(0.5);
        EXPECT_TRUE(player.isScrubbing());
        EXPECT_EQ(player.displayFraction(), 0.5);
        player.endScrub();
        const auto released = Clock::now();
        EXPECT_FALSE(player.isScrubbing());
        // After release, the target is held as pending, so the display stays at 0.5 instead of
        // falling back to the old position.
        EXPECT_EQ(player.pendingSeekTarget(), std::optional<double>(0.5));
        EXPECT_EQ(player.displayFraction(), 0.5);
        // Timing runs from release until the pending target clears, which is what frees the knob.
        ASSERT_TRUE(waitUntil([&] { return !player.pendingSeekTarget(); }, 5'000));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count();
        // Printed so the measured time appears in the test log whether the row passes or fails.
        std::printf("[ figure ] %s: knob released after %lld ms\n", c.name,
                    static_cast<long long>(ms));
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        if (!c.mpvStopped) {
            // 2.0 / 1800 is two seconds of the clip as a fraction, so progress must lie within two
            // seconds of 900 s.
            EXPECT_LT(std::abs(player.progress() - 0.5), 2.0 / 1800) << player.timePos();
        }
        finish(player);
    }
}

TEST_F(PlayerModelTest, NowPlayingSeekBeforeTheStartGoesToZero) {
    const QString clip = longClip();
    ASSERT_FALSE(clip.isEmpty());
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    player.seekToSeconds(300);
    ASSERT_TRUE(waitUntil([&] { return player.timePos() > 299; }, 10'000));
    // The media controls ask for -3 s. The model accepts it as success and is expected to clamp
    // it, so playback lands near zero.
    EXPECT_EQ(centre.dispatch({RemoteCommand::changePlaybackPosition, -3.0}),
              CommandStatus::success);
    EXPECT_TRUE(waitUntil([&] { return player.timePos() < 2; }, 10'000)) << player.timePos();
    ASSERT_TRUE(centre.nowPlayingInfo());
    // For a local file, the now-playing title is the file name without its folder.
    EXPECT_EQ(centre.nowPlayingInfo()->title, QFileInfo(clip).fileName());
}

TEST_F(PlayerModelTest, VolumeAndMute) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    // Traced: set 80, then mute reads 0 and unmute brings back 80. Set 0, then unmute gives 100,
    // not 0. Set 150 is capped at 130, set -5 floors at 0, and unmute after that gives 100 again.
    struct Step {
        const char* action;
        double expected;
    };
    // Each row acts, then both the model and mpv must read the expected volume.
    const Step steps[] = {
        {"set 80", 80},  {"mute", 0},      {"unmute", 80}, {"set 0", 0},
        {"unmute", 100}, {"set 150", 130}, {"set -5", 0},  {"unmute", 100},
    };
    for (const Step& step : steps) {
        const QString action = QString::fromLatin1(step.action);
        SCOPED_TRACE(step.action);
        // A row beginning with "set " carries its number after that four-character prefix. Any
        // other row toggles mute.
        if (action.startsWith(QLatin1String("set ")))
            player.setVolume(action.mid(4).toDouble());
        else
            player.toggleMute();
        // The model's value is checked at once, but mpv's only after waiting, since mpv's value
        // arrives later.
        EXPECT_EQ(player.volume(), step.expected);
        EXPECT_TRUE(waitUntil(
            [&] {
                // doubleProperty yields an optional, so a missing value compares unequal and the
                // wait goes on. The failure message prints -1 for it.
                return player.client().doubleProperty(QStringLiteral("volume")) == step.expected;
            },
            5'000))
            << player.client().doubleProperty(QStringLiteral("volume")).value_or(-1);
    }
}

// audio is the track id that must end up selected. subtitleOn says whether any subtitle track must
// be selected.
struct TrackCase {
    const char* name;
    std::optional<TrackSelection> saved;
    bool subtitleOn;
    int64_t audio;
};

TEST_F(PlayerModelTest, SavedTrackChoicesAreRestored) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    const QString scope = LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(clip));
    // The clip has one audio and one subtitle track, both id 1. A saved audio 7 matches nothing,
    // so audio stays on 1, while the saved subtitle -1 still turns subtitles off.
    const TrackCase cases[] = {
        {"nothing saved: English subtitles by default", std::nullopt, true, 1},
        {"subtitle id -1 starts with subtitles off", TrackSelection{std::nullopt, -1, {}}, false,
         1},
        {"an audio id that no longer exists is ignored", TrackSelection{7, -1, {}}, false, 1},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgetting the scope first keeps one row's saved choices from reaching the next.
        tracks.forget(scope);
        if (c.saved) {
            // Only the parts present in the row are saved, each for file index 0 of the scope.
            if (c.saved->audioID) tracks.setAudio(*c.saved->audioID, scope, 0);
            if (c.saved->subtitleID) tracks.setSubtitle(*c.saved->subtitleID, scope, 0);
        }
        // mpv switches English subtitles on by itself, so that turning them off shows.
        PlayerModel& player =
            open(localItem({clip}), 60, {{QStringLiteral("slang"), QStringLiteral("eng")}});
        ASSERT_TRUE(playing(player));
        // Gives the id of the first selected track, or nothing when none is selected.
        const auto selected = [&](const std::vector<MPVTrack>& list) -> std::optional<int64_t> {
            for (const MPVTrack& track : list)
                if (track.selected) return track.trackID;
            return std::nullopt;
        };
        // The restore is followed by a refresh 0.2 s later.
        EXPECT_TRUE(waitUntil(
            [&] {
                // Requiring a non-empty list keeps an early, empty list from satisfying the
                // subtitles-off row.
                return !player.subtitleTracks().empty() &&
                       selected(player.subtitleTracks()).has_value() == c.subtitleOn &&
                       selected(player.audioTracks()) == c.audio;
            },
            5'000));
        EXPECT_EQ(player.subtitleTracks().size(), 1u);
        // mpv's sid reads "1" when the subtitle track is on and "no" when it is off.
        EXPECT_EQ(player.client().stringProperty(QStringLiteral("sid")),
                  c.subtitleOn ? QStringLiteral("1") : QStringLiteral("no"));
        finish(player);
    }
}

TEST_F(PlayerModelTest, AFilesOwnSubtitlesShowWithoutAPreferenceOnEveryMpv) {
    // Japanese audio and an English subtitle track that is not marked default: newer mpv picks
    // it by itself ("subs-fallback"); where mpv lacks that option the player picks it.
    test::ClipSpec spec;
    // One subtitle track beside Japanese audio, with no slang option and nothing saved. Only mpv's
    // fallback or the player itself can switch it on.
    spec.subtitles = true;
    spec.audioLanguage = QStringLiteral("jpn");
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !player.subtitleTracks().empty() && player.subtitleTracks().front().selected;
        },
        5'000));
    EXPECT_EQ(player.client().stringProperty(QStringLiteral("sid")), QStringLiteral("1"));
    finish(player);
}

TEST_F(PlayerModelTest, ViewerTrackChoicesAreRecorded) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    const QString scope = LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(clip));
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    ASSERT_TRUE(waitUntil([&] { return !player.subtitleTracks().empty(); }, 5'000));
    // Turning subtitles off must reach mpv and also be saved as subtitle id -1 for file index 0.
    player.subtitlesOff();
    EXPECT_TRUE(waitUntil(
        [&] {
            return player.client().stringProperty(QStringLiteral("sid")) == QStringLiteral("no");
        },
        5'000));
    EXPECT_EQ(tracks.selection(scope, 0)->subtitleID, -1);
    // The model's own track list catches up separately from mpv's sid.
    ASSERT_TRUE(waitUntil([&] { return !player.subtitleTracks().front().selected; }, 5'000));

    // The subtitle menu picks a row of the list model by its id; the row changes in place.
    TrackListModel& rows = *player.subtitleTrackModel();
    // The counters show whether the list model is rebuilt or updated row by row. The expected
    // outcome is no reset and a single change of row 0.
    int resets = 0;
    QList<int> changedRows;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first) { changedRows.append(first.row()); });
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.data(rows.index(0), TrackListModel::labelRole).toString(),
              QStringLiteral("ENG"));
    // The id read from the row is handed back, as the menu would do.
    player.selectSubtitleTrack(rows.data(rows.index(0), TrackListModel::trackIDRole).toInt());
    player.selectAudio(1);
    EXPECT_TRUE(waitUntil(
        [&] { return rows.data(rows.index(0), TrackListModel::selectedRole).toBool(); }, 5'000));
    EXPECT_TRUE(player.subtitleTracks().front().selected);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(changedRows, QList<int>{0});
    const TrackTraits english{QStringLiteral("en"), false, false};
    // Audio 1 and subtitle 1 are both saved, with English traits for each, and recording the
    // choice also sets the preferred subtitle language to en.
    EXPECT_EQ(tracks.selection(scope, 0), (TrackSelection{1, 1, std::nullopt, english, english}));
    EXPECT_EQ(tracks.preferredSubtitleLanguage(), QStringLiteral("en"));

    // A subtitle file from disk: a cancelled panel does nothing, a chosen file is added and
    // selected.
    const QString srt = home.path() + QStringLiteral("/extra.srt");
    QFile file(srt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,000 --> 00:00:04,000\nHello\n\n");
    file.close();
    QStringList offered;
    std::optional<QUrl> answer;
    // The panel callback records the extensions it is offered and returns answer. answer is empty
    // on the first call, which acts as a cancel.
    player.chooseSubtitleFile = [&](const QStringList& extensions) {
        offered = extensions;
        return answer;
    };
    player.addSubtitleFile();
    EXPECT_EQ(offered,
              (QStringList{QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"),
                           QStringLiteral("vtt"), QStringLiteral("sub"), QStringLiteral("idx")}));
    // A cancelled panel leaves the saved choices unchanged.
    EXPECT_EQ(tracks.selection(scope, 0), (TrackSelection{1, 1, std::nullopt, english, english}));
    answer = QUrl::fromLocalFile(srt);
    player.addSubtitleFile();
    // The added file counts only once mpv lists a selected external track with exactly that path.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto list = player.subtitleTracks();
            return std::any_of(list.begin(), list.end(), [&](const MPVTrack& track) {
                return track.selected && track.externalFilename == srt;
            });
        },
        5'000));
    // mpv took the chosen file after anything the cancelled panel could have sent it.
    ASSERT_EQ(player.subtitleTracks().size(), 2u);
    // The embedded track stays first and the added file comes second.
    EXPECT_TRUE(player.subtitleTracks()[1].isExternal);

    // Picking a subtitle file that is not a stored online one forgets the file's choice.
    player.selectSubtitle(player.subtitleTracks()[1]);
    // The subtitle id and its traits are cleared, while audio 1 and its traits remain.
    EXPECT_EQ(tracks.selection(scope, 0),
              (TrackSelection{1, std::nullopt, std::nullopt, english, std::nullopt}));

    // A menu row whose track has gone meanwhile turns subtitles off.
    player.selectSubtitleTrack(99);
    EXPECT_EQ(tracks.selection(scope, 0)->subtitleID, -1);
    EXPECT_TRUE(waitUntil(
        [&] {
            return player.client().stringProperty(QStringLiteral("sid")) == QStringLiteral("no");
        },
        5'000));
}

// Three episodes of one release, each with its tracks in another order: Japanese audio and
// English SDH subtitles picked in the first open the second and third with the same choices.
TEST_F(PlayerModelTest, TrackChoicesCarryToTheReleasesNextEpisodesByLanguage) {
    const QString base = test::mkvWithSubtitles();
    ASSERT_FALSE(base.isEmpty());
    // japaneseID and sdhID are 1-based ids in each file's own track order. For example, E02 has
    // jpn first, so Japanese is 1, and eng SDH third, so it is 3.
    struct Episode {
        const char* name;
        QStringList audio;      // languages, in track order
        QStringList subtitles;  // "eng", "eng SDH", "fre"
        int japaneseID, sdhID;  // what must be selected
    };
    const Episode episodes[] = {
        {"Show.Name.S01E01.1080p.WEB-DL.x264-GRP.mkv",
         {"eng", "jpn"},
         {"eng", "eng SDH", "fre"},
         2,
         2},
        {"Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv",
         {"jpn", "eng"},
         {"fre", "eng", "eng SDH"},
         1,
         3},
        {"Show.Name.S01E03.1080p.WEB-DL.x264-GRP.mkv",
         {"eng", "fre", "jpn"},
         {"eng SDH", "eng"},
         3,
         1},
    };
    QStringList paths;
    for (const Episode& episode : episodes) {
        QStringList arguments;
        // Each audio or subtitle stream comes from its own copy of the base clip, so there are as
        // many inputs as the longer list. E01 needs three inputs for its three subtitles.
        const qsizetype inputs = std::max(episode.audio.size(), episode.subtitles.size());
        for (qsizetype i = 0; i < inputs; ++i) arguments << QStringLiteral("-i") << base;
        // The video comes only from the first input.
        arguments << QStringLiteral("-map") << QStringLiteral("0:v");
        for (qsizetype i = 0; i < episode.audio.size(); ++i)
            arguments << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i);
        for (qsizetype i = 0; i < episode.subtitles.size(); ++i)
            arguments << QStringLiteral("-map") << QStringLiteral("%1:s").arg(i);
        // Streams are copied, not re-encoded. Each then gets a language tag, and subtitles also
        // get their full label as title, so "eng SDH" differs from plain "eng".
        arguments << QStringLiteral("-c") << QStringLiteral("copy");
        for (qsizetype i = 0; i < episode.audio.size(); ++i)
            arguments << QStringLiteral("-metadata:s:a:%1").arg(i)
                      << QStringLiteral("language=") + episode.audio[i];
        for (qsizetype i = 0; i < episode.subtitles.size(); ++i) {
            // The first word is the language code, so "eng SDH" gives eng.
            const QStringList words = episode.subtitles[i].split(u' ');
            arguments << QStringLiteral("-metadata:s:s:%1").arg(i)
                      << QStringLiteral("language=") + words[0]
                      << QStringLiteral("-metadata:s:s:%1").arg(i)
                      << QStringLiteral("title=") + episode.subtitles[i];
        }
        // The names give all three files one show and release, as episodes 1, 2 and 3.
        paths << home.path() + QLatin1Char('/') + QString::fromUtf8(episode.name);
        arguments << paths.last();
        ASSERT_TRUE(test::runFfmpeg(arguments)) << episode.name;
    }
    const auto selected = [](const std::vector<MPVTrack>& list) -> std::optional<int64_t> {
        for (const MPVTrack& track : list)
            if (track.selected) return track.trackID;
        return std::nullopt;
    };
    // Only the first episode is chosen by hand. The second and third must reach the same languages
    // on their own, despite their different track orders.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(episodes[i].name);
        PlayerModel& player = open(localItem({paths[i]}));
        ASSERT_TRUE(playing(player));
        ASSERT_TRUE(waitUntil(
            [&] {
                // Waits until every track is listed before choosing, so a choice is never made
                // against a partial list.
                return player.audioTracks().size() == size_t(episodes[i].audio.size()) &&
                       player.subtitleTracks().size() == size_t(episodes[i].subtitles.size());
            },
            5'000));
        if (i == 0) {
            player.selectAudio(episodes[0].japaneseID);
            player.selectSubtitleTrack(episodes[0].sdhID);
        }
        EXPECT_TRUE(waitUntil(
            [&] {
                return selected(player.audioTracks()) == episodes[i].japaneseID &&
                       selected(player.subtitleTracks()) == episodes[i].sdhID;
            },
            5'000))
            << "audio " << selected(player.audioTracks()).value_or(0) << ", subtitles "
            << selected(player.subtitleTracks()).value_or(0);
        finish(player);
    }
}

TEST_F(PlayerModelTest, LocalPlaylistNavigates) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    const QString folder = home.path() + QStringLiteral("/Show");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Copied in a different order, with names whose numbers must sort by value: ep1, ep2, ep10,
    // not ep10 before ep2.
    for (const char* name : {"ep10.mkv", "ep2.mkv", "ep1.mkv"})
        ASSERT_TRUE(QFile::copy(clip, folder + QLatin1Char('/') + QLatin1String(name)));
    const auto item = localItem({folder});
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    ASSERT_TRUE(playing(player));
    EXPECT_TRUE(player.isPlaylist());
    // The playlist scope of a folder is "local:" followed by the item's id.
    EXPECT_EQ(player.playlistScope(), QStringLiteral("local:") + item->id());
    EXPECT_EQ(player.loadingStage(), PlayerModel::LoadingStage::playable);
    EXPECT_EQ(player.displayName(), QStringLiteral("ep1.mkv"));
    // Local files have an empty piece map, and a seek preview reports them as locally available.
    EXPECT_EQ(player.pieceMap(), PlayerModel::PieceMap{});
    EXPECT_EQ(player.seekPreview(0.5).availability, PlayerModel::Availability::local);
    // files()[1] is ep2.mkv. Its subtitle media uses that file's own identifier with index 0, and
    // its names are the file's and its folder's.
    const auto media = player.subtitleMedia(item->files()[1]);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->scope, LocalMediaItem::fileIdentifier(
                                QUrl::fromLocalFile(folder + QStringLiteral("/ep2.mkv"))));
    EXPECT_EQ(media->fileIndex, 0);
    EXPECT_EQ(media->names, (QStringList{QStringLiteral("ep2.mkv"), QStringLiteral("Show")}));
    EXPECT_EQ(media->playlistScope, player.playlistScope());

    struct Step {
        const char* action;
        int expectedIndex;
    };
    // Traced from ep1 at index 0: previous stays at 0, next goes to 1, and replaying the current
    // file stays at 1. Next goes to 2, next past the last stays at 2, and previous returns to 1.
    const Step steps[] = {{"previous", 0}, {"next", 1}, {"same", 1},
                          {"next", 2},     {"next", 2}, {"previous", 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const QString action = QString::fromLatin1(step.action);
        const int before = player.currentFileIndex();
        if (action == QLatin1String("previous"))
            player.previousFile();
        else if (action == QLatin1String("next"))
            player.nextFile();
        else
            player.playFile(item->files()[before]);
        EXPECT_EQ(player.currentFileIndex(), step.expectedIndex);
        // Only a change of file resets readiness. A step that changes nothing leaves the player
        // ready.
        if (step.expectedIndex != before) {
            EXPECT_FALSE(player.isReady()) << "a new file starts from the beginning";
            ASSERT_TRUE(playing(player));
        } else {
            EXPECT_TRUE(player.isReady()) << "nothing happens";
        }
    }
    // Index 1 is ep2.mkv.
    EXPECT_EQ(player.displayName(), QStringLiteral("ep2.mkv"));
}

// Counts what the renderer hands the window. Called on the render thread.
class CountingSink : public VideoFrameSink {
public:
    // Counts each frame and keeps its size under the lock, since the test thread reads these while
    // the render thread writes them.
    void present(const VideoFrame& frame) override {
        std::lock_guard guard(_lock);
        ++_frames;
        _last = {frame.width, frame.height};
    }
    // The count is raised under the lock, and done runs only after the lock is released, so done
    // never runs while the sink's lock is held.
    void flush(std::function<void()> done) override {
        {
            std::lock_guard guard(_lock);
            ++_flushes;
        }
        done();
    }
    int frames() const {
        std::lock_guard guard(_lock);
        return _frames;
    }
    int flushes() const {
        std::lock_guard guard(_lock);
        return _flushes;
    }
    std::pair<int, int> last() const {
        std::lock_guard guard(_lock);
        return _last;
    }

private:
    // mutable so that the const readers can lock it.
    mutable std::mutex _lock;
    int _frames = 0;
    int _flushes = 0;
    std::pair<int, int> _last;
};

TEST_F(PlayerModelTest, PictureReachesTheWindowWithItsSizeForEveryFile) {
    test::ClipSpec small;
    small.width = 160;
    small.height = 120;
    const QString first = test::mkvWithSubtitles();  // 320 x 240
    const QString second = test::makeClip(small);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const QString folder = home.path() + QStringLiteral("/Pair");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(first, folder + QStringLiteral("/a1.mkv")));
    ASSERT_TRUE(QFile::copy(second, folder + QStringLiteral("/a2.mkv")));

    // Shared, so both the player and the test hold the sink.
    auto sink = std::make_shared<CountingSink>();
    PlayerModel& player = openWithPicture(localItem({folder}), sink);
    std::vector<std::pair<int, int>> sizes;
    bool onMainThread = true;
    // Each size change records the new size and whether it arrived on the application's main
    // thread.
    QObject::connect(&player, &PlayerModel::videoPixelSizeChanged, [&] {
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        sizes.emplace_back(player.videoPixelSize().width(), player.videoPixelSize().height());
    });
    ASSERT_TRUE(playing(player));
    ASSERT_TRUE(waitUntil(
        [&] { return !sizes.empty() && sink->last() == std::make_pair(320, 240); }, 10'000));
    EXPECT_EQ(sizes.back(), std::make_pair(320, 240));
    EXPECT_EQ(player.videoSize(), (std::pair<int64_t, int64_t>{320, 240}));
    const int flushesBefore = sink->flushes();
    EXPECT_GE(flushesBefore, 1) << "the first file starts with a flush";

    player.nextFile();
    ASSERT_TRUE(playing(player));
    ASSERT_TRUE(waitUntil(
        [&] {
            return sizes.back() == std::make_pair(160, 120) &&
                   sink->last() == std::make_pair(160, 120);
        },
        10'000));
    // Moving to the second file must add at least one flush.
    EXPECT_GT(sink->flushes(), flushesBefore) << "a new file flushes the picture";
    EXPECT_TRUE(onMainThread);
    const int flushesBeforeShutdown = sink->flushes();
    finish(player);
    // Shutdown must flush the sink once more.
    EXPECT_GT(sink->flushes(), flushesBeforeShutdown) << "the renderer stopped and cleared";
}

TEST_F(PlayerModelTest, SubtitleCoordinatorFollowsTheFileAndSwitchesSubtitlesOn) {
    test::ClipSpec spec;
    spec.subtitles = true;  // English
    spec.audioLanguage = QStringLiteral("jpn");
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    // The preferred language is set before opening. With Japanese audio, the English embedded
    // track is then expected to be switched on.
    tracks.setPreferredSubtitleLanguage(QStringLiteral("en"));
    PlayerModel& player = open(localItem({clip}));
    // The coordinator already holds the file's media right after open, before playback is ready.
    ASSERT_TRUE(player.subtitles().media());
    EXPECT_EQ(player.subtitles().media()->scope,
              LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(clip)));
    ASSERT_TRUE(playing(player));
    // Japanese audio, English wanted: the embedded English track is switched on, and the model
    // hears of it.
    EXPECT_TRUE(waitUntil(
        [&] { return !player.subtitleTracks().empty() && player.subtitleTracks()[0].selected; },
        5'000));
    EXPECT_EQ(player.client().stringProperty(QStringLiteral("sid")), QStringLiteral("1"));
    finish(player);
    EXPECT_FALSE(player.subtitles().media()) << "shutdown resets the coordinator";
}

TEST_F(PlayerModelTest, FavouritesAndAspectLock) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    EXPECT_FALSE(player.isFavorite());
    player.toggleFavorite();
    EXPECT_TRUE(player.isFavorite());
    // Exactly one entry, keyed by the file identifier and carrying the file's path.
    ASSERT_EQ(favorites.entries().size(), 1);
    EXPECT_EQ(favorites.entries().front().id,
              LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(clip)));
    EXPECT_EQ(favorites.entries().front().path, clip);
    player.toggleFavorite();
    EXPECT_FALSE(player.isFavorite());

    std::optional<bool> reported;
    // The handler stores the value read when the signal fires.
    QObject::connect(&player, &PlayerModel::isAspectRatioLockedChanged,
                     [&] { reported = player.isAspectRatioLocked(); });
    const bool initial = player.isAspectRatioLocked();
    EXPECT_FALSE(initial);
    player.toggleAspectRatioLock();
    EXPECT_EQ(reported, !initial);
    // The lock outlives the first player. A second player on the same clip already reads the
    // toggled value right after opening.
    PlayerModel& second = open(localItem({clip}));
    EXPECT_EQ(second.isAspectRatioLocked(), !initial) << "the lock is the user's default";
}

TEST_F(PlayerModelTest, ShutdownTwiceDoesNothingTheSecondTime) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    PlayerModel& player = open(localItem({clip}));
    ASSERT_TRUE(playing(player));
    // While playing, the player keeps the display awake and publishes now-playing info. Shutdown
    // must drop both at once, before teardown finishes.
    EXPECT_TRUE(player.holdsDisplayAwake());
    ASSERT_TRUE(centre.nowPlayingInfo());

    player.shutdown();
    EXPECT_FALSE(player.holdsDisplayAwake());
    EXPECT_FALSE(centre.nowPlayingInfo());
    ASSERT_TRUE(waitUntil([&] { return player.teardownFinished().isFinished(); }, 10'000));
    // Once teardown finishes, the mpv handle is null.
    EXPECT_EQ(player.client().handle(), nullptr);
    // The resume file's bytes after the first shutdown, kept for comparison.
    QFile file(resume.url());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();

    // A change nobody flushed: a second shutdown would write it.
    resume.positions().insert(QStringLiteral("other:0"), 42);
    // The second call must not write the store again. The unflushed other:0 entry therefore stays
    // off disk and the bytes still match.
    player.shutdown();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), written);
    EXPECT_TRUE(player.teardownFinished().isFinished());
}

}  // namespace
}  // namespace rillow
