// Online subtitles through a season, end to end: the player model over real libmpv plays a
// folder of episodes one after another, a loopback catalog and subtitle addon serve each episode's
// candidates, and the viewer picks through the subtitle menu. A subtitle picked by hand in an
// episode is taken again in the release's next one, by language and SDH; an automatic one is
// not, nor is anything taken into another release, and a pick that names no language leaves the
// next episode to the automatic rule.
#include "playback/SubtitleMenuModel.h"
#include "tests/playback/PlayerHarness.h"
#include "tests/support/Media.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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
    ~PlayerEpisodeSubtitlesTest() override { qunsetenv("RILLOW_CATALOG_URL"); }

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

    // Plays the episodes, each its own file of one folder, one after another through the
    // player's next file, checking what each opens with and making its picks.
    void playThrough(const std::vector<Episode>& episodes) {
        test::ClipSpec spec;
        spec.seconds = 4;
        spec.audioLanguage = QStringLiteral("jpn");
        const QString clip = test::makeClip(spec);
        ASSERT_FALSE(clip.isEmpty());
        const QString folder = home.path() + QStringLiteral("/Show.Name.S01.1080p.WEB-DL.x264");
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const Episode& episode : episodes)
            ASSERT_TRUE(QFile::copy(clip, folder + QLatin1Char('/') + QLatin1String(episode.file)));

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

}  // namespace
}  // namespace rillow
