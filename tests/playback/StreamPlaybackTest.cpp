// libmpv playing a torrent's file through the "rillow" protocol while a throttled loopback
// seeder sends it, with video drawn on headless OpenGL; and mpv's cancel reaching a reader that
// is blocked because the seeder stopped sending.
#include "engine/RTStreamProtocol.h"
#include "playback/MPVClient.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/playback/GLRenderThread.h"
#include "tests/playback/MPVRecorder.h"
#include "tests/support/Media.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>

namespace rillow {
namespace {

using namespace std::chrono_literals;
using test::GLFramebuffer;
using test::GLRenderThread;
using test::KiB;
using test::LoopbackSeeder;
using test::MPVRecorder;
using test::SeederOptions;
using test::SessionFolders;
using test::waitUntil;

// Start options for the client: a null audio output, so playback needs no sound device.
const QList<std::pair<QString, QString>> kQuiet = {{QStringLiteral("ao"), QStringLiteral("null")}};

// A 40 s noisy solid-colour clip at about 0.9 Mbit/s (noise keeps the encoder from shrinking
// it), so the file is a few megabytes and takes the throttled seeder many seconds to send.
QString noisyClip(const QString& colour, bool mp4) {
    // The folder named by the environment variable, or else the temp folder, keeps generated clips
    // between runs so each is encoded only once.
    QString folder = qEnvironmentVariable("RILLOW_TEST_MEDIA_CACHE");
    if (folder.isEmpty()) folder = QDir::tempPath();
    QDir().mkpath(folder);
    const QString path =
        folder + QStringLiteral("/noisy40-%1.%2")
                     .arg(colour, mp4 ? QStringLiteral("mp4") : QStringLiteral("mkv"));
    // A non-empty file at the final path is taken as finished, because files only reach that path
    // by the rename after a successful encode.
    if (QFileInfo(path).size() > 0) return path;
    // The temporary name holds the process id, so parallel test processes never write the same
    // file, and ends in the container's extension, from which ffmpeg picks the output format.
    const QString temp = path + QStringLiteral(".part-%1.%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(mp4 ? QStringLiteral("mp4") : QStringLiteral("mkv"));
    // A keyframe every 25 frames gives one per second at 25 fps; 800k video plus 96k audio makes
    // the 0.9 Mbit/s the clip is meant to have.
    const bool made =
        test::runFfmpeg({QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("color=c=%1:size=320x240:rate=25:duration=40").arg(colour),
                         QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=40"),
                         QStringLiteral("-vf"),
                         QStringLiteral("noise=alls=12:allf=t"),
                         QStringLiteral("-c:v"),
                         QStringLiteral("libx264"),
                         QStringLiteral("-preset"),
                         QStringLiteral("veryfast"),
                         QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p"),
                         QStringLiteral("-g"),
                         QStringLiteral("25"),
                         QStringLiteral("-b:v"),
                         QStringLiteral("800k"),
                         QStringLiteral("-c:a"),
                         QStringLiteral("aac"),
                         QStringLiteral("-b:a"),
                         QStringLiteral("96k"),
                         temp});  // mp4 default: the index is written after the media
    // On failure the partial file is dropped; another process may have renamed its own copy into
    // place meanwhile, so the path is still returned if it now exists, and an empty string
    // otherwise, which callers assert against.
    if (!made || !QFile::rename(temp, path)) {
        QFile::remove(temp);
        return QFileInfo(path).size() > 0 ? path : QString();
    }
    return path;
}

// Only the first three channels are compared, so alpha is ignored; every one must be within
// tolerance.
bool near(const GLFramebuffer::Pixel& a, const GLFramebuffer::Pixel& b, int tolerance) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

int64_t piecesPresent(const RTHandle& handle) {
    // The buffer holds one byte per piece and at least one byte, so it is never empty even when
    // the piece count is still zero.
    std::vector<uint8_t> bits(static_cast<size_t>(std::max<int64_t>(handle.pieceCount(), 1)));
    const int64_t count = handle.copyHaveBitmapInto(bits.data(), static_cast<int64_t>(bits.size()));
    // Only the first count bytes, the ones the copy filled, are scanned; a byte of 1 marks a piece
    // that is present.
    return std::count(bits.begin(), bits.begin() + count, uint8_t{1});
}

// A session, a protocol registered on a started client, and a seeder of `clip`.
struct StreamRig {
    // The seeder shares the one clip as file 0 in 64 KiB pieces, sending at most uploadRate bytes
    // per second.
    StreamRig(const QString& clip, int uploadRate) {
        SeederOptions options;
        options.files = {{QFileInfo(clip).fileName().toStdString(), 0, clip.toStdString()}};
        options.pieceSize = static_cast<int>(64 * KiB);
        options.uploadRateLimit = uploadRate;
        seeder = std::make_unique<LoopbackSeeder>(options);
        // A 60 s metadata wait gives the open enough time on a slow, throttled loopback.
        protocol->setMetadataTimeout(60);
        recorder.attach(client);
        client.start(kQuiet);
        // Registration needs the handle that exists once start has run; the outcome is kept so
        // each test can assert it.
        registered = protocol->registerProtocolOnMPVHandle(client.handle());
        client.setStreamProtocol(protocol);
    }
    ~StreamRig() {
        client.shutdown();  // mpv closes its streams before the session goes
    }

    // Members are built in this order, so folders exist before the session and the session before
    // the protocol; they are destroyed in reverse, the client first.
    SessionFolders folders;
    std::shared_ptr<RTSession> session =
        std::make_shared<RTSession>(folders.downloads, folders.state);
    std::shared_ptr<RTStreamProtocol> protocol = std::make_shared<RTStreamProtocol>(session);
    std::unique_ptr<LoopbackSeeder> seeder;
    MPVRecorder recorder;
    MPVClient client;
    bool registered = false;
};

// One playback case: its test name, the clip's colour, its container, and the centre pixel a drawn
// frame should show.
struct StreamCase {
    const char* name;
    const char* colour;
    bool mp4;
    GLFramebuffer::Pixel expected;
};

// Lets gtest print a case by its name.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamPlaybackTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamPlaybackTest, PlaysWhileDownloadingAndSeeksIntoMissingData) {
    const QString clip = noisyClip(QLatin1String(GetParam().colour), GetParam().mp4);
    ASSERT_FALSE(clip.isEmpty());
    const int64_t size = QFileInfo(clip).size();
    // One and a half times the clip's bit rate, far below the file's size per second: the whole
    // file takes about thirty seconds to arrive.
    const int rate = static_cast<int>(150 * KiB);
    // At 150 KiB/s this needs the file to be over 3,072,000 bytes, more than twenty seconds of
    // sending, so most of it is missing when the seek happens.
    ASSERT_GT(size, 20 * rate);
    StreamRig rig(clip, rate);
    ASSERT_TRUE(rig.seeder->ok());
    ASSERT_TRUE(rig.registered);
    const auto handle = rig.session->addMagnet(rig.seeder->magnet());
    ASSERT_TRUE(handle);

    GLRenderThread gl(160, 120);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    ASSERT_TRUE(gl.attach(rig.client));
    // Magenta is at least 255 away from red in blue and from blue in red, so a centre near the
    // expected colour proves a frame was drawn over the clear.
    gl.clear({255, 0, 255, 255});

    const QString uri = QString::fromStdString(RTStreamProtocol::uriFor(rig.seeder->infoHash(), 0));
    // Sent asynchronously so this thread can keep polling the recorder while mpv waits on the
    // stream for metadata and pieces.
    rig.client.commandAsync({QStringLiteral("loadfile"), uri, QStringLiteral("replace")});
    ASSERT_TRUE(
        waitUntil([&] { return rig.recorder.eventCount(MPV_EVENT_FILE_LOADED) > 0; }, 60'000));
    // No end-of-file event so far means the load was not followed at once by a failure.
    EXPECT_EQ(rig.recorder.eventCount(MPV_EVENT_END_FILE), 0u);
    ASSERT_TRUE(waitUntil([&] { return rig.recorder.lastDouble(QStringLiteral("time-pos")) > 1.0; },
                          30'000))
        << "time-pos does not advance";

    // Seek at once: on a loaded machine every second spent here lets more of the file arrive.
    const int64_t presentBeforeSeek = piecesPresent(*handle);
    // The restart count is taken before the seek, so the wait below passes only on a restart that
    // comes after it.
    const size_t restarts = rig.recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART);
    // Eight tenths of the 40 s clip is 32 s.
    rig.client.seekToFractionAsync(0.8);
    ASSERT_TRUE(waitUntil(
        [&] { return rig.recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART) > restarts; }, 30'000));
    const int64_t present = piecesPresent(*handle);
    const int64_t total = handle->pieceCount();
    // Fewer than half the pieces at the seek's end shows that playback at 80% was reached before
    // the file had arrived.
    EXPECT_LT(present * 2, total) << present << " of " << total << " pieces at the seek's end, "
                                  << presentBeforeSeek << " before it";
    // 31.5 s leaves half a second of slack below the 32 s target.
    EXPECT_TRUE(waitUntil(
        [&] { return rig.recorder.lastDouble(QStringLiteral("time-pos")) >= 31.5; }, 10'000))
        << rig.recorder.lastDouble(QStringLiteral("time-pos")).value_or(-1);
    // A tolerance of 90 per channel absorbs the noise and the colour conversion, while magenta
    // still fails it in one channel for either case.
    EXPECT_TRUE(waitUntil([&] { return near(gl.lastCentre(), GetParam().expected, 90); }, 20'000))
        << "after " << gl.draws() << " draws the centre is " << int(gl.lastCentre()[0]) << ","
        << int(gl.lastCentre()[1]) << "," << int(gl.lastCentre()[2]);
    gl.stop();
}

// The mp4 case keeps its index after the media, so the player must fetch the end of a file that is
// still arriving before it can start.
INSTANTIATE_TEST_SUITE_P(Files, StreamPlaybackTest,
                         ::testing::Values(StreamCase{"mkv", "red", false, {255, 0, 0, 255}},
                                           StreamCase{
                                               "mp4IndexAtEnd", "blue", true, {0, 0, 255, 255}}),
                         [](const auto& param) { return std::string(param.param.name); });

// The three ways a blocked read is interrupted: loading another file, stopping, and shutting the
// client down.
enum class Interruption { loadAnother, stop, shutdown };

void PrintTo(Interruption i, std::ostream* os) {
    *os << (i == Interruption::loadAnother ? "loadAnother"
            : i == Interruption::stop      ? "stop"
                                           : "shutdown");
}

class StreamInterruptionTest : public ::testing::TestWithParam<Interruption> {};

TEST_P(StreamInterruptionTest, ABlockedReadGivesWayPromptly) {
    const QString clip = noisyClip(QStringLiteral("red"), false);
    ASSERT_FALSE(clip.isEmpty());
    // Slow enough that no piece completes between the metadata and the pause.
    StreamRig rig(clip, static_cast<int>(16 * KiB));
    ASSERT_TRUE(rig.seeder->ok());
    const auto handle = rig.session->addMagnet(rig.seeder->magnet());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(test::eventually([&] { return handle->hasMetadata(); }, 30'000));
    // With the seeder paused after the metadata and no piece present, the first read has nothing
    // to return and blocks until something interrupts it.
    rig.seeder->pause();
    ASSERT_EQ(piecesPresent(*handle), 0);

    GLRenderThread gl(64, 64);
    ASSERT_TRUE(gl.isValid()) << gl.error().toStdString();
    ASSERT_TRUE(gl.attach(rig.client));
    const QString uri = QString::fromStdString(RTStreamProtocol::uriFor(rig.seeder->infoHash(), 0));
    rig.client.commandAsync({QStringLiteral("loadfile"), uri, QStringLiteral("replace")});
    // mpv blocks reading the missing first piece.
    ASSERT_TRUE(waitUntil([&] { return rig.protocol->blockedReaderCount() == 1; }, 10'000));
    EXPECT_EQ(rig.recorder.eventCount(MPV_EVENT_FILE_LOADED), 0u);

    const auto started = std::chrono::steady_clock::now();
    switch (GetParam()) {
        case Interruption::loadAnother:
            // This command waits for mpv's reply, so its time counts toward the 3 s bound below.
            rig.client.command(
                {QStringLiteral("loadfile"), test::mkvWithSubtitles(), QStringLiteral("replace")});
            break;
        case Interruption::stop: rig.client.command({QStringLiteral("stop")}); break;
        case Interruption::shutdown:
            gl.stop();
            rig.client.shutdown();
            break;
    }
    // A blocked read ended by mpv's cancel lets each interruption return within three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The reader must also be released, not just woken, so the live count falls to zero.
    EXPECT_TRUE(waitUntil([&] { return rig.protocol->liveReaderCount() == 0; }, 5'000))
        << "the reader outlived its stream";
    // Loading another file must still succeed after the stream it replaced was cancelled.
    if (GetParam() == Interruption::loadAnother) {
        EXPECT_TRUE(
            waitUntil([&] { return rig.recorder.eventCount(MPV_EVENT_FILE_LOADED) > 0; }, 10'000))
            << "the local file did not load after the interrupted stream";
    }
    gl.stop();
    // A shutdown must also finish within 3 s here, and in the shutdown case it comes after one
    // that already ran.
    const auto shutdownStarted = std::chrono::steady_clock::now();
    rig.client.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - shutdownStarted, 3s);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamInterruptionTest,
                         ::testing::Values(Interruption::loadAnother, Interruption::stop,
                                           Interruption::shutdown),
                         [](const auto& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

}  // namespace
}  // namespace rillow
