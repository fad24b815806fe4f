// The end of an episode as tables: when the next file is fetched, the "Next" notice's countdown
// and its cancellation, and which track or online subtitle of another episode is the one the
// viewer chose.
#include "playback/NextEpisode.h"
#include "playback/SeasonTracks.h"
#include "subtitles/ReleaseNameParser.h"

#include <gtest/gtest.h>
#include <vector>

namespace rillow {
namespace {

using Phase = NextEpisodeCountdown::Phase;
using Action = NextEpisodeCountdown::Action;

TEST(NextEpisode, NextFileIsWantedNearTheEndOrOnceTheFileIsOnDisk) {
    // Each row gives the duration and position that mpv reports, whether the next file is complete
    // on disk, and the expected answer.
    struct Case {
        double duration, timePos;
        bool complete, wanted;
    };
    // Per the rows, the next file is wanted once at most 300 seconds remain (3600 minus 3300
    // leaves 300, while 3299 leaves 301), so a 120-second file wants it from the start. A complete
    // file is always wanted, and an unknown duration of 0 wants nothing unless the file is
    // complete.
    const Case cases[] = {
        {0, 0, false, false},  // nothing known yet
        {0, 0, true, true},    // on disk before mpv knows the length
        {3600, 0, false, false},   {3600, 3299, false, false}, {3600, 3300, false, true},
        {3600, 3599, false, true}, {3600, 10, true, true},     {120, 0, false, true},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since the loop reports every row under one test.
        SCOPED_TRACE(testing::Message() << c.duration << " " << c.timePos << " " << c.complete);
        EXPECT_EQ(wantsNextFile(c.duration, c.timePos, c.complete), c.wanted);
    }
}

// Each row feeds one state, or cancels; the phase, the seconds shown and the action follow.
TEST(NextEpisode, CountdownShowsCancelsAndStartsTheNextOnce) {
    // One row of a run: either an update with `input` or a cancel, then the state expected after
    // it.
    struct Step {
        const char* what;
        NextEpisodeCountdown::Input input;  // ignored for a cancel
        bool cancel = false;
        Phase phase;
        int secondsLeft;
        Action action;
        bool cancelled = false;  // what `cancel` answered
    };
    // Input's fields are enabled, has-next, duration, time and at-end; this value only fills
    // cancel rows, whose input is ignored.
    const NextEpisodeCountdown::Input on{true, true, 60, 0, false};
    // Builds the input for a 60-second episode at time `t`, with the setting on and a next episode
    // present unless told otherwise.
    const auto at = [&](double t, bool end = false, bool enabled = true, bool hasNext = true) {
        return NextEpisodeCountdown::Input{enabled, hasNext, 60, t, end};
    };
    struct Run {
        const char* name;
        std::vector<Step> steps;
    };
    // Seconds left are rounded up: at 57.2 of 60, 2.8 remain and 3 is shown, while at 55 exactly 5
    // remain and the notice appears.
    const std::vector<Run> runs = {
        {"shown for the last five seconds, then the next starts once",
         {{"middle", at(30), false, Phase::idle, 0, Action::none},
          {"five left", at(55), false, Phase::showing, 5, Action::none},
          {"counting", at(57.2), false, Phase::showing, 3, Action::none},
          {"end", at(60, true), false, Phase::idle, 0, Action::playNext},
          {"end again", at(60, true), false, Phase::idle, 0, Action::none}}},
        {"a cancel holds to the end",
         {{"showing", at(56), false, Phase::showing, 4, Action::none},
          {"cancel", on, true, Phase::cancelled, 0, Action::none, true},
          {"counting on", at(58), false, Phase::cancelled, 0, Action::none},
          {"end", at(60, true), false, Phase::cancelled, 0, Action::none}}},
        {"a cancel without a notice changes nothing",
         {{"middle", at(10), false, Phase::idle, 0, Action::none},
          {"cancel", on, true, Phase::idle, 0, Action::none, false},
          {"end", at(60, true), false, Phase::idle, 0, Action::playNext}}},
        {"a seek back after a cancel asks again",
         {{"showing", at(56), false, Phase::showing, 4, Action::none},
          {"cancel", on, true, Phase::cancelled, 0, Action::none, true},
          {"back", at(20), false, Phase::idle, 0, Action::none},
          {"near the end", at(58), false, Phase::showing, 2, Action::none},
          {"end", at(60, true), false, Phase::idle, 0, Action::playNext}}},
        {"the setting off: no notice, no next",
         {{"near the end", at(57, false, false), false, Phase::idle, 0, Action::none},
          {"end", at(60, true, false), false, Phase::idle, 0, Action::none}}},
        {"the last episode: no notice, no next",
         {{"near the end", at(57, false, true, false), false, Phase::idle, 0, Action::none},
          {"end", at(60, true, true, false), false, Phase::idle, 0, Action::none}}},
        {"the setting turned off while showing hides the notice",
         {{"showing", at(56), false, Phase::showing, 4, Action::none},
          {"off", at(57, false, false), false, Phase::idle, 0, Action::none}}},
    };
    // A fresh countdown for each run, so no run sees the state that another left behind.
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        NextEpisodeCountdown countdown;
        for (const Step& step : run.steps) {
            SCOPED_TRACE(step.what);
            if (step.cancel) {
                // cancel answers whether there was a notice to cancel: true while showing, false
                // while idle.
                EXPECT_EQ(countdown.cancel(), step.cancelled);
            } else {
                EXPECT_EQ(countdown.update(step.input), step.action);
            }
            // Phase and seconds are checked after every row, cancels included.
            EXPECT_EQ(countdown.phase(), step.phase);
            EXPECT_EQ(countdown.secondsLeft(), step.secondsLeft);
        }
    }
}

// Without reset, a second end gives no action, as the first run shows; after reset the same input
// plays next again, and the notice shows near the end.
TEST(NextEpisode, ResetArmsTheCountdownForTheNextFile) {
    NextEpisodeCountdown countdown;
    ASSERT_EQ(countdown.update({true, true, 60, 60, true}), Action::playNext);
    countdown.reset();
    EXPECT_EQ(countdown.update({true, true, 60, 58, false}), Action::none);
    EXPECT_EQ(countdown.phase(), Phase::showing);
    EXPECT_EQ(countdown.update({true, true, 60, 60, true}), Action::playNext);
}

// Per the rows, the key joins the lowercased title with dots turned to spaces, the season and the
// release group. S01E02 and S01E03 from GRP share one key, another season or group gives another
// key, and a film without an episode number gives none.
TEST(SeasonTracks, EpisodesOfOneReleaseShareAKey) {
    struct Case {
        const char* name;
        std::optional<EpisodeOfRelease> expected;
    };
    const Case cases[] = {
        {"Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv", EpisodeOfRelease{"show name/1/grp", 2}},
        {"Show.Name.S01E03.720p.HDTV.x264-GRP.mkv", EpisodeOfRelease{"show name/1/grp", 3}},
        {"Show.Name.S02E01.1080p.WEB-DL.x264-GRP.mkv", EpisodeOfRelease{"show name/2/grp", 1}},
        {"Show.Name.S01E02.1080p.WEB-DL.x264-OTHER.mkv", EpisodeOfRelease{"show name/1/other", 2}},
        {"Some.Film.2019.1080p.BluRay.x264-GRP.mkv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(episodeOfRelease(ReleaseNameParser::parse(QString::fromUtf8(c.name))),
                  c.expected);
    }
}

// Builds a bare track; a null `lang` leaves the language unset, like an untagged track.
MPVTrack track(MPVTrack::Kind kind, int64_t id, const char* lang, bool forced = false,
               bool sdh = false) {
    MPVTrack t;
    t.kind = kind;
    t.trackID = id;
    if (lang) t.lang = QString::fromUtf8(lang);
    t.isForced = forced;
    t.isHearingImpaired = sdh;
    return t;
}

TEST(SeasonTracks, TheChosenTrackIsFoundByLanguageAndKindNotByNumber) {
    using K = MPVTrack::Kind;
    // TrackTraits holds a language, then forced, then hearing-impaired, as the three English
    // variants show; the languages here are two-letter, while the tracks carry three-letter tags.
    const TrackTraits japanese{QStringLiteral("ja"), false, false};
    const TrackTraits englishSDH{QStringLiteral("en"), false, true};
    const TrackTraits englishForced{QStringLiteral("en"), true, false};
    const TrackTraits untagged{std::nullopt, false, false};
    // Episode 2: English audio 1, Japanese 2; French 1, English 2, English SDH 3, English
    // forced 4, an untagged 5.
    const std::vector<MPVTrack> tracks = {
        track(K::audio, 1, "eng"),
        track(K::audio, 2, "jpn"),
        track(K::sub, 1, "fre"),
        track(K::sub, 2, "eng"),
        track(K::sub, 3, "eng", false, true),
        track(K::sub, 4, "eng", true),
        track(K::sub, 5, nullptr),
    };
    struct Case {
        const char* name;
        K kind;
        // The track number chosen in the earlier episode; the traits outrank it when they match a
        // track.
        std::optional<int> storedID;
        std::optional<TrackTraits> traits;
        std::optional<int64_t> expected;
        bool withoutSDH = false;  // the file has no SDH track
    };
    // Where the traits match, the number is ignored: Japanese audio chosen as 1 still yields 2.
    // When the SDH track is missing, plain English 2 stands in. Without traits, or for an untagged
    // choice, the stored number is kept only if the file has it.
    const Case cases[] = {
        {"audio ja chosen as 1 elsewhere", K::audio, 1, japanese, 2},
        {"audio ja still 2", K::audio, 2, japanese, 2},
        {"SDH subtitles chosen as 2 elsewhere", K::sub, 2, englishSDH, 3},
        {"forced English", K::sub, 1, englishForced, 4},
        {"a language the file lacks selects nothing", K::sub, 1,
         TrackTraits{QStringLiteral("de"), false, false}, std::nullopt},
        {"SDH wanted, only plain English there", K::sub, 9, englishSDH, 2, true},
        {"an untagged choice keeps its number", K::sub, 5, untagged, 5},
        {"nothing known of the choice: its number", K::audio, 2, std::nullopt, 2},
        {"a number the file lacks", K::audio, 7, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MPVTrack> list = tracks;
        // Index 4 is subtitle 3, the English SDH track.
        if (c.withoutSDH) list.erase(list.begin() + 4);
        EXPECT_EQ(matchingTrack(list, c.kind, c.storedID, c.traits), c.expected);
    }
}

TEST(SeasonTracks, AnOnlineSubtitleIsPickedByLanguageAndSDH) {
    // Builds a ranked entry with only its id, language and SDH flag set.
    const auto ranked = [](const char* id, const char* language, bool sdh) {
        Ranked entry;
        entry.candidate.id = QString::fromUtf8(id);
        entry.candidate.language = QString::fromUtf8(language);
        entry.candidate.isHearingImpaired = sdh;
        return entry;
    };
    // Best first, as ranked.
    const QList<Ranked> candidates = {ranked("fr", "fr", false), ranked("en", "en", false),
                                      ranked("en-sdh", "en", true), ranked("pt", "pt-BR", false)};
    struct Case {
        TrackTraits traits;
        std::optional<QString> expected;
    };
    // Per the rows, SDH is preferred when wanted, but a plain subtitle in the language stands in,
    // as for French. pt matches pt-BR by its base language, and an unset language matches nothing.
    const Case cases[] = {
        {{QStringLiteral("en"), false, true}, QStringLiteral("en-sdh")},
        {{QStringLiteral("en"), false, false}, QStringLiteral("en")},
        {{QStringLiteral("fr"), false, true}, QStringLiteral("fr")},  // no French SDH
        {{QStringLiteral("pt"), false, false}, QStringLiteral("pt")},
        {{QStringLiteral("de"), false, false}, std::nullopt},
        {{std::nullopt, false, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Rows are labelled by language, or by "none" when it is unset.
        SCOPED_TRACE(c.traits.language.value_or(QStringLiteral("none")).toStdString());
        const auto found = matchingCandidate(candidates, c.traits);
        // Only the chosen candidate's id is compared.
        EXPECT_EQ(found ? std::optional<QString>(found->candidate.id) : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace rillow
