// When a download can start and play to its end without waiting again, as tables: the wait
// from bit rate, download rate and the missing bytes ahead; the missing spans of a file from the
// piece bitmap; the download rate averaged over the last seconds; the wait shown, steadied; and
// the overlay's words.
#include "playback/PlayerModel.h"
#include "playback/ReadyEstimate.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

namespace rillow {

void PrintTo(const ByteSpan& span, std::ostream* out) {
    *out << "[" << span.begin << ", " << span.end << ")";
    if (span.begun || span.received != 0)
        *out << (span.begun ? " begun" : "") << ", received " << span.received;
}

namespace {

using State = ReadyEstimate::State;

TEST(ReadyEstimate, WaitFromBitrateRateAndMissingBytes) {
    // 60 s of media at 1000 bytes/s in pieces of 1000 bytes, counted from the play position.
    struct Case {
        const char* name;
        double bitrate;
        std::optional<double> rate;
        std::vector<ByteSpan> missing;
        double lead;  // pieces
        ReadyEstimate expected;
        double reserve = 0;
        std::optional<double> early = {};
    };
    const std::optional<double> unmeasured;
    const Case cases[] = {
        // R(1/r - 1/b) = 60 s, plus the last piece, which must be whole before it plays.
        {"slower than the bitrate, nothing ahead", 1000, 500, {{0, 60000}}, 0, {State::later, 61}},
        {"10 s already ahead", 1000, 500, {{10000, 60000}}, 0, {State::later, 41}},
        {"a missing stretch binds at its own end", 1000, 500, {{0, 10000}}, 0, {State::later, 11}},
        {"gaps add up to the last one",
         1000,
         500,
         {{10000, 20000}, {30000, 60000}},
         0,
         {State::later, 21}},
        {"faster: the first piece", 1000, 2000, {{0, 60000}}, 1, {State::later, 0.5}},
        // The last piece may come a piece's time late.
        {"slower: the last piece a piece's time late",
         1000,
         500,
         {{0, 60000}},
         1,
         {State::later, 63}},
        {"the lead at the measured rate, not the reserved one",
         1000,
         1250,
         {{0, 60000}},
         1,
         {State::later, 1.8},
         0.2},
        {"a piece begun needs no lead", 1000, 1000, {{0, 1000, 0, true}}, 1, {State::later, 1}},
        {"a fifth of 625 held back: as at 500",
         1000,
         625,
         {{0, 60000}},
         0,
         {State::later, 61},
         0.2},
        {"half of the first piece came",
         1000,
         2000,
         {{0, 1000, 500, true}, {1000, 60000}},
         0,
         {State::later, 0.25}},
        // libtorrent finishes the pieces it has begun next to the play position before it
        // begins the next one; one begun past a piece not begun comes in its turn.
        {"a piece begun further on comes in its turn",
         1000,
         1000,
         {{0, 1000, 500, true}, {1000, 2000}, {2000, 3000, 500, true}, {3000, 60000}},
         0,
         {State::later, 0.5}},
        {"faster, 5 s ahead", 1000, 2000, {{5000, 60000}}, 1, {State::now, 0}},
        {"as fast as the bitrate, 1 s ahead", 1000, 1000, {{1000, 60000}}, 0, {State::now, 0}},
        {"nothing missing, nothing arriving", 1000, 0, {}, 1, {State::now, 0}},
        {"nothing arriving", 1000, 0, {{0, 60000}}, 1, {State::waitingForPeers, 0}},
        {"bit rate not known yet", 0, 500, {{0, 60000}}, 1, {State::unknown, 0}},
        {"bit rate not known, nothing arriving",
         0,
         0,
         {{0, 60000}},
         1,
         {State::waitingForPeers, 0}},
        {"rate not measured yet", 1000, unmeasured, {{0, 60000}}, 1, {State::unknown, 0}},
        {"an early reading far above the bit rate",
         1000,
         unmeasured,
         {{0, 60000}},
         1,
         {State::later, 0.4},
         0,
         2500},
        {"an early reading below that", 1000, unmeasured, {{0, 60000}}, 1, {}, 0, 2400},
        {"the measured rate goes first", 1000, 500, {{0, 60000}}, 0, {State::later, 61}, 0, 4000},
    };
    for (const Case& c : cases) {
        ReadyInput input;
        input.bitrate = c.bitrate;
        input.downloadRate = c.rate;
        input.pieceLength = 1000;
        input.missing = c.missing;
        input.lastPieceLead = c.lead;
        input.rateReserve = c.reserve;
        input.earlyRate = c.early;
        const ReadyEstimate estimate = estimateReady(input);
        EXPECT_EQ(estimate.state, c.expected.state) << c.name;
        EXPECT_NEAR(estimate.seconds, c.expected.seconds, 1e-9) << c.name;
    }
}

TEST(ReadyEstimate, MissingSpansOfAFileFromThePieceBitmap) {
    // Pieces of 10 bytes; "1" for a piece on disk.
    struct Case {
        const char* name;
        std::string_view have;
        std::int64_t offset;
        std::int64_t length;
        std::int64_t position;
        std::vector<ByteSpan> expected;
        std::vector<RTPartialPiece> partial = {};
    };
    const Case cases[] = {
        {"all there", "1111", 0, 40, 0, {}},
        {"one piece missing", "1011", 0, 40, 0, {{10, 20}}},
        {"from inside a piece", "0011", 0, 40, 15, {{0, 5}}},
        {"a file inside the torrent; neighbours merge", "110100", 25, 30, 0, {{0, 5}, {15, 30}}},
        {"pieces past the bitmap are missing", "1", 0, 20, 0, {{10, 20}}},
        {"at the end", "0000", 0, 40, 40, {}},
        {"a piece begun stays apart with its bytes",
         "1000",
         0,
         40,
         0,
         {{10, 20, 4, true}, {20, 40}},
         {{1, 4}}},
        {"begun, played from inside: bytes before the position do not count",
         "0000",
         0,
         40,
         15,
         {{0, 5, 2, true}, {5, 25}},
         {{1, 7}}},
        {"a piece begun on disk since", "1100", 0, 40, 0, {{20, 40}}, {{1, 4}}},
    };
    for (const Case& c : cases) {
        std::string have(c.have);
        for (char& piece : have) piece = piece == '1' ? 1 : 0;
        EXPECT_EQ(missingSpans(have, c.offset, c.length, 10, c.position, c.partial), c.expected)
            << c.name;
    }
}

TEST(ReadyEstimate, RateOverTheLastSeconds) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::int64_t>> samples;
        double now;
        std::optional<double> expected;
        std::optional<double> nextChange;  // without further samples
        std::optional<double> early = {};
    };
    // Reports about once a second. Bytes first show at 2 s; up to the next report the sender
    // spends the quota it saved while connecting (4000 bytes in a second), then sends 1000 a
    // second: that steady rate is what the window measures, never the burst.
    std::vector<std::pair<double, std::int64_t>> burst = {{0, 0}, {1, 0}, {2, 500}, {3, 4500}};
    for (int t = 4; t <= 12; ++t) burst.push_back({t, 4500 + 1000 * (t - 3)});
    using Samples = std::vector<std::pair<double, std::int64_t>>;
    const auto head = [](const Samples& samples, double t) {
        Samples kept;
        for (const auto& sample : samples)
            if (sample.first <= t) kept.push_back(sample);
        return kept;
    };
    const auto until = [&](double t) { return head(burst, t); };
    // Four reports a second (a held start asks for them): bytes first show at 1 s, the burst
    // runs at 2000 a second until 2.5 s, past the counted report at 1.5 s, then 1000 a second.
    std::vector<std::pair<double, std::int64_t>> dense;
    for (int i = 0; i <= 16; ++i) {
        const double t = 0.25 * i;
        const double early = std::clamp(t, 1.0, 2.5) - 1.0;
        const double steady = std::max(t, 2.5) - 2.5;
        dense.push_back(
            {t, t < 1 ? 0 : static_cast<std::int64_t>(250 + 2000 * early + 1000 * steady)});
    }
    std::vector<std::pair<double, std::int64_t>> speedUp = {{0, 0}, {1, 1000}, {2, 2000}};
    for (int t = 3; t <= 10; ++t) speedUp.push_back({t, t <= 5 ? 1000 * t : 5000 + 3000 * (t - 5)});
    const Case cases[] = {
        {"connecting: nothing came for a second", until(1), 1, 0, std::nullopt},
        {"the first bytes are not counted", until(2), 2, std::nullopt, std::nullopt},
        {"nor the burst up to the next report", until(3), 4.2, std::nullopt, std::nullopt},
        {"steady from that report on", until(5), 5, 1000, 10},
        {"the window passed the counted report", burst, 12, 1000, 17},
        {"only the last 5 s count", speedUp, 10, 3000, 15},
        {"nothing for a whole window", until(5), 11, 0, std::nullopt},
        {"a burst past the counted report: the last second caps it", dense, 4, 1000, 9},
        {"a late report: the cap ends at the last one", head(dense, 3), 3.5, 1250, 8},
        {"quarter-second reports: early, half a second past the counted one", head(dense, 2), 2.2,
         std::nullopt, std::nullopt, 2000},
        {"not half a second yet", head(dense, 1.75), 1.75, std::nullopt, std::nullopt},
        {"reports a little under a quarter apart: four make the second",
         {{0, 0}, {1, 100}, {1.5, 600}, {1.75, 850}, {2, 1100}, {2.25, 1350}, {2.46875, 1600}},
         2.46875,
         1000 / 0.96875,
         7.46875},
        {"nothing ever came", {{0, 7000}, {3, 7000}}, 3, 0, std::nullopt},
        {"not a second yet", {{0, 0}, {0.5, 0}}, 0.5, std::nullopt, 1},
        {"a smaller total starts over",
         {{0, 5000}, {1, 6000}, {2, 7000}, {3, 100}, {4, 1100}, {5, 2100}, {6, 3100}},
         6,
         1000,
         11},
    };
    for (const Case& c : cases) {
        RateWindow window(5);
        for (const auto& [seconds, bytes] : c.samples) window.add(seconds, bytes);
        const auto rate = window.rate(c.now);
        ASSERT_EQ(rate.has_value(), c.expected.has_value()) << c.name;
        if (rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.expected) << c.name;
        }
        EXPECT_EQ(window.nextChangeWithoutSamples(c.now), c.nextChange) << c.name;
        EXPECT_EQ(window.earlyRate(c.now), c.early) << c.name;
    }
}

TEST(ReadyEstimate, TheShownWaitRisesOnlyOnceTheRiseLasts) {
    struct Case {
        const char* name;
        // Per estimate: when, what was computed, what is shown.
        std::vector<std::tuple<double, ReadyEstimate, ReadyEstimate>> steps;
    };
    const ReadyEstimate now{State::now, 0};
    const auto later = [](double seconds) { return ReadyEstimate{State::later, seconds}; };
    const Case cases[] = {
        {"one report's rise is not shown",
         {{0, later(10), later(10)}, {0.25, later(40), later(9.75)}, {0.5, later(9), later(9)}}},
        {"a rise that lasts a second is",
         {{0, later(10), later(10)},
          {0.5, later(40), later(9.5)},
          {1, later(40), later(9)},
          {1.25, later(40), later(39.25)}}},
        {"a fall shows at once", {{0, later(10), later(10)}, {0.25, later(4), later(4)}}},
        {"so does another state",
         {{0, later(10), later(10)}, {0.25, now, now}, {0.5, later(20), later(20)}}},
        {"a moment that passed holds nothing back",
         {{0, later(0.5), later(0.5)}, {0.75, later(10), later(10)}}},
    };
    for (const Case& c : cases) {
        SteadyEstimate steady;
        for (const auto& [at, computed, shown] : c.steps)
            EXPECT_EQ(steady.update(at, computed), shown) << c.name << " at " << at;
    }
}

TEST(ReadyEstimate, OverlayWords) {
    const struct {
        ReadyEstimate estimate;
        const char* text;
    } cases[] = {
        {{State::unknown, 0}, ""},
        {{State::now, 0}, "Ready now"},
        {{State::waitingForPeers, 0}, "Waiting for peers"},
        {{State::later, 0.2}, "Ready in 1 s"},
        {{State::later, 12}, "Ready in 12 s"},
        {{State::later, 58.5}, "Ready in 59 s"},
        {{State::later, 59.5}, "Ready in 1 min"},
        {{State::later, 60.5}, "Ready in 2 min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerModel::readyTextFor(c.estimate), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
}  // namespace rillow
