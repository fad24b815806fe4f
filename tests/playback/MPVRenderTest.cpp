// The mpv client playing real files with video drawn through its render context on headless
// OpenGL: frames reach the framebuffer, time advances, seeks complete, tracks are listed.
#include "playback/MPVClient.h"
#include "tests/playback/GLRenderThread.h"
#include "tests/playback/MPVRecorder.h"
#include "tests/support/HeadlessGL.h"
#include "tests/support/Media.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace rillow {
namespace {

using test::GLFramebuffer;
using test::GLRenderThread;
using test::MPVRecorder;
using test::waitUntil;

// Options for start: mpv's null audio output, so playback needs no sound device.
const QList<std::pair<QString, QString>> kQuiet = {{QStringLiteral("ao"), QStringLiteral("null")}};

// Compares only red, green and blue, each within `tolerance`, and ignores alpha. With the default
// 40, (230, 20, 10) counts as near red (255, 0, 0), since its largest difference is 25.
bool near(const GLFramebuffer::Pixel& a, const GLFramebuffer::Pixel& b, int tolerance = 40) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

std::string describe(const GLFramebuffer::Pixel& p) {
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
           "," + std::to_string(p[3]) + ")";
}

// The background every render test clears to: a centre still magenta after renderNow means nothing
// was drawn over it.
const GLFramebuffer::Pixel kMagenta{255, 0, 255, 255};

// Checks the headless clear-and-read-back path alone, for two colours, so the render tests below
// can rely on what centre reports.
TEST(HeadlessGLTest, FramebufferReadsBackWhatWasCleared) {
    GLRenderThread gl(32, 16);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    for (const GLFramebuffer::Pixel colour :
         {GLFramebuffer::Pixel{10, 200, 30, 255}, GLFramebuffer::Pixel{250, 5, 128, 255}}) {
        gl.clear(colour);
        EXPECT_EQ(gl.centre(), colour) << describe(gl.centre());
    }
}

TEST(MPVRenderTest, RenderWithoutAContextDrawsNothing) {
    MPVClient client;
    client.start(kQuiet);
    GLRenderThread gl(32, 32);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();

    gl.clear(kMagenta);
    gl.setClient(client);
    // The client is set on the render thread, but no render context exists yet.
    EXPECT_EQ(gl.renderNow(), kMagenta) << "before createRenderContext";

    ASSERT_TRUE(gl.attach(client));
    EXPECT_TRUE(client.hasRenderContext());
    ASSERT_TRUE(gl.attach(client)) << "a second create keeps the context";
    gl.clear(kMagenta);
    EXPECT_NE(gl.renderNow(), kMagenta) << "with a context mpv draws (black while idle)";

    // Freeing the context makes rendering a no-op again, just as before it was created.
    gl.freeRenderContext();
    EXPECT_FALSE(client.hasRenderContext());
    gl.clear(kMagenta);
    EXPECT_EQ(gl.renderNow(), kMagenta) << "after the context was freed";
    gl.stop();
    client.shutdown();
}

TEST(MPVRenderTest, StartAndRenderContextPrintNothing) {
    // Where the CUDA driver is missing, mpv's CUDA interop used to print "Cannot load
    // libcuda.so.1" to the terminal when the render context loaded its interops.
    MPVClient client;
    GLRenderThread gl(32, 32);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    ::testing::internal::CaptureStderr();
    client.start(kQuiet);
    const bool attached = gl.attach(client);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(attached);
    EXPECT_EQ(printed, "");
    gl.stop();
    client.shutdown();
}

// One clip to play: how makeClip builds it from container, index position and filter pattern, and
// the colour its frames must show at the framebuffer centre.
struct PlayCase {
    const char* name;
    test::ClipSpec::Container container;
    bool indexAtStart;
    const char* pattern;
    GLFramebuffer::Pixel colour;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << c.name;
}

class MPVPlaybackTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(MPVPlaybackTest, PlaysDrawsAndSeeks) {
    test::ClipSpec spec;
    spec.container = GetParam().container;
    spec.indexAtStart = GetParam().indexAtStart;
    spec.pattern = QLatin1String(GetParam().pattern);
    // The clip length that the duration check below expects, within 0.2.
    spec.seconds = 6;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());

    MPVClient client;
    MPVRecorder recorder;
    recorder.attach(client);
    client.start(kQuiet);
    GLRenderThread gl(160, 120);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    ASSERT_TRUE(gl.attach(client));  // before loadfile: vo=libmpv needs it to show video
    gl.clear(kMagenta);

    client.commandAsync({QStringLiteral("loadfile"), clip, QStringLiteral("replace")});
    ASSERT_TRUE(waitUntil([&] { return recorder.eventCount(MPV_EVENT_FILE_LOADED) > 0; }));
    // lastDouble is empty until time-pos is first reported, and an empty optional compares below
    // any double, so the wait lasts until playback passes one second.
    ASSERT_TRUE(waitUntil([&] { return recorder.lastDouble(QStringLiteral("time-pos")) > 1.0; }))
        << "time-pos does not advance";
    // The centre read after the latest draw must come near the case's colour; the message shows
    // how many draws were made.
    ASSERT_TRUE(waitUntil([&] { return near(gl.lastCentre(), GetParam().colour); }))
        << "after " << gl.draws() << " draws the centre is " << describe(gl.lastCentre());
    ASSERT_TRUE(waitUntil([&] { return client.videoSize().has_value(); }));
    EXPECT_EQ(client.videoSize(), (std::pair<int64_t, int64_t>{320, 240}));
    const auto duration = recorder.lastDouble(QStringLiteral("duration"));
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 6.0, 0.2);

    // Taken before the seek, so a restart left over from loading cannot end the wait below.
    const size_t restarts = recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART);
    client.seekToFractionAsync(0.8);
    ASSERT_TRUE(
        waitUntil([&] { return recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART) > restarts; }));
    // With the 6-second clip, 0.8 of the duration is 4.8, so the wait, up to 3000, ends once
    // time-pos reaches 4.7.
    EXPECT_TRUE(waitUntil(
        [&] { return recorder.lastDouble(QStringLiteral("time-pos")) >= 0.8 * *duration - 0.1; },
        3000))
        << "time-pos after the seek: "
        << recorder.lastDouble(QStringLiteral("time-pos")).value_or(-1);
    // Each test here stops the render thread before shutting the client down.
    gl.stop();
    client.shutdown();
}

// The last argument names each instance after PlayCase::name, giving names such as
// Clips/MPVPlaybackTest.PlaysDrawsAndSeeks/mkvRed.
INSTANTIATE_TEST_SUITE_P(
    Clips, MPVPlaybackTest,
    ::testing::Values(
        PlayCase{"mkvRed", test::ClipSpec::Container::mkv, true, "color=c=red", {255, 0, 0, 255}},
        PlayCase{"mp4IndexAtEndBlue",
                 test::ClipSpec::Container::mp4,
                 false,
                 "color=c=blue",
                 {0, 0, 255, 255}}),
    [](const auto& param) { return std::string(param.param.name); });

// A render context is attached before loadfile here too, as in the playback test.
TEST(MPVPlaybackTest, LoadsAFileAndListsItsTracks) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    MPVClient client;
    MPVRecorder recorder;
    recorder.attach(client);
    client.start(kQuiet);
    GLRenderThread gl(64, 64);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    ASSERT_TRUE(gl.attach(client));
    client.commandAsync({QStringLiteral("loadfile"), clip, QStringLiteral("replace")});
    ASSERT_TRUE(waitUntil([&] { return recorder.eventCount(MPV_EVENT_FILE_LOADED) > 0; }));
    // duration arrives as a property report, so the wait is for its first value and not only for
    // the load event.
    ASSERT_TRUE(
        waitUntil([&] { return recorder.lastDouble(QStringLiteral("duration")).has_value(); }));
    EXPECT_NEAR(*recorder.lastDouble(QStringLiteral("duration")), 5.0, 0.2);

    const std::vector<MPVTrack> tracks = client.trackList();
    std::vector<QString> ids;
    for (const MPVTrack& track : tracks) ids.push_back(track.id());
    // Tracks come back in the order video, audio, subtitle, each numbered within its kind.
    EXPECT_EQ(ids, (std::vector<QString>{QStringLiteral("video-1"), QStringLiteral("audio-1"),
                                         QStringLiteral("sub-1")}));
    for (const MPVTrack& track : tracks) {
        EXPECT_FALSE(track.isExternal);
        if (track.kind == MPVTrack::Kind::audio) {
            EXPECT_TRUE(track.selected);
            EXPECT_EQ(track.label(), QStringLiteral("ENG"));
        }
        if (track.kind == MPVTrack::Kind::sub) {
            EXPECT_EQ(track.lang, QStringLiteral("eng"));
        }
    }

    // An external subtitle joins the list as a second, external, selected track.
    QTemporaryDir folder;
    const QString srt = folder.filePath(QStringLiteral("extra.srt"));
    QFile file(srt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One SubRip cue, shown from 0 to 4 seconds.
    file.write("1\n00:00:00,000 --> 00:00:04,000\nExtra\n\n");
    file.close();
    // The blocking command, not commandAsync, so the track list read next already holds the added
    // subtitle.
    client.command({QStringLiteral("sub-add"), srt, QStringLiteral("select")});
    const std::vector<MPVTrack> after = client.trackList();
    // Three embedded tracks plus the added one, which comes last as the second subtitle.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3].id(), QStringLiteral("sub-2"));
    EXPECT_TRUE(after[3].isExternal);
    EXPECT_TRUE(after[3].selected);
    EXPECT_EQ(after[3].externalFilename, srt);
    gl.stop();
    client.shutdown();
}

}  // namespace
}  // namespace rillow
