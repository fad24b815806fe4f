// The mpv client over a real libmpv: start sequence, observed properties and events on the
// client's queue, the AV1 hardware-decode rewrite, logging, track lists and teardown.
#include "platform/HardwareDecode.h"
#include "playback/MPVClient.h"
#include "tests/playback/MPVRecorder.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <mpv/client.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace rillow {
namespace {

using test::MPVRecorder;
using test::waitUntil;

// A null audio output, so the tests open no audio device.
const QList<std::pair<QString, QString>> kQuiet = {{QStringLiteral("ao"), QStringLiteral("null")}};

// stderr is captured around start so that probing options this libmpv lacks can be shown to print
// nothing.
TEST(MPVClientTest, StartSetsTheFixedOptionsAndThoseThisMpvOffers) {
    MPVClient client;
    ::testing::internal::CaptureStderr();
    client.start(kQuiet);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(client.handle(), nullptr);
    const std::pair<const char*, const char*> options[] = {
        {"input-media-keys", "no"}, {"osd-bar", "no"}, {"vo", "libmpv"},
        {"hwdec", "auto-safe"},     {"idle", "yes"},   {"force-window", "no"},
        {"keep-open", "yes"},       {"ao", "null"},
    };
    for (const auto& [name, value] : options)
        EXPECT_EQ(client.stringProperty(QLatin1String(name)), QLatin1String(value)) << name;

    // Options newer than this libmpv are detected, not refused: nothing reaches the terminal,
    // and the client names exactly the ones it could not set.
    QStringList missing;
    // An option is known when mpv answers "option-info/<name>/name". Known ones must hold the
    // requested value, and unknown ones are expected in missingOptions, in the same order.
    for (const auto& [name, value] : MPVClient::optionalOptions()) {
        const bool known =
            client.stringProperty(QStringLiteral("option-info/%1/name").arg(name)).has_value();
        if (known)
            EXPECT_EQ(client.stringProperty(name), value) << name.toStdString();
        else
            missing << name;
    }
    EXPECT_EQ(client.missingOptions(), missing);
    EXPECT_EQ(printed.find("option not found"), std::string::npos) << printed;
    client.shutdown();
}

TEST(MPVClientTest, ReportsObservedPropertiesOnItsQueueAndDropsUnavailableOnes) {
    MPVClient client;
    MPVRecorder recorder;
    recorder.attach(client);
    client.start(kQuiet);
    // The initial reports arrive asynchronously after start, so the test polls until volume's
    // first report has come in.
    ASSERT_TRUE(waitUntil([&] { return recorder.last(QStringLiteral("volume")).has_value(); }));
    EXPECT_EQ(recorder.last(QStringLiteral("volume")), MPVValue::fromDouble(100));
    EXPECT_EQ(recorder.last(QStringLiteral("pause")), MPVValue::fromFlag(false));

    // A change made after start arrives after every initial report: once it is in, all
    // initial reports are too. While idle, "duration" and "time-pos" are unavailable
    // (MPV_FORMAT_NONE) and must not reach the callback.
    client.setFlagPropertyAsync(QStringLiteral("pause"), true);
    client.setDoubleProperty(QStringLiteral("volume"), 55);
    ASSERT_TRUE(waitUntil([&] {
        return recorder.last(QStringLiteral("pause")) == MPVValue::fromFlag(true) &&
               recorder.last(QStringLiteral("volume")) == MPVValue::fromDouble(55);
    }));
    // Only pause and volume were ever reported. Reports for unavailable properties were dropped,
    // not delivered as empty values.
    for (const auto& property : recorder.properties()) {
        EXPECT_TRUE(property.name == QLatin1String("pause") ||
                    property.name == QLatin1String("volume"))
            << property.name.toStdString();
    }
    // Every callback ran on the client's own queue thread, not on the caller's.
    for (const std::string& thread : recorder.threads()) EXPECT_EQ(thread, "app.rillow.mpv");
    client.shutdown();
}

// A receiver that keeps the value it set, as the player model does, takes reports on its own
// thread later: mpv may have looked at "pause" between two sets, and taking that report after
// the newer set would undo it. Each set goes once mpv has answered the one before, while that
// one's report may still be on the way.
TEST(MPVClientTest, TheReceiverCanTellAReportThatANewerSetOvertook) {
    MPVClient client;
    struct Report {
        MPVValue value;
        uint64_t answeredSets;
    };
    std::mutex lock;
    std::vector<Report> queued;  // guarded by `lock`: the receiver's queue
    // Queues each pause report with the number of sets mpv had answered when the report was made.
    // That number is how an overtaken report is recognised later.
    client.setOnProperty([&](const QString& name, const MPVValue& value, uint64_t answered) {
        if (name != QLatin1String("pause")) return;
        std::lock_guard guard(lock);
        queued.push_back({value, answered});
    });
    std::atomic<int> replies = 0;
    client.setOnEvent([&](uint32_t id, int) {
        if (id == MPV_EVENT_SET_PROPERTY_REPLY) ++replies;
    });
    // The receiver, on this thread: what it shows, and the reports it took that contradicted
    // its own newer set.
    bool shown = false;
    int taken = 0;
    int contradicting = 0;
    // Drains the queue under the lock and processes the reports outside it, so the callback thread
    // is never blocked by the checks.
    const auto receive = [&] {
        std::vector<Report> reports;
        {
            std::lock_guard guard(lock);
            reports.swap(queued);
        }
        for (const Report& report : reports) {
            // A report made before the newest answered set is stale and skipped. Taking it would
            // flip `shown` back.
            if (client.isOvertaken(QStringLiteral("pause"), report.answeredSets)) continue;
            ++taken;
            if (report.value.toFlag() != shown) ++contradicting;
            shown = *report.value.toFlag();
        }
    };
    client.start(kQuiet);
    ASSERT_TRUE(waitUntil([&] {
        receive();
        return taken > 0;
    }));
    constexpr int kSets = 200;
    for (int i = 0; i < kSets; ++i) {
        // Like the player model, the receiver shows its own value before the set goes out.
        shown = i % 2 == 0;
        client.setFlagPropertyAsync(QStringLiteral("pause"), shown);
        // Waiting for reply i + 1 makes each set start only after mpv answered the previous one.
        ASSERT_TRUE(waitUntil([&] {
            receive();
            return replies.load() == i + 1;
        }));
    }
    receive();
    EXPECT_EQ(contradicting, 0) << "of " << taken << " reports taken";
    // The last set, i = 199, is odd and so sends false. The receiver and mpv must both end there.
    EXPECT_FALSE(shown);
    EXPECT_EQ(client.flagProperty(QStringLiteral("pause")), false);
    client.shutdown();
}

struct CodecCase {
    const char* given;
    const char* withoutHardwareAV1;
};

// Lets gtest name each instance by its input list.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.given;
}

class AV1AdjustmentTest : public ::testing::TestWithParam<CodecCase> {};

// AV1 is removed only when canDecodeAV1InHardware() is false, and every occurrence goes:
// "av1,vp9,av1" becomes "vp9". The other codecs keep their order.
TEST_P(AV1AdjustmentTest, TakesAV1OffTheHardwareListWhenTheMachineCannotDecodeIt) {
    MPVClient client;
    client.start(kQuiet + QList<std::pair<QString, QString>>{
                              {QStringLiteral("hwdec-codecs"), QLatin1String(GetParam().given)}});
    const QString expected = canDecodeAV1InHardware()
                                 ? QString::fromLatin1(GetParam().given)
                                 : QString::fromLatin1(GetParam().withoutHardwareAV1);
    EXPECT_EQ(client.stringProperty(QStringLiteral("hwdec-codecs")), expected);
    client.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Cases, AV1AdjustmentTest,
                         ::testing::Values(CodecCase{"h264,av1,hevc", "h264,hevc"},
                                           CodecCase{"h264,hevc", "h264,hevc"},
                                           CodecCase{"av1,vp9,av1", "vp9"}));

// The same rule applies to mpv's own default list when no hwdec-codecs option is passed.
TEST(MPVClientTest, MpvsOwnDefaultListLosesAV1WithoutHardwareSupport) {
    MPVClient client;
    client.start(kQuiet);
    const auto codecs = client.stringProperty(QStringLiteral("hwdec-codecs"));
    ASSERT_TRUE(codecs);
    EXPECT_EQ(codecs->split(QLatin1Char(',')).contains(QStringLiteral("av1")),
              canDecodeAV1InHardware())
        << codecs->toStdString();
    client.shutdown();
}

TEST(MPVClientTest, LogsAFailedStringSetWithThePropertyName) {
    MPVClient client;
    MPVRecorder recorder;
    recorder.attach(client);
    client.start(kQuiet);
    ::testing::internal::CaptureStderr();
    client.setStringProperty(QStringLiteral("no-such-property"), QStringLiteral("x"));
    client.setStringPropertyAsync(QStringLiteral("also-missing"), QStringLiteral("x"));
    // Waiting for the asynchronous set's reply means its error has been logged before the capture
    // ends.
    const bool replied =
        waitUntil([&] { return recorder.eventCount(MPV_EVENT_SET_PROPERTY_REPLY) > 0; });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replied);
    EXPECT_NE(logged.find("Rillow mpv error (no-such-property): property not found"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Rillow mpv error (also-missing): property not found"), std::string::npos)
        << logged;
    client.shutdown();
}

// Before start there is no handle. Commands and sets do nothing, and queries return empty values.
TEST(MPVClientTest, ANeverStartedClientIsInert) {
    MPVClient client;
    client.command({QStringLiteral("loadfile"), QStringLiteral("/nonexistent")});
    client.commandAsync({QStringLiteral("stop")});
    client.seekToFraction(0.5);
    client.setFlagProperty(QStringLiteral("pause"), true);
    client.setStringProperty(QStringLiteral("sub-font"), QStringLiteral("Sans"));
    EXPECT_EQ(client.handle(), nullptr);
    EXPECT_TRUE(client.trackList().empty());
    EXPECT_FALSE(client.videoSize());
    EXPECT_FALSE(client.doubleProperty(QStringLiteral("volume")));
    EXPECT_FALSE(client.createRenderContext());
    client.render(0, 16, 16);
    client.shutdown();
}

TEST(MPVClientTest, ShutdownTwiceAndCallsAfterShutdownDoNothing) {
    MPVClient client;
    client.start(kQuiet);
    ASSERT_NE(client.handle(), nullptr);
    client.shutdown();
    EXPECT_EQ(client.handle(), nullptr);
    // A second shutdown must return at once (under 50 ms), and later calls must do nothing.
    const auto started = std::chrono::steady_clock::now();
    client.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    client.command({QStringLiteral("stop")});
    client.setDoublePropertyAsync(QStringLiteral("volume"), 10);
    EXPECT_FALSE(client.stringProperty(QStringLiteral("vo")));
    EXPECT_TRUE(client.trackList().empty());
    EXPECT_FALSE(client.createRenderContext());
}

TEST(MPVClientTest, ShutdownWaitsForARunningDrainBeforeDestroying) {
    MPVClient client;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};
    client.setOnProperty([&](const QString& name, const MPVValue&, uint64_t) {
        // exchange lets only the first volume report sleep 300 ms, so shutdown starts while a
        // callback is still running.
        if (name != QLatin1String("volume") || inCallback.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        callbackDone = true;
    });
    client.start(kQuiet);
    ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }));
    bool doneWhenShutdownReturned = false;
    // Shutdown runs on another thread. It must not return before the running callback finishes, as
    // doneWhenShutdownReturned then shows.
    std::thread background([&] {
        client.shutdown();
        doneWhenShutdownReturned = callbackDone.load();
    });
    background.join();
    EXPECT_TRUE(doneWhenShutdownReturned);
    EXPECT_EQ(client.handle(), nullptr);
}

}  // namespace
}  // namespace rillow
