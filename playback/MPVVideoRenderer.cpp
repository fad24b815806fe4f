#include "playback/MPVVideoRenderer.h"

#include "platform/Log.h"
#include "playback/MPVClient.h"
#include "playback/SerialQueue.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <QByteArray>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace rillow {

namespace {

// Enough for two sinks that each hold the frame on screen and the one about to replace it,
// plus the one being drawn.
constexpr size_t kPoolLimit = 5;
// How long `stop` waits for the sinks to drop their frames.
constexpr auto kSinkFlushLimit = std::chrono::seconds(3);

// Entry points beyond OpenGL 1.1, resolved for the renderer's context.
struct GLFunctions {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    decltype(&glGenTextures) genTextures = nullptr;
    decltype(&glDeleteTextures) deleteTextures = nullptr;
    decltype(&glBindTexture) bindTexture = nullptr;
    decltype(&glTexParameteri) texParameteri = nullptr;
    decltype(&glTexImage2D) texImage2D = nullptr;
    decltype(&glGetIntegerv) getIntegerv = nullptr;
    decltype(&glGetString) getString = nullptr;
    decltype(&glFlush) flush = nullptr;
    decltype(&glFinish) finish = nullptr;
    // Optional: OpenGL 3.2 / OpenGL ES 3.0 sync objects.
    PFNGLFENCESYNCPROC fenceSync = nullptr;
    PFNGLDELETESYNCPROC deleteSync = nullptr;
    PFNGLWAITSYNCPROC waitSync = nullptr;

    template <class T>
    static void resolve(T& function, const char* name) {
        function = reinterpret_cast<T>(OffscreenGLContext::procAddress(name));
    }

    bool resolveAll() {
        resolve(genFramebuffers, "glGenFramebuffers");
        resolve(deleteFramebuffers, "glDeleteFramebuffers");
        resolve(bindFramebuffer, "glBindFramebuffer");
        resolve(framebufferTexture2D, "glFramebufferTexture2D");
        resolve(checkFramebufferStatus, "glCheckFramebufferStatus");
        resolve(genTextures, "glGenTextures");
        resolve(deleteTextures, "glDeleteTextures");
        resolve(bindTexture, "glBindTexture");
        resolve(texParameteri, "glTexParameteri");
        resolve(texImage2D, "glTexImage2D");
        resolve(getIntegerv, "glGetIntegerv");
        resolve(getString, "glGetString");
        resolve(flush, "glFlush");
        resolve(finish, "glFinish");
        resolve(fenceSync, "glFenceSync");
        resolve(deleteSync, "glDeleteSync");
        resolve(waitSync, "glWaitSync");
        if (!fenceSync || !deleteSync || !waitSync) fenceSync = nullptr;
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferTexture2D &&
               checkFramebufferStatus && genTextures && deleteTextures && bindTexture &&
               texParameteri && texImage2D && getIntegerv && getString && flush && finish;
    }
};

// Counts the frames a sink still holds of one texture.
struct TextureHold {
    std::atomic<int> frames{0};
};

// Fences the sinks handed back for one texture: the reads to wait for before drawing into it.
struct ReadFences {
    std::mutex lock;
    std::vector<GLsync> fences;  // guarded by `lock`

    std::vector<GLsync> take() {
        std::lock_guard guard(lock);
        return std::exchange(fences, {});
    }
};

}  // namespace

struct MPVVideoRenderer::Core : std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<VideoFrameSink> display, std::shared_ptr<VideoFrameSink> mirror,
         GLShareContext share)
        : displaySink(std::move(display)), mirrorSink(std::move(mirror)), shareWith(share) {}

    struct Slot {
        unsigned texture = 0;
        int width = 0;
        int height = 0;
        GLsync fence = nullptr;
        uint64_t lastDrawn = 0;
        std::shared_ptr<TextureHold> hold = std::make_shared<TextureHold>();
        std::shared_ptr<ReadFences> readFences = std::make_shared<ReadFences>();
        bool isFree() const { return hold->frames.load(std::memory_order_acquire) == 0; }
    };

    bool scheduleDraw(bool redraw);
    void draw();
    void renderFrame(bool redraw);
    Slot* freeSlot(int width, int height);
    void releaseSlot(Slot& slot);
    void setUpGL(const std::weak_ptr<MPVClient>& weakClient,
                 const std::function<void(bool)>& onSetUp);
    void tearDownGL();
    void flushSinks(std::function<void()> done);
    VideoFrame frameFrom(Slot& slot);

    // Set at construction, read anywhere.
    const std::shared_ptr<VideoFrameSink> displaySink;
    const std::shared_ptr<VideoFrameSink> mirrorSink;
    const GLShareContext shareWith;
    SerialQueue renderQueue{"app.rillow.mpvgl"};

    // Guarded by `drawLock`.
    std::mutex drawLock;
    bool isDrawScheduled = false;
    bool isStopped = false;
    // The next draw renders even when mpv has no new frame: the renderer itself asked for it.
    bool redrawWanted = false;

    // Guarded by `callbackLock`; copied out before the call.
    std::mutex callbackLock;
    SizeCallback onVideoSizeChanged;

    // A draw found every texture held by the sinks; the first one let go asks for a new draw.
    std::atomic<bool> starved{false};
    // A draw held back because a sink had not shown its last frame yet; the sink's readiness
    // asks for a new draw.
    std::atomic<bool> sinkWaiting{false};
    std::atomic<bool> stopCalled{false};

    // Render queue only.
    std::weak_ptr<MPVClient> client;
    std::unique_ptr<OffscreenGLContext> context;
    GLFunctions gl;
    unsigned fbo = 0;
    GLint internalFormat = GL_RGBA8;
    GLint maxTextureSize = 0;
    std::vector<Slot> pool;
    int reportedWidth = 0;
    int reportedHeight = 0;
    int pendingFlushes = 0;
    uint64_t frameNumber = 0;
};

bool MPVVideoRenderer::Core::scheduleDraw(bool redraw) {
    {
        std::lock_guard guard(drawLock);
        if (redraw && !isStopped) redrawWanted = true;
        if (isDrawScheduled || isStopped) return false;
        isDrawScheduled = true;
    }
    renderQueue.async([weak = weak_from_this()] {
        if (auto core = weak.lock()) core->draw();
    });
    return true;
}

void MPVVideoRenderer::Core::draw() {
    bool stopped = false;
    bool redraw = false;
    {
        std::lock_guard guard(drawLock);
        isDrawScheduled = false;
        stopped = isStopped;
        redraw = std::exchange(redrawWanted, false);
    }
    if (!stopped) renderFrame(redraw);
}

void MPVVideoRenderer::Core::setUpGL(const std::weak_ptr<MPVClient>& weakClient,
                                     const std::function<void(bool)>& onSetUp) {
    client = weakClient;
    // Whatever way the set-up ends, the owner hears of it: it waits for this to load the file.
    const auto report = qScopeGuard([&] {
        if (!onSetUp) return;
        const auto strong = client.lock();
        onSetUp(strong && context && strong->hasRenderContext());
    });
    {
        std::lock_guard guard(drawLock);
        if (isStopped) return;
    }
    QString failure;
    context = OffscreenGLContext::create(shareWith, &failure);
    if (!context) {
        log(failure);
        return;
    }
    if (!context->makeCurrent()) {
        log(QStringLiteral("eglMakeCurrent failed"));
        context.reset();
        return;
    }
    if (!gl.resolveAll()) {
        log(QStringLiteral("OpenGL framebuffer functions are missing"));
        context.reset();
        return;
    }
    // OpenGL ES 2 has no sized RGBA8 format for textures.
    const auto* version = reinterpret_cast<const char*>(gl.getString(GL_VERSION));
    if (context->isGLES() && version && QByteArray(version).contains("OpenGL ES 2."))
        internalFormat = GL_RGBA;
    gl.getIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    if (auto strong = client.lock()) strong->createRenderContext();
    gl.genFramebuffers(1, &fbo);
}

void MPVVideoRenderer::Core::renderFrame(bool redraw) {
    if (pendingFlushes > 0) return;
    auto strong = client.lock();
    if (!strong || !strong->hasRenderContext() || !context || !fbo) return;
    const auto size = strong->videoSize();
    if (!size) return;
    const int width = static_cast<int>(size->first);
    const int height = static_cast<int>(size->second);
    if (width != reportedWidth || height != reportedHeight) {
        reportedWidth = width;
        reportedHeight = height;
        SizeCallback callback;
        {
            std::lock_guard guard(callbackLock);
            callback = onVideoSizeChanged;
        }
        if (callback) callback(width, height);
    }
    if (width > maxTextureSize || height > maxTextureSize) return;
    if (!context->makeCurrent()) return;
    // mpv's updates that bring no frame (it asks for the render thread's attention for other
    // work too) draw nothing: the same frame again would cost a full render for no new picture.
    const bool frameDue = strong->isFrameDue();
    if (!frameDue && !redraw) return;
    // Set before asking, so that a sink getting ready meanwhile still asks for a draw.
    sinkWaiting.store(true);
    if (!displaySink->isReadyForFrame() || (mirrorSink && !mirrorSink->isReadyForFrame())) return;
    sinkWaiting.store(false);

    Slot* slot = freeSlot(width, height);
    if (!slot) return;
    gl.bindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot->texture, 0);
    if (gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
        releaseSlot(*slot);
        std::erase_if(pool, [](const Slot& s) { return s.texture == 0; });
        return;
    }
    strong->render(static_cast<int>(fbo), width, height);
    if (slot->fence) gl.deleteSync(slot->fence);
    slot->fence = gl.fenceSync ? gl.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    // Submits the drawing (and the fence) so that other contexts can wait for it.
    if (slot->fence)
        gl.flush();
    else
        gl.finish();
    gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    strong.reset();

    const VideoFrame frame = frameFrom(*slot);
    displaySink->present(frame);
    if (mirrorSink) mirrorSink->present(frame);
}

VideoFrame MPVVideoRenderer::Core::frameFrom(Slot& slot) {
    slot.lastDrawn = ++frameNumber;
    slot.hold->frames.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<TextureHold> hold = slot.hold;
    VideoFrame frame;
    frame.texture = slot.texture;
    frame.width = slot.width;
    frame.height = slot.height;
    frame.fence = slot.fence;
    frame.number = frameNumber;
    frame.hold =
        std::shared_ptr<const void>(hold.get(), [hold, weak = weak_from_this()](const void*) {
            if (hold->frames.fetch_sub(1, std::memory_order_release) != 1) return;
            auto core = weak.lock();
            if (core && core->starved.exchange(false)) core->scheduleDraw(true);
        });
    if (gl.fenceSync)
        frame.addReadFence = [fences = slot.readFences](void* fence) {
            if (!fence) return;
            std::lock_guard guard(fences->lock);
            fences->fences.push_back(static_cast<GLsync>(fence));
        };
    return frame;
}

MPVVideoRenderer::Core::Slot* MPVVideoRenderer::Core::freeSlot(int width, int height) {
    // Textures of another size go once the sinks let go of them.
    for (Slot& slot : pool)
        if ((slot.width != width || slot.height != height) && slot.isFree()) releaseSlot(slot);
    std::erase_if(pool, [](const Slot& slot) { return slot.texture == 0; });

    // Set before looking, so that a texture let go of meanwhile still asks for a draw.
    starved.store(true);
    Slot* oldest = nullptr;
    for (Slot& slot : pool)
        if (slot.width == width && slot.height == height && slot.isFree() &&
            (!oldest || slot.lastDrawn < oldest->lastDrawn))
            oldest = &slot;
    if (oldest || pool.size() >= kPoolLimit) {
        if (!oldest) return nullptr;
        starved.store(false);
        // The sinks' last reads of this texture may still be running on the GPU.
        for (GLsync fence : oldest->readFences->take()) {
            gl.waitSync(fence, 0, GL_TIMEOUT_IGNORED);
            gl.deleteSync(fence);
        }
        return oldest;
    }
    starved.store(false);

    Slot slot;
    slot.width = width;
    slot.height = height;
    gl.genTextures(1, &slot.texture);
    gl.bindTexture(GL_TEXTURE_2D, slot.texture);
    gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.texImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  nullptr);
    gl.bindTexture(GL_TEXTURE_2D, 0);
    pool.push_back(std::move(slot));
    return &pool.back();
}

void MPVVideoRenderer::Core::releaseSlot(Slot& slot) {
    for (GLsync fence : slot.readFences->take()) gl.deleteSync(fence);
    if (slot.fence) gl.deleteSync(slot.fence);
    slot.fence = nullptr;
    if (slot.texture) gl.deleteTextures(1, &slot.texture);
    slot.texture = 0;
}

void MPVVideoRenderer::Core::tearDownGL() {
    auto strong = client.lock();
    if (!context) {
        // Without OpenGL there is no render context of ours to free.
        if (strong) strong->setOnRenderUpdate(nullptr);
        return;
    }
    context->makeCurrent();
    if (strong) {
        strong->setOnRenderUpdate(nullptr);
        // mpv frees its GL objects here, so this context must be current.
        strong->freeRenderContext();
    }
    strong.reset();
    // The sinks have been flushed: whatever they held is no longer shown.
    for (Slot& slot : pool) releaseSlot(slot);
    pool.clear();
    if (fbo) gl.deleteFramebuffers(1, &fbo);
    fbo = 0;
    gl.finish();
    context->doneCurrent();
    context.reset();
}

void MPVVideoRenderer::Core::flushSinks(std::function<void()> done) {
    displaySink->flush([mirror = mirrorSink, done = std::move(done)]() mutable {
        if (mirror)
            mirror->flush(std::move(done));
        else
            done();
    });
}

MPVVideoRenderer::MPVVideoRenderer(std::shared_ptr<VideoFrameSink> display,
                                   std::shared_ptr<VideoFrameSink> mirror, GLShareContext share)
    : _core(std::make_shared<Core>(std::move(display), std::move(mirror), share)) {
    const auto onReady = [weak = std::weak_ptr<Core>(_core)] {
        auto core = weak.lock();
        // mpv's frame that was held back is still due: no redraw beyond it.
        if (core && core->sinkWaiting.exchange(false)) core->scheduleDraw(false);
    };
    _core->displaySink->setOnReady(onReady);
    if (_core->mirrorSink) _core->mirrorSink->setOnReady(onReady);
}

MPVVideoRenderer::~MPVVideoRenderer() {
    {
        std::lock_guard guard(_core->drawLock);
        _core->isStopped = true;
    }
    if (_core->stopCalled.exchange(true)) return;
    _core->renderQueue.sync([core = _core.get()] { core->tearDownGL(); });
}

void MPVVideoRenderer::setOnVideoSizeChanged(SizeCallback callback) {
    std::lock_guard guard(_core->callbackLock);
    _core->onVideoSizeChanged = std::move(callback);
}

void MPVVideoRenderer::attach(const std::shared_ptr<MPVClient>& client,
                              std::function<void(bool)> onSetUp) {
    std::weak_ptr<MPVClient> weakClient = client;
    std::weak_ptr<Core> weak = _core;
    _core->renderQueue.async([weak, weakClient, onSetUp = std::move(onSetUp)] {
        if (auto core = weak.lock())
            core->setUpGL(weakClient, onSetUp);
        else if (onSetUp)
            onSetUp(false);
    });
    if (client)
        client->setOnRenderUpdate([weak](bool redraw) {
            if (auto core = weak.lock()) core->scheduleDraw(redraw);
        });
}

bool MPVVideoRenderer::scheduleDraw() {
    return _core->scheduleDraw(true);
}

void MPVVideoRenderer::flush() {
    _core->renderQueue.async([weak = std::weak_ptr<Core>(_core)] {
        auto core = weak.lock();
        if (!core) return;
        core->reportedWidth = 0;
        core->reportedHeight = 0;
        ++core->pendingFlushes;
        core->flushSinks([weak] {
            if (auto flushed = weak.lock())
                flushed->renderQueue.async([weak] {
                    auto after = weak.lock();
                    if (after && --after->pendingFlushes == 0) after->scheduleDraw(true);
                });
        });
    });
}

void MPVVideoRenderer::stop() {
    {
        std::lock_guard guard(_core->drawLock);
        _core->isStopped = true;
    }
    if (_core->stopCalled.exchange(true)) return;
    // Waits for a draw already running; none starts afterwards.
    _core->renderQueue.sync([] {});

    struct Waiter {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;  // guarded by `lock`
    };
    auto waiter = std::make_shared<Waiter>();
    _core->flushSinks([waiter] {
        {
            std::lock_guard guard(waiter->lock);
            waiter->done = true;
        }
        waiter->wake.notify_all();
    });
    {
        std::unique_lock guard(waiter->lock);
        if (!waiter->wake.wait_for(guard, kSinkFlushLimit, [&] { return waiter->done; }))
            log(QStringLiteral("video sinks did not finish flushing"));
    }
    _core->renderQueue.sync([core = _core.get()] { core->tearDownGL(); });
}

bool MPVVideoRenderer::isStopped() const {
    std::lock_guard guard(_core->drawLock);
    return _core->isStopped;
}

}  // namespace rillow
