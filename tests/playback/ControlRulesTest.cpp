// The control layer's rules that need no pixels, as tables: the bar's items and the volume
// slider by width, time texts, the slider's pointer arithmetic and tooltip, the download map's
// columns, the mute button, the online subtitle labels, the checked track rows and the
// playlist's playing row.
#include "playback/ControlRules.h"
#include "playback/PlayerListModels.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <cmath>
#include <limits>

namespace rillow {
namespace {

namespace rules = controlrules;

// Each bar item switches on at a fixed width: volume 215, remaining 400, elapsed 450, title and
// full screen 500, audio 550, subtitle 600, picture-in-picture 650. The slider exists just above
// 255 and is shown from 256. Its width grows 0.8 per point past 255 up to 80, e.g. 305 gives 50 ×
// 0.8 = 40, and 255.4 gives 0.32.
TEST(ControlRules, BarItemsAndVolumeSliderByWidth) {
    struct Case {
        double width;
        rules::BarItems items;  // title, elapsed, remaining, volume, audio, subtitle, pip, full
        // Compared member by member below. `{}` expects a default-constructed slider.
        rules::VolumeSlider slider;
    };
    const Case cases[] = {
        {214, {false, false, false, false, false, false, false, false}, {}},
        {215, {false, false, false, true, false, false, false, false}, {}},
        {255, {false, false, false, true, false, false, false, false}, {}},
        {255.4, {false, false, false, true, false, false, false, false}, {true, false, 0.32}},
        {256, {false, false, false, true, false, false, false, false}, {true, true, 0.8}},
        {305, {false, false, false, true, false, false, false, false}, {true, true, 40}},
        {355, {false, false, false, true, false, false, false, false}, {true, true, 80}},
        {400, {false, false, true, true, false, false, false, false}, {true, true, 80}},
        {449, {false, false, true, true, false, false, false, false}, {true, true, 80}},
        {450, {false, true, true, true, false, false, false, false}, {true, true, 80}},
        {500, {true, true, true, true, false, false, false, true}, {true, true, 80}},
        {550, {true, true, true, true, true, false, false, true}, {true, true, 80}},
        {600, {true, true, true, true, true, true, false, true}, {true, true, 80}},
        {649.9, {true, true, true, true, true, true, false, true}, {true, true, 80}},
        {650, {true, true, true, true, true, true, true, true}, {true, true, 80}},
        {1000, {true, true, true, true, true, true, true, true}, {true, true, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(rules::barItemsAt(c.width), c.items);
        const rules::VolumeSlider slider = rules::volumeSliderAt(c.width);
        EXPECT_EQ(slider.exists, c.slider.exists);
        EXPECT_EQ(slider.shown, c.slider.shown);
        // A tolerance, because values such as 0.4 × 0.8 are not exact in binary.
        EXPECT_NEAR(slider.width, c.slider.width, 1e-9);
    }
}

// Seconds are truncated, not rounded: 59.9 gives "0:59" and 3599.99 gives "59:59". Hours appear
// from 3600 on, with minutes then padded to two digits ("1:02:05"). Negative, infinite and NaN
// inputs all give "0:00".
TEST(ControlRules, TimeTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, const char*> times[] = {
        {0, "0:00"},       {59.9, "0:59"},    {600, "10:00"},      {3599.99, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {-0.5, "0:00"},
        {inf, "0:00"},     {nan, "0:00"},
    };
    for (const auto& [seconds, text] : times) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(rules::formatTime(seconds), QString::fromUtf8(text));
    }
    // The remaining time is duration × (1 − fraction) with a leading minus: 100 s at 0.25 leaves
    // 75 s, "-1:15". A fraction past 1 clamps to "-0:00".
    struct Remaining {
        double duration, fraction;
        const char* text;
    };
    const Remaining remaining[] = {
        {0, 0, "-0:00"},       // duration not known yet
        {100, 0.25, "-1:15"},  // 75 s left
        {100, 1.2, "-0:00"},   // past the end: never negative
        {3725, 0, "-1:02:05"},
    };
    for (const Remaining& r : remaining) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(rules::remainingText(r.duration, r.fraction), QString::fromUtf8(r.text));
    }
}

// The knob's centre travels over 212 − 12 = 200 points starting at 100 + 6 = 106, so fraction =
// (pointer − 106) / 200 clamped to [0, 1]. For example 107 gives 0.005, 206 gives 0.5 and 305
// gives 0.995.
TEST(ControlRules, SliderFractionKnobAndTooltip) {
    // A 212-wide slider whose frame starts at 100: the knob (12) spans the first and last 6.
    const std::pair<double, double> pointers[] = {
        {50, 0},    {100, 0},     {103, 0}, {106, 0}, {107, 0.005},
        {206, 0.5}, {305, 0.995}, {306, 1}, {312, 1}, {400, 1},
    };
    for (const auto& [pointer, fraction] : pointers) {
        SCOPED_TRACE(pointer);
        EXPECT_DOUBLE_EQ(rules::fractionAt(pointer, 100, 212), fraction);
    }
    // Narrower than the knob: everything maps to 0, nothing divides by zero.
    EXPECT_DOUBLE_EQ(rules::fractionAt(5, 0, 10), 0);
    EXPECT_DOUBLE_EQ(rules::fractionAt(6, 0, 12), 0);

    // knobX places the knob's left edge at the clamped fraction × (width − 12). With width 212,
    // 0.5 gives 100, and 1.5 clamps to 200. An 8-wide slider puts the knob at 0.
    const std::tuple<double, double, double> knobs[] = {
        {0, 212, 0}, {0.5, 212, 100}, {1, 212, 200}, {1.5, 212, 200}, {-1, 212, 0}, {0.5, 8, 0},
    };
    for (const auto& [fraction, width, x] : knobs) {
        SCOPED_TRACE(fraction);
        EXPECT_DOUBLE_EQ(rules::knobX(fraction, width), x);
    }

    // The tooltip sits half its height plus 8 above the slider (30 high gives −23). Its centre is
    // clamped to [half width + 2, slider width − half width − 2], which for an 80-wide tip on 212
    // is [42, 170].
    struct Tip {
        double hoverX, width;
        QSizeF size;
        QPointF centre;
    };
    const Tip tips[] = {
        {3, 212, {0, 0}, {3, -8}},       // not measured yet: no clamping
        {10, 212, {80, 30}, {42, -23}},  // kept 2 inside the left end
        {100, 212, {80, 30}, {100, -23}}, {200, 212, {80, 30}, {170, -23}},  // and the right end
        {30, 60, {80, 30}, {42, -23}},  // wider than the slider: the lower bound wins
    };
    for (const Tip& t : tips) {
        SCOPED_TRACE(t.hoverX);
        EXPECT_EQ(rules::tooltipCentre(t.hoverX, t.width, t.size), t.centre);
    }
}

// The bits are spread over floor(width) columns, at least one. Each column reports its x and an
// opacity: 1 when all its pieces are present, 0.675 when half are. Columns with nothing downloaded
// are left out.
TEST(ControlRules, PieceMapColumns) {
    struct Case {
        const char* name;
        QList<bool> bits;
        double width;
        QList<rules::PieceColumn> columns;
    };
    QList<bool> alternate;
    // 1000 pieces on 100 columns put 10 in each, 5 of them downloaded: 0.675 everywhere.
    for (int i = 0; i < 1000; ++i) alternate.append(i % 2 == 0);
    QList<rules::PieceColumn> halfEverywhere;
    for (int x = 0; x < 100; ++x) halfEverywhere.append({x, 0.675});
    const Case cases[] = {
        {"fewer pieces than columns: each column sees one piece",
         {true, false, true},
         6,
         {{0, 1}, {1, 1}, {4, 1}, {5, 1}}},
        {"1000 alternate pieces on 100 columns", alternate, 100, halfEverywhere},
        {"the width is truncated", {true, false, true}, 6.9, {{0, 1}, {1, 1}, {4, 1}, {5, 1}}},
        {"no pieces: nothing", {}, 100, {}},
        {"no width: one column", {true, true, false, false}, 0.5, {{0, 0.675}}},
        {"nothing downloaded", {false, false}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto columns = rules::pieceColumns(c.bits, c.width);
        // Fatal, so the element loop never indexes past a shorter result.
        ASSERT_EQ(columns.size(), c.columns.size());
        for (qsizetype i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].x, c.columns[i].x);
            EXPECT_NEAR(columns[i].opacity, c.columns[i].opacity, 1e-9);
        }
    }
}

// Volume bands: 0 or below is muted ("Unmute"), (0, 45) gives wave.1, [45, 90) gives wave.2, and
// 90 up gives wave.3, including values over 100.
TEST(ControlRules, MuteButtonByVolume) {
    const std::tuple<double, const char*, const char*> cases[] = {
        {0, "speaker.slash.fill", "Unmute"},  {-3, "speaker.slash.fill", "Unmute"},
        {0.5, "speaker.wave.1.fill", "Mute"}, {44, "speaker.wave.1.fill", "Mute"},
        {45, "speaker.wave.2.fill", "Mute"},  {89.9, "speaker.wave.2.fill", "Mute"},
        {90, "speaker.wave.3.fill", "Mute"},  {130, "speaker.wave.3.fill", "Mute"},
    };
    for (const auto& [volume, symbol, tooltip] : cases) {
        SCOPED_TRACE(volume);
        EXPECT_EQ(rules::muteSymbol(volume), QString::fromUtf8(symbol));
        EXPECT_EQ(rules::muteTooltip(volume), QString::fromUtf8(tooltip));
    }
}

// Builds a ranked candidate whose id and release name are both `title`, with the match and tag
// flags set as given.
Ranked entry(const QString& title, bool hash, bool sameRelease, bool sdh, bool machine) {
    Ranked r;
    r.candidate.id = title;
    r.candidate.releaseName = title;
    r.candidate.isHashMatch = hash;
    r.candidate.isHearingImpaired = sdh;
    r.candidate.isAITranslated = machine;
    r.isSameRelease = sameRelease;
    return r;
}

// Titles longer than 64 code points become their first 42, an ellipsis and their last 21 (70
// becomes 64). Tags follow in a fixed order. A hash match shows "matches this file" even when
// same-release is also set. "loading…" replaces "couldn't load" when both flags are set.
TEST(ControlRules, OnlineSubtitleLabels) {
    const QString seventy =
        QStringLiteral("The.Long.Show.S01E01.Pilot.1080p.WEB-DL.DDP5.1.H.264-GROUPNAME.EXTRA.2");
    // Guards the premise of the truncation case: the title must be exactly 70 characters long.
    ASSERT_EQ(seventy.size(), 70);
    const QString sixtyFour = seventy.left(64);
    // A character outside the basic plane right at the cut is kept whole.
    const QString wide = QString(41, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F3AC") +
                         QString(30, QLatin1Char('b'));
    struct Case {
        const char* name;
        Ranked entry;
        bool downloading, failed;
        QString label;
    };
    const Case cases[] = {
        {"70 characters: first 42, an ellipsis, last 21",
         entry(seventy, false, false, false, false), false, false,
         seventy.left(42) + QStringLiteral("…") + seventy.right(21)},
        {"64 characters stay whole", entry(sixtyFour, false, false, false, false), false, false,
         sixtyFour},
        {"hash-matched SDH while downloading",
         entry(QStringLiteral("Movie.2020"), true, true, true, false), true, false,
         QStringLiteral("Movie.2020 — matches this file, SDH, loading…")},
        {"same release, machine translated, failed",
         entry(QStringLiteral("Movie.2020"), false, true, false, true), false, true,
         QStringLiteral("Movie.2020 — same release, machine translated, couldn't load")},
        {"loading wins over a past failure",
         entry(QStringLiteral("Movie.2020"), false, false, false, false), true, true,
         QStringLiteral("Movie.2020 — loading…")},
        {"no tags: the title alone",
         entry(QStringLiteral("Movie.2020"), false, false, false, false), false, false,
         QStringLiteral("Movie.2020")},
        {"code points, not UTF-16 units", entry(wide, false, false, false, false), false, false,
         QString(41, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F3AC") + QStringLiteral("…") +
             QString(21, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules::subtitleEntryLabel(c.entry, c.downloading, c.failed), c.label);
    }
}

// URLs come first, then accepted texts after trimming. Plain words and a bare path are dropped. A
// magnet given both as URL and as text is listed once, and an https text is kept as a location.
TEST(ControlRules, DropLocations) {
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/videos/a.mkv"));
    const QString magnet =
        QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    // A magnet link dragged as text is handed on as a location; other text is not; nothing
    // twice.
    EXPECT_EQ(rules::dropLocations({file}, {QStringLiteral("  ") + magnet + QStringLiteral("\n")}),
              (QList<QUrl>{file, QUrl(magnet)}));
    EXPECT_EQ(rules::dropLocations(
                  {}, {QStringLiteral("just some words"), QStringLiteral("/videos/a.mkv")}),
              QList<QUrl>{});
    EXPECT_EQ(rules::dropLocations({QUrl(magnet)}, {magnet}), QList<QUrl>{QUrl(magnet)});
    EXPECT_EQ(rules::dropLocations({}, {QStringLiteral("https://example.org/a.torrent")}),
              QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.torrent"))});
}

MPVTrack track(MPVTrack::Kind kind, int64_t id, bool selected) {
    MPVTrack t;
    t.kind = kind;
    t.trackID = id;
    t.selected = selected;
    return t;
}

// The audio row is the first selected track's id (2 even though 3 is also selected), or nullopt
// when none is selected. Subtitles use −1 for none.
TEST(ControlRules, CheckedTrackRows) {
    using K = MPVTrack::Kind;
    const std::vector<MPVTrack> audio = {track(K::audio, 1, false), track(K::audio, 2, true),
                                         track(K::audio, 3, true)};
    EXPECT_EQ(rules::checkedAudioTrack(audio), 2);
    EXPECT_EQ(rules::checkedAudioTrack(std::vector{track(K::audio, 1, false)}), std::nullopt);
    EXPECT_EQ(rules::checkedAudioTrack(std::vector<MPVTrack>{}), std::nullopt);
    EXPECT_EQ(
        rules::checkedSubtitleTrack(std::vector{track(K::sub, 4, false), track(K::sub, 5, true)}),
        5);
    EXPECT_EQ(rules::checkedSubtitleTrack(std::vector{track(K::sub, 4, false)}), -1);
}

// The playing flag follows the file index, not the row, so index 3 marks row 1. Switching emits
// dataChanged for the old row and then the new one. An index absent from the list leaves no row
// playing.
TEST(ControlRules, PlaylistRowPlayingFollowsTheCurrentFileIndex) {
    // A torrent's playable files need not have consecutive indexes.
    FileListModel files;
    files.setFiles({{0, QStringLiteral("Show/e01.mkv"), 1},
                    {3, QStringLiteral("Show/e02.mkv"), 1},
                    {5, QStringLiteral("Show/e03.mkv"), 1}});
    const auto playing = [&] {
        QList<int> rows;
        for (int row = 0; row < files.count(); ++row)
            if (files.data(files.index(row), FileListModel::isPlayingRole).toBool()) rows << row;
        return rows;
    };
    EXPECT_EQ(playing(), QList<int>{});
    files.setCurrentFileIndex(3);
    EXPECT_EQ(playing(), QList<int>{1});
    EXPECT_EQ(files.data(files.index(1), FileListModel::titleRole).toString(),
              QStringLiteral("e02.mkv"));
    QSignalSpy changed(&files, &QAbstractItemModel::dataChanged);
    files.setCurrentFileIndex(5);
    EXPECT_EQ(playing(), QList<int>{2});
    ASSERT_EQ(changed.size(), 2);  // the row that stopped and the one that started
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 2);
    files.setCurrentFileIndex(2);  // not in the list
    EXPECT_EQ(playing(), QList<int>{});
}

}  // namespace
}  // namespace rillow
