// A download that arrives slower than it plays, with the real engine, libmpv and a throttled
// loopback seeder: with "Start when it won't stop" the start holds (paused, buffering, counting
// down) until the estimate says the rest can play, then plays to the end without buffering
// again; without it playback starts at once and runs dry.
#include "platform/UserDefaults.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/playback/PlayerHarness.h"
#include "tests/support/Media.h"

#include <QFileInfo>

namespace rillow {
namespace {

using test::waitUntil;

class PlayerReadyTest : public test::PlayerHarness {};

TEST_F(PlayerReadyTest, AHeldStartPlaysToTheEndWithoutBufferingAgain) {
    test::ClipSpec spec;
    spec.seconds = 20;
    spec.videoBitrateKbps = 500;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    // Four fifths of the clip's bit rate: it cannot play through from its first frame.
    const auto rate = static_cast<int>(0.8 * double(QFileInfo(clip).size()) / spec.seconds);

    struct Case {
        const char* file;
        bool setting;
        bool rebuffers;
    };
    const Case cases[] = {{"Held.mkv", true, false}, {"Started.mkv", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        UserDefaults::standard().setBoolean(PlayerModel::startWhenReadyDefaultsKey, c.setting);
        test::SeederOptions options;
        options.files = {{c.file, 0, clip.toStdString()}};
        options.pieceSize = static_cast<int>(64 * test::KiB);
        options.uploadRateLimit = rate;
        test::LoopbackSeeder seeder(options);
        ASSERT_TRUE(seeder.ok());
        auto item = engine.addMagnet(QString::fromStdString(seeder.magnet()));
        ASSERT_TRUE(item);
        PlayerModel& player = open(item);

        bool wasHeld = false;
        QStringList texts;
        std::optional<ReadyEstimate> atRelease;
        double positionAtRelease = -1;
        bool bufferingWhileHeld = true;
        bool started = false;
        int rebuffers = 0;
        // The engine reports the torrent's transfer more often only while the start is held.
        bool frequentWhileHeld = true;
        std::optional<bool> frequentAfterRelease;
        QObject::connect(&player, &PlayerModel::readyTextChanged, [&] {
            if (!player.isHoldingStart()) return;
            texts.append(player.readyText());
            frequentWhileHeld &= item->handle()->wantsFrequentStatus();
        });
        QObject::connect(&player, &PlayerModel::isHoldingStartChanged, [&] {
            wasHeld = wasHeld || player.isHoldingStart();
            if (player.isHoldingStart()) return;
            atRelease = player.readyEstimate();
            positionAtRelease = player.timePos();
            frequentAfterRelease = item->handle()->wantsFrequentStatus();
        });
        QObject::connect(&player, &PlayerModel::timePosChanged, [&] {
            if (player.isHoldingStart()) bufferingWhileHeld &= player.isBuffering();
            started = started || (!player.isHoldingStart() && player.timePos() > 0);
        });
        QObject::connect(&player, &PlayerModel::isBufferingChanged, [&] {
            if (player.isHoldingStart()) bufferingWhileHeld &= player.isBuffering();
            if (started && player.isBuffering() && !player.didReachEnd()) ++rebuffers;
        });

        ASSERT_TRUE(waitUntil([&] { return player.didReachEnd(); }, 120'000))
            << "at " << player.timePos() << " of " << player.duration() << ", pieces "
            << item->haveBitmap().count('\1') << " of " << item->pieceCount();
        EXPECT_EQ(wasHeld, c.setting);
        if (c.setting) {
            ASSERT_TRUE(atRelease) << "the hold ended";
            EXPECT_EQ(atRelease->state, ReadyEstimate::State::now);
            EXPECT_LT(positionAtRelease, 1) << "nothing played while held";
            EXPECT_TRUE(bufferingWhileHeld) << "the overlay showed while held";
            EXPECT_TRUE(frequentWhileHeld);
            EXPECT_EQ(frequentAfterRelease, false);
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
                return t.startsWith("Ready in ");
            })) << texts.join(u'|').toStdString();
        }
        EXPECT_EQ(rebuffers > 0, c.rebuffers) << rebuffers << " rebuffering periods";
        EXPECT_FALSE(player.errorMessage());
        finish(player);
        players.clear();
    }
}

}  // namespace
}  // namespace rillow
