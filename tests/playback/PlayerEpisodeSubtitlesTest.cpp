// Online subtitles through a season, end to end: the player model over real libmpv plays a
// folder of episodes one after another, a loopback catalog and subtitle addon serve each episode's
// candidates, and the viewer picks through the subtitle menu. A subtitle picked by hand in an
// episode is taken again in the release's next one, by language and SDH; an automatic one is
// not, nor is anything taken into another release; a pick that names no language leaves the
// next episode to the automatic rule, and a cached one picked before the addon answers is
// completed by the answer.
#include "playback/SubtitleMenuModel.h"
#include "tests/playback/PlayerHarness.h"
#include "tests/support/Media.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace rillow {
namespace {

using test::TestResponse;
using test::waitUntil;

// Four candidates for every episode: "en", "en-sdh", "es", "es-sdh". Each is of the episode's
// own release (and so confident) unless it says otherwise; an SDH one ranks just below its plain
// twin.
struct Episode {
    const char* file;
    const char* group;
    bool englishOfAnotherRelease;  // the plain English candidate is not confident
    const char* opensWith;         // the candidate selected once the episode has opened
    const char* pickedOnline;      // then picked by hand from the online list
    const char* pickedTrack;       // then picked by hand among the tracks mpv has
    bool picksAudio = false;       // then the viewer picks the audio track
};

class PlayerEpisodeSubtitlesTest : public test::PlayerHarness {
protected:
    ~PlayerEpisodeSubtitlesTest() override {
        holdAnswers(false);
        qunsetenv("RILLOW_CATALOG_URL");
    }

    // While held, the addon answers no lookup (its server thread waits).
    void holdAnswers(bool hold) {
        {
            std::lock_guard lock(gateMutex);
            holdLookups = hold;
        }
        gateChanged.notify_all();
    }

    // Episode n is `episodes[n - 1]`.
    void serve(std::vector<Episode> episodes) {
        server.routePrefix("/catalog/series/top/search=Show", [](const test::TestRequest&) {
            return TestResponse::json(
                R"({"metas":[{"id":"tt7654321","type":"series","name":"Show Name"}]})");
        });
        server.routePrefix(
            "/addon/subtitles/series/tt7654321", [this, episodes](const test::TestRequest& r) {
                static const QRegularExpression numbers(QStringLiteral("tt7654321:1:(\\d+)"));
                const QString path = QUrl::fromPercentEncoding(QByteArray::fromStdString(r.path));
                const auto match = numbers.match(path);
                const int number = match.hasMatch() ? match.captured(1).toInt() : 0;
                if (number < 1 || number > int(episodes.size()))
                    return TestResponse::withStatus(404);
                {
                    std::unique_lock lock(gateMutex);
                    gateChanged.wait(lock, [this] { return !holdLookups; });
                }
                const Episode& episode = episodes[number - 1];
                std::string list;
                std::vector<std::string> keys = {"en", "en-sdh", "es", "es-sdh"};
                if (offerUnnamed) keys.push_back("xx");
                for (const std::string& key : keys) {
                    const std::string id = "e" + std::to_string(number) + "-" + key;
                    const bool anotherRelease = episode.englishOfAnotherRelease && key == "en";
                    const char* language = key == "xx" ? "" : key[1] == 'n' ? "eng" : "spa";
                    list += std::string(list.empty() ? "" : ",") + R"({"id":")" + id +
                            R"(","url":")" + server.baseUrl().toStdString() + "/files/" + id +
                            R"(.srt","lang":")" + language + R"(","releaseName":"Show.Name.S01E0)" +
                            std::to_string(number) + ".1080p.WEB-DL.x264-" +
                            (anotherRelease ? "ELSE" : episode.group) + R"(","hearing_impaired":)" +
                            (key.ends_with("sdh") ? "true" : "false") + "}";
                }
                return TestResponse::json(R"({"subtitles":[)" + list + "]}");
            });
        server.routePrefix("/files/", [](const test::TestRequest& r) {
            return TestResponse::text("1\n00:00:00,000 --> 00:00:04,000\n" + r.path + "\n\n");
        });
        qputenv("RILLOW_CATALOG_URL", server.url(QStringLiteral("/")).toUtf8());
        subtitleSettings.setAddon(server.url(QStringLiteral("/addon")), QStringLiteral("Subs"));
    }

    // A folder with the episodes, each a copy of one clip with Japanese audio; empty on failure.
    QString season(const std::vector<Episode>& episodes) {
        test::ClipSpec spec;
        spec.seconds = 4;
        spec.audioLanguage = QStringLiteral("jpn");
        const QString clip = test::makeClip(spec);
        const QString folder = home.path() + QStringLiteral("/Show.Name.S01.1080p.WEB-DL.x264");
        if (clip.isEmpty() || !QDir().mkpath(folder)) return {};
        for (const Episode& episode : episodes)
            if (!QFile::copy(clip, folder + QLatin1Char('/') + QLatin1String(episode.file)))
                return {};
        return folder;
    }

    // Plays the episodes one after another through the player's next file, checking what each
    // opens with and making its picks.
    void playThrough(const std::vector<Episode>& episodes) {
        const QString folder = season(episodes);
        ASSERT_FALSE(folder.isEmpty());
        PlayerModel& player = open(LocalMediaItem::make({QUrl::fromLocalFile(folder)}));
        SubtitleMenuModel menu;
        menu.setPlayer(&player);
        for (size_t i = 0; i < episodes.size(); ++i) {
            const Episode& episode = episodes[i];
            const int number = int(i) + 1;
            const auto id = [number](const char* key) {
                return "e" + std::to_string(number) + "-" + key;
            };
            SCOPED_TRACE(episode.file);
            if (i > 0) player.nextFile();
            ASSERT_TRUE(playing(player));
            ASSERT_EQ(player.displayName(), QLatin1String(episode.file));

            ASSERT_TRUE(waitUntil([&] { return !shownOnline(player).empty(); }));
            ASSERT_EQ(shownOnline(player), id(episode.opensWith));
            EXPECT_EQ(asked(number), std::set<std::string>{episode.opensWith});

            if (episode.pickedOnline) {
                menu.setEntryChecked(QString::fromStdString(id(episode.pickedOnline)), true);
                ASSERT_TRUE(
                    waitUntil([&] { return shownOnline(player) == id(episode.pickedOnline); }));
            }
            if (episode.pickedTrack) {
                // The track's row, once the menu lists it.
                const QString language = QString::fromLatin1(episode.pickedTrack).left(2);
                std::optional<int64_t> row;
                ASSERT_TRUE(waitUntil([&] {
                    for (const MPVTrack& track : player.subtitleTracks())
                        if (track.isExternal && track.lang == language) row = track.trackID;
                    return row.has_value();
                }));
                menu.pickTrack(*row);
                ASSERT_TRUE(
                    waitUntil([&] { return shownOnline(player) == id(episode.pickedTrack); }));
            }
            if (episode.picksAudio) {
                ASSERT_TRUE(waitUntil([&] { return player.audioTracks().size() == 1; }));
                player.selectAudio(int(player.audioTracks()[0].trackID));
            }
        }
    }

    // The subtitle files asked of the server for episode `number`, by candidate key.
    std::set<std::string> asked(int number) const {
        const std::string prefix = "/files/e" + std::to_string(number) + "-";
        std::set<std::string> keys;
        for (const test::TestRequest& request : server.requests())
            if (request.path.starts_with(prefix))
                keys.insert(
                    request.path.substr(prefix.size(), request.path.size() - prefix.size() - 4));
        return keys;
    }

    // The online subtitle of this file that mpv shows; empty while none is.
    static std::string shownOnline(const PlayerModel& player) {
        const std::vector<MPVTrack> tracks = player.client().trackList();
        for (const Ranked& entry : player.subtitles().ranked())
            if (player.subtitles().isActive(entry.candidate, tracks))
                return entry.candidate.id.toStdString();
        return {};
    }

    test::TestHttpServer server;
    bool offerUnnamed = false;  // a fifth candidate, "xx", of no language
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool holdLookups = false;  // guarded by gateMutex
};

TEST_F(PlayerEpisodeSubtitlesTest, AHandPickedOnlineSubtitleIsTakenInTheReleasesNextEpisode) {
    const std::vector<Episode> episodes = {
        // Japanese audio, English preferred: the confident English subtitle by itself.
        {"Show.Name.S01E01.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en", nullptr, nullptr},
        // The plain English one is of another release, so by itself the SDH one. Carrying the
        // first episode's automatic choice would have given the plain one. The viewer picks
        // Spanish SDH from the online list, then goes back to the English SDH track.
        {"Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv", "GRP", true, "en-sdh", "es-sdh", "en-sdh"},
        // The viewer's last pick, although by itself the plain English one ranks first. The
        // viewer picks Spanish SDH from the online list.
        {"Show.Name.S01E03.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en-sdh", "es-sdh", nullptr},
        // Spanish SDH again, although plain Spanish, now the preferred language, ranks first.
        // The viewer picks the audio track.
        {"Show.Name.S01E04.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "es-sdh", nullptr, nullptr,
         true},
        // An audio pick does not hide the subtitle picked before it.
        {"Show.Name.S01E05.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "es-sdh", nullptr, nullptr},
        // Another group is another release: nothing is carried, plain Spanish by itself.
        {"Show.Name.S01E06.1080p.WEB-DL.x264-OTHER.mkv", "OTHER", false, "es", nullptr, nullptr},
    };
    serve(episodes);
    tracks.setPreferredSubtitleLanguage(QStringLiteral("en"));

    playThrough(episodes);
}

// A pick of no language cannot be carried: the automatic rule chooses, as if nothing had been
// picked, instead of leaving the next episode without subtitles.
TEST_F(PlayerEpisodeSubtitlesTest, AnOnlinePickOfNoLanguageLeavesTheNextEpisodeToTheAutomaticRule) {
    offerUnnamed = true;
    const std::vector<Episode> episodes = {
        {"Show.Name.S01E01.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en", "xx", nullptr},
        {"Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en", nullptr, nullptr},
    };
    serve(episodes);
    tracks.setPreferredSubtitleLanguage(QStringLiteral("en"));
    playThrough(episodes);
}

// Reopened, an episode adds its cached subtitles before the addon answers; a pick among them then
// knows the language but not yet SDH, and the answer completes the choice the next episode takes.
TEST_F(PlayerEpisodeSubtitlesTest, ACachedSDHSubtitlePickedBeforeTheAddonAnswersIsCarriedAsSDH) {
    const std::vector<Episode> episodes = {
        {"Show.Name.S01E01.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en", "en-sdh", nullptr},
        {"Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv", "GRP", false, "en-sdh", nullptr, nullptr},
    };
    serve(episodes);
    tracks.setPreferredSubtitleLanguage(QStringLiteral("en"));
    const QString folder = season(episodes);
    ASSERT_FALSE(folder.isEmpty());
    const auto source = [&] { return LocalMediaItem::make({QUrl::fromLocalFile(folder)}); };

    // The first time, both English subtitles are downloaded, and SDH is picked.
    PlayerModel& first = open(source());
    SubtitleMenuModel firstMenu;
    firstMenu.setPlayer(&first);
    ASSERT_TRUE(playing(first));
    ASSERT_TRUE(waitUntil([&] { return shownOnline(first) == "e1-en"; }));
    firstMenu.setEntryChecked(QStringLiteral("e1-en-sdh"), true);
    ASSERT_TRUE(waitUntil([&] { return shownOnline(first) == "e1-en-sdh"; }));
    firstMenu.setPlayer(nullptr);
    finish(first);

    // Again, with the addon silent: the cached copies come back, SDH selected as it was. The
    // viewer picks the plain one, then SDH again.
    holdAnswers(true);
    PlayerModel& player = open(source());
    SubtitleMenuModel menu;
    menu.setPlayer(&player);
    ASSERT_TRUE(playing(player));
    std::optional<int64_t> sdh, plain;
    ASSERT_TRUE(waitUntil([&] {
        sdh.reset();
        plain.reset();
        for (const MPVTrack& track : player.subtitleTracks())  // as the menu lists them
            if (track.isExternal) (track.selected ? sdh : plain) = track.trackID;
        return sdh && plain;
    }));
    const auto selected = [&] {
        std::optional<int64_t> id;
        for (const MPVTrack& track : player.client().trackList())
            if (track.kind == MPVTrack::Kind::sub && track.selected) id = track.trackID;
        return id;
    };
    menu.pickTrack(*plain);
    ASSERT_TRUE(waitUntil([&] { return selected() == plain; }));
    menu.pickTrack(*sdh);
    ASSERT_TRUE(waitUntil([&] { return selected() == sdh; }));
    ASSERT_TRUE(player.subtitles().ranked().isEmpty());  // the addon has not answered
    holdAnswers(false);
    ASSERT_TRUE(waitUntil([&] { return shownOnline(player) == "e1-en-sdh"; }));

    // The plain English one ranks first in episode 2; the carried choice says SDH.
    player.nextFile();
    ASSERT_TRUE(playing(player));
    ASSERT_TRUE(waitUntil([&] { return !shownOnline(player).empty(); }));
    EXPECT_EQ(shownOnline(player), "e2-en-sdh");
    EXPECT_EQ(asked(2), std::set<std::string>{"en-sdh"});
}

}  // namespace
}  // namespace rillow
