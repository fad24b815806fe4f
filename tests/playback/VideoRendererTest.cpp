// The video renderer on headless OpenGL with real mpv decoding generated clips: frames reach the
// display and mirror sinks (read back in contexts sharing the renderer's textures), flushes hold
// drawing and reset the reported size, stop waits for a running draw and ends all drawing.
#include "platform/OffscreenGL.h"
#include "playback/MPVClient.h"
#include "playback/MPVVideoRenderer.h"
#include "playback/SerialQueue.h"
#include "tests/playback/MPVRecorder.h"
#include "tests/support/Media.h"
#include "tests/support/Wait.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

namespace rillow {
namespace {

using Pixel = std::array<int, 3>;
using test::MPVRecorder;
using test::waitUntil;

const QList<std::pair<QString, QString>> kQuiet = {{QStringLiteral("ao"), QStringLiteral("null")}};
const Pixel kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

bool near(const Pixel& a, const Pixel& b) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 48) return false;
    return true;
}

// What a sink read back of one frame: its size and, near the right edge (where the stripes of
// "rgbtestsrc", dark on the left, are brightest), the pixels of the top, centre and bottom sixths.
struct Sample {
    uint64_t number = 0;
    int width = 0;
    int height = 0;
    std::array<Pixel, 3> rows{};
};

// A sink that reads every frame back on its own thread, in its own context sharing the
// renderer's textures, after waiting on the frame's fence. It can hold a flush open, and block
// the renderer inside `present`.
class ReadbackSink : public VideoFrameSink {
public:
    explicit ReadbackSink(GLShareContext share) {
        _queue.sync([&] {
            _context = OffscreenGLContext::create(share);
            if (!_context || !_context->makeCurrent()) return;
            resolve(_gl.genFramebuffers, "glGenFramebuffers");
            resolve(_gl.bindFramebuffer, "glBindFramebuffer");
            resolve(_gl.framebufferTexture2D, "glFramebufferTexture2D");
            resolve(_gl.deleteFramebuffers, "glDeleteFramebuffers");
            resolve(_gl.readPixels, "glReadPixels");
            resolve(_gl.clientWaitSync, "glClientWaitSync");
            if (_gl.genFramebuffers) _gl.genFramebuffers(1, &_fbo);
        });
    }
    ~ReadbackSink() override {
        _queue.sync([&] {
            if (_fbo) _gl.deleteFramebuffers(1, &_fbo);
            _context.reset();
        });
    }

    bool isValid() const { return _fbo != 0 && _gl.readPixels && _gl.clientWaitSync; }

    void present(const VideoFrame& frame) override {
        {
            std::unique_lock guard(_lock);
            ++_presented;
            _inPresent = true;
            _changed.notify_all();
            _changed.wait(guard, [&] { return !_blockPresent; });
            _inPresent = false;
            if (_keepFrames) _kept.push_back(frame);
        }
        _queue.async([this, frame] { read(frame); });
    }

    void flush(std::function<void()> done) override {
        std::lock_guard guard(_lock);
        ++_flushes;
        _kept.clear();
        if (_holdFlush)
            _heldFlush = std::move(done);
        else
            _queue.async(std::move(done));  // after the reads of earlier frames
    }

    int presented() const {
        std::lock_guard guard(_lock);
        return _presented;
    }
    int flushes() const {
        std::lock_guard guard(_lock);
        return _flushes;
    }
    Sample last() const {
        std::lock_guard guard(_lock);
        return _last;
    }
    bool inPresent() const {
        std::lock_guard guard(_lock);
        return _inPresent;
    }
    void holdFlushes(bool hold) {
        std::lock_guard guard(_lock);
        _holdFlush = hold;
    }
    // Completes the flush held open.
    void finishFlush() {
        std::function<void()> done;
        {
            std::lock_guard guard(_lock);
            done = std::move(_heldFlush);
            _heldFlush = nullptr;
        }
        if (done) done();
    }
    // Keeps every frame presented from now on (as a sink that never lets go would).
    void keepFrames(bool keep) {
        std::lock_guard guard(_lock);
        _keepFrames = keep;
    }
    std::vector<unsigned> keptTextures() const {
        std::lock_guard guard(_lock);
        std::vector<unsigned> textures;
        for (const VideoFrame& frame : _kept) textures.push_back(frame.texture);
        return textures;
    }
    void releaseKept() {
        std::vector<VideoFrame> kept;
        {
            std::lock_guard guard(_lock);
            kept.swap(_kept);
        }
    }
    void blockPresent(bool block) {
        std::lock_guard guard(_lock);
        _blockPresent = block;
        _changed.notify_all();
    }
    // Says it is not ready for frames (as a view whose last frame waits for the screen), and
    // when ready again tells the renderer.
    void setReady(bool ready) {
        std::function<void()> onReady;
        {
            std::lock_guard guard(_lock);
            _ready = ready;
            if (ready) onReady = _onReady;
        }
        if (onReady) onReady();
    }
    bool isReadyForFrame() const override {
        std::lock_guard guard(_lock);
        return _ready;
    }
    void setOnReady(std::function<void()> onReady) override {
        std::lock_guard guard(_lock);
        _onReady = std::move(onReady);
    }

private:
    template <class T>
    static void resolve(T& function, const char* name) {
        function = reinterpret_cast<T>(OffscreenGLContext::procAddress(name));
    }

    void read(const VideoFrame& frame) {
        Sample sample{frame.number, frame.width, frame.height, {}};
        if (frame.fence)
            _gl.clientWaitSync(static_cast<GLsync>(frame.fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                               2'000'000'000);
        _gl.bindFramebuffer(GL_FRAMEBUFFER, _fbo);
        _gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.texture,
                                 0);
        for (int i = 0; i < 3; ++i) {
            std::array<uint8_t, 4> rgba{};
            _gl.readPixels(frame.width * 15 / 16, frame.height * (2 * i + 1) / 6, 1, 1, GL_RGBA,
                           GL_UNSIGNED_BYTE, rgba.data());
            sample.rows[i] = {rgba[0], rgba[1], rgba[2]};
        }
        _gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
        std::lock_guard guard(_lock);
        _last = sample;
    }

    struct {
        PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
        PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
        PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
        PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
        decltype(&glReadPixels) readPixels = nullptr;
        PFNGLCLIENTWAITSYNCPROC clientWaitSync = nullptr;
    } _gl;
    SerialQueue _queue{"test.sink"};
    std::unique_ptr<OffscreenGLContext> _context;  // sink queue only
    unsigned _fbo = 0;                             // sink queue only

    mutable std::mutex _lock;
    std::condition_variable _changed;
    // Guarded by `_lock`.
    int _presented = 0;
    int _flushes = 0;
    Sample _last;
    bool _holdFlush = false;
    std::function<void()> _heldFlush;
    bool _blockPresent = false;
    bool _keepFrames = false;
    std::vector<VideoFrame> _kept;
    bool _inPresent = false;
    bool _ready = true;
    std::function<void()> _onReady;
};

QString clip(const QString& pattern, int width = 320, int height = 240) {
    test::ClipSpec spec;
    spec.pattern = pattern;
    spec.width = width;
    spec.height = height;
    spec.seconds = 8;
    spec.audio = false;
    return test::makeClip(spec);
}

class VideoRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        root = OffscreenGLContext::create();
        ASSERT_TRUE(root) << "no headless OpenGL";
        display = std::make_shared<ReadbackSink>(root->shareHandle());
        mirror = std::make_shared<ReadbackSink>(root->shareHandle());
        ASSERT_TRUE(display->isValid() && mirror->isValid());
        client = std::make_shared<MPVClient>();
        recorder.attach(*client);
        client->start(kQuiet);
        attachRenderer(mirror);
    }
    // A renderer for `client`, replacing the one before; its render context is ready on return.
    void attachRenderer(std::shared_ptr<ReadbackSink> withMirror) {
        if (renderer) renderer->stop();
        renderer = std::make_unique<MPVVideoRenderer>(display, withMirror, root->shareHandle());
        renderer->setOnVideoSizeChanged([this](int width, int height) {
            std::lock_guard guard(sizesLock);
            sizes.emplace_back(width, height);
        });
        renderer->attach(client);
        ASSERT_TRUE(waitUntil([&] { return client->hasRenderContext(); }));
    }
    void TearDown() override {
        if (renderer) renderer->stop();
        renderer.reset();
        if (client) client->shutdown();
    }

    void load(const QString& path) {
        client->commandAsync({QStringLiteral("loadfile"), path, QStringLiteral("replace")});
    }
    std::vector<std::pair<int, int>> sizeReports() {
        std::lock_guard guard(sizesLock);
        return sizes;
    }
    static bool shows(const ReadbackSink& sink, const std::array<Pixel, 3>& rows) {
        const Sample sample = sink.last();
        return near(sample.rows[0], rows[0]) && near(sample.rows[1], rows[1]) &&
               near(sample.rows[2], rows[2]);
    }
    // Stops the renderer on another thread, as the player's shutdown task does.
    std::future<void> stopInBackground() {
        return std::async(std::launch::async, [this] { renderer->stop(); });
    }

    std::unique_ptr<OffscreenGLContext> root;
    std::shared_ptr<ReadbackSink> display;
    std::shared_ptr<ReadbackSink> mirror;
    std::shared_ptr<MPVClient> client;
    MPVRecorder recorder;
    std::unique_ptr<MPVVideoRenderer> renderer;
    std::mutex sizesLock;
    std::vector<std::pair<int, int>> sizes;  // guarded by `sizesLock`
};

const std::array<Pixel, 3> kStripes{kRed, kGreen, kBlue};
const std::array<Pixel, 3> kAllYellow{kYellow, kYellow, kYellow};
const std::array<Pixel, 3> kAllBlue{kBlue, kBlue, kBlue};

TEST_F(VideoRenderer, FramesReachTheSinksAndFlushesHoldDrawingAndResetTheSize) {
    const QString stripes = clip(QStringLiteral("rgbtestsrc"));
    const QString yellow = clip(QStringLiteral("color=c=yellow"));
    const QString smallBlue = clip(QStringLiteral("color=c=blue"), 160, 120);
    ASSERT_FALSE(stripes.isEmpty() || yellow.isEmpty() || smallBlue.isEmpty());

    // Red, green and blue stripes from the top down, in both sinks.
    load(stripes);
    ASSERT_TRUE(waitUntil([&] { return shows(*display, kStripes) && shows(*mirror, kStripes); }))
        << "display top " << display->last().rows[0][0] << "," << display->last().rows[0][1] << ","
        << display->last().rows[0][2];
    EXPECT_EQ(display->last().width, 320);
    EXPECT_EQ(display->last().height, 240);
    EXPECT_EQ(sizeReports(), (std::vector<std::pair<int, int>>{{320, 240}}));

    // While the sinks flush, neither mpv's updates nor asked-for draws draw anything.
    client->setFlagProperty(QStringLiteral("pause"), true);
    ASSERT_TRUE(waitUntil([&] {
        const auto paused = recorder.last(QStringLiteral("pause"));
        return paused && paused->toFlag() == true;
    }));
    display->holdFlushes(true);
    renderer->flush();
    ASSERT_TRUE(waitUntil([&] { return display->flushes() == 1; }));
    const int displayed = display->presented(), mirrored = mirror->presented();
    const size_t restarts = recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART);
    client->commandAsync({QStringLiteral("seek"), QStringLiteral("4"), QStringLiteral("absolute"),
                          QStringLiteral("exact")});
    ASSERT_TRUE(
        waitUntil([&] { return recorder.eventCount(MPV_EVENT_PLAYBACK_RESTART) > restarts; }));
    renderer->scheduleDraw();
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(display->presented(), displayed);
    EXPECT_EQ(mirror->presented(), mirrored);
    EXPECT_EQ(mirror->flushes(), 0) << "the mirror flushes after the display";
    EXPECT_EQ(sizeReports().size(), 1u);

    // The flush's end draws by itself (mpv, paused, has nothing new) and reports the size again.
    display->holdFlushes(false);
    display->finishFlush();
    ASSERT_TRUE(waitUntil([&] { return display->presented() > displayed; }));
    EXPECT_EQ(mirror->flushes(), 1);
    EXPECT_TRUE(waitUntil([&] { return mirror->presented() > mirrored; }));
    EXPECT_EQ(sizeReports(), (std::vector<std::pair<int, int>>{{320, 240}, {320, 240}}));

    // A second file of the same size reports its size again after a flush.
    renderer->flush();
    load(yellow);
    client->setFlagProperty(QStringLiteral("pause"), false);
    ASSERT_TRUE(
        waitUntil([&] { return shows(*display, kAllYellow) && shows(*mirror, kAllYellow); }));
    EXPECT_EQ(sizeReports(),
              (std::vector<std::pair<int, int>>{{320, 240}, {320, 240}, {320, 240}}));

    // A new size without a flush gets frames of the new size.
    load(smallBlue);
    ASSERT_TRUE(waitUntil([&] { return shows(*display, kAllBlue); }));
    EXPECT_EQ(display->last().width, 160);
    EXPECT_EQ(display->last().height, 120);
    EXPECT_EQ(sizeReports().back(), (std::pair<int, int>{160, 120}));

    // After stop, nothing is queued and mpv's render context is gone before the client.
    const int flushesBefore = display->flushes();
    stopInBackground().get();
    EXPECT_TRUE(renderer->isStopped());
    EXPECT_FALSE(client->hasRenderContext());
    EXPECT_FALSE(renderer->scheduleDraw());
    EXPECT_EQ(display->flushes(), flushesBefore + 1);
    EXPECT_EQ(mirror->flushes(), flushesBefore + 1);
    const int afterStop = display->presented();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(display->presented(), afterStop);
}

TEST_F(VideoRenderer, TexturesHeldBySinksAreNotRedrawn) {
    const QString stripes = clip(QStringLiteral("rgbtestsrc"));
    ASSERT_FALSE(stripes.isEmpty());
    display->keepFrames(true);
    load(stripes);
    ASSERT_TRUE(waitUntil([&] { return recorder.lastDouble(QStringLiteral("time-pos")) > 2.0; }));
    client->setFlagProperty(QStringLiteral("pause"), true);
    ASSERT_TRUE(waitUntil([&] {
        const auto paused = recorder.last(QStringLiteral("pause"));
        return paused && paused->toFlag() == true;
    }));

    // Over 50 decoded frames, only as many as the pool has textures reached the sink, each in a
    // texture of its own.
    std::vector<unsigned> kept = display->keptTextures();
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 10u);
    EXPECT_EQ(int(kept.size()), display->presented());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "a held texture reused";

    // Letting go draws again by itself (mpv, paused and settled, asks for nothing).
    waitUntil([] { return false; }, 500);
    const int presented = display->presented();
    display->keepFrames(false);
    display->releaseKept();
    ASSERT_TRUE(waitUntil([&] { return display->presented() > presented; }));
    EXPECT_TRUE(shows(*display, kStripes));
}

TEST_F(VideoRenderer, ASinkWhoseLastFrameWaitsForTheScreenHoldsDrawingBack) {
    const QString stripes = clip(QStringLiteral("rgbtestsrc"));
    ASSERT_FALSE(stripes.isEmpty());
    load(stripes);
    ASSERT_TRUE(waitUntil([&] { return display->presented() >= 3; }));

    // The mirror is ready, the display is not: nothing is drawn for either while mpv plays on.
    display->setReady(false);
    const double from = recorder.lastDouble(QStringLiteral("time-pos")).value_or(0);
    const int displayed = display->presented(), mirrored = mirror->presented();
    ASSERT_TRUE(waitUntil(
        [&] { return recorder.lastDouble(QStringLiteral("time-pos")).value_or(0) > from + 0.5; },
        20'000));
    // At most the one draw already under way when the sink stopped being ready.
    EXPECT_LE(display->presented(), displayed + 1);
    EXPECT_LE(mirror->presented(), mirrored + 1);

    // Ready again, the sink gets the frame mpv kept waiting, and the ones after it.
    const int held = display->presented();
    display->setReady(true);
    EXPECT_TRUE(waitUntil([&] { return display->presented() > held + 2; }));
    EXPECT_TRUE(shows(*display, kStripes));
}

TEST_F(VideoRenderer, StopWaitsForARunningDraw) {
    const QString stripes = clip(QStringLiteral("rgbtestsrc"));
    ASSERT_FALSE(stripes.isEmpty());
    attachRenderer(nullptr);  // and without a mirror
    display->blockPresent(true);
    load(stripes);
    ASSERT_TRUE(waitUntil([&] { return display->inPresent(); }));

    std::future<void> stopped = stopInBackground();
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    EXPECT_TRUE(client->hasRenderContext()) << "freed while a draw was running";
    EXPECT_FALSE(renderer->scheduleDraw()) << "drawing is already off";

    display->blockPresent(false);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(client->hasRenderContext());
    // The blocked draw may have been the black one before the first decoded frame: only its
    // count matters here, the pixels are checked where frames flow freely.
    EXPECT_EQ(display->presented(), 1);
    EXPECT_EQ(mirror->presented(), 0);
}

}  // namespace
}  // namespace rillow
