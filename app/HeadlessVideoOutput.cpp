/*
 * Draws mpv's frames into an offscreen framebuffer on an EGL context that has no surface, and does
 * all OpenGL work on one serial queue. `attach` builds the context on the queue, then registers
 * the client's update callback and creates its render context. Each update calls `scheduleDraw`,
 * which queues at most one `draw`. Each draw sizes the framebuffer to the video, has the client
 * render into it, flushes, and counts the frame, stamping the time of the first. `stop` raises
 * `stopping_` before it waits on the queue, then detaches the callback, frees the render context
 * and destroys the OpenGL objects there.
 */
#include "app/HeadlessVideoOutput.h"

#include "playback/MPVClient.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

namespace rillow {

namespace {

// Matches whole words only in a space-separated extension list: a hit counts only when the list
// start or a space is before it and a space or the end is after it. Searching "EGL_x" in "EGL_xy
// EGL_x" skips the first hit, because 'y' follows it, and accepts the second. A null list gives
// false.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* at = list; (at = std::strstr(at, name)); at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// A function that cannot be found leaves the pointer null; `create` checks every one, so later
// code calls them unchecked.
template <class T>
void resolve(T& function, const char* name) {
    function = reinterpret_cast<T>(eglGetProcAddress(name));
}

}  // namespace

// An EGL context without a surface and one framebuffer with a colour renderbuffer.
struct HeadlessVideoOutput::GL {
    // The sentinels mean "none yet"; the destructor tears down only a real context.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // Records which API the context was made for. `makeCurrent` binds that API again because the
    // bound API is per-thread EGL state.
    bool gles = false;
    // Zero means no framebuffer exists. `width` and `height` are the size the renderbuffer was
    // last allocated with.
    GLuint fbo = 0;
    GLuint colour = 0;
    int width = 0;
    int height = 0;

    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    decltype(&glFlush) flush = nullptr;

    // Returns an empty string on success and a message otherwise. Each step needs the one before
    // it: display, config and context, making it current, then resolving functions.
    QString create() {
        // Client extensions are queried with no display, before any display exists.
        if (!hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                          "EGL_MESA_platform_surfaceless"))
            return QStringLiteral("EGL has no surfaceless platform");
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) return QStringLiteral("eglGetPlatformDisplayEXT is missing");
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
            display = EGL_NO_DISPLAY;
            return QStringLiteral("eglInitialize failed");
        }
        // Desktop OpenGL first (what mpv prefers), else OpenGL ES 2 or later.
        const struct {
            EGLenum api;
            EGLint renderable;
            bool gles;
        } attempts[] = {{EGL_OPENGL_API, EGL_OPENGL_BIT, false},
                        {EGL_OPENGL_ES_API, EGL_OPENGL_ES2_BIT, true}};
        // Tries desktop OpenGL first, then ES 2. An attempt needs a pbuffer-capable config with
        // 8-bit RGB, a bound API and a context; any failure moves on to the next attempt.
        for (const auto& attempt : attempts) {
            const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                         EGL_PBUFFER_BIT,
                                         EGL_RED_SIZE,
                                         8,
                                         EGL_GREEN_SIZE,
                                         8,
                                         EGL_BLUE_SIZE,
                                         8,
                                         EGL_RENDERABLE_TYPE,
                                         attempt.renderable,
                                         EGL_NONE};
            EGLConfig config = nullptr;
            EGLint count = 0;
            if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) continue;
            if (!eglBindAPI(attempt.api)) continue;
            const EGLint esAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
            context = eglCreateContext(display, config, EGL_NO_CONTEXT,
                                       attempt.gles ? esAttributes : nullptr);
            if (context == EGL_NO_CONTEXT) continue;
            gles = attempt.gles;
            break;
        }
        if (context == EGL_NO_CONTEXT) return QStringLiteral("eglCreateContext failed");
        // Functions are resolved only after the context is current.
        if (!makeCurrent()) return QStringLiteral("eglMakeCurrent failed without a surface");
        resolve(genFramebuffers, "glGenFramebuffers");
        resolve(deleteFramebuffers, "glDeleteFramebuffers");
        resolve(bindFramebuffer, "glBindFramebuffer");
        resolve(genRenderbuffers, "glGenRenderbuffers");
        resolve(deleteRenderbuffers, "glDeleteRenderbuffers");
        resolve(bindRenderbuffer, "glBindRenderbuffer");
        resolve(renderbufferStorage, "glRenderbufferStorage");
        resolve(framebufferRenderbuffer, "glFramebufferRenderbuffer");
        resolve(flush, "glFlush");
        if (!genFramebuffers || !deleteFramebuffers || !bindFramebuffer || !genRenderbuffers ||
            !deleteRenderbuffers || !bindRenderbuffer || !renderbufferStorage ||
            !framebufferRenderbuffer || !flush)
            return QStringLiteral("framebuffer functions are missing");
        return {};
    }

    bool makeCurrent() {
        // With no context this returns false, so draws and teardown skip their OpenGL calls.
        if (context == EGL_NO_CONTEXT || !eglBindAPI(gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
            return false;
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }

    // A framebuffer of the frame's size, rebuilt only when the size changes.
    bool resize(int newWidth, int newHeight) {
        // Always returns true. The early return keeps the existing framebuffer while frames keep
        // the same size.
        if (fbo && newWidth == width && newHeight == height) return true;
        releaseFramebuffer();
        genRenderbuffers(1, &colour);
        bindRenderbuffer(GL_RENDERBUFFER, colour);
        renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, newWidth, newHeight);
        genFramebuffers(1, &fbo);
        bindFramebuffer(GL_FRAMEBUFFER, fbo);
        framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // Unbinds the new framebuffer; `draw` hands its id to mpv instead.
        bindFramebuffer(GL_FRAMEBUFFER, 0);
        width = newWidth;
        height = newHeight;
        return true;
    }

    void releaseFramebuffer() {
        if (fbo) deleteFramebuffers(1, &fbo);
        if (colour) deleteRenderbuffers(1, &colour);
        // Zeroing the ids keeps a later call from deleting the same objects again.
        fbo = colour = 0;
    }

    ~GL() {
        if (context != EGL_NO_CONTEXT) {
            // OpenGL objects are deleted only while the context is current; the context is still
            // destroyed if that fails.
            if (makeCurrent()) releaseFramebuffer();
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
        // The display stays initialised: other contexts of the process may use it.
    }
};

HeadlessVideoOutput::HeadlessVideoOutput() = default;

// Runs `stop`, so the client's render context is freed before the OpenGL context goes away.
HeadlessVideoOutput::~HeadlessVideoOutput() {
    stop();
}

// Runs synchronously on the queue. If the OpenGL setup fails, the client is neither stored nor
// given a callback. The callback is registered before the render context is created.
bool HeadlessVideoOutput::attach(const std::shared_ptr<MPVClient>& client) {
    bool attached = false;
    queue_.sync([&] {
        gl_ = std::make_unique<GL>();
        error_ = gl_->create();
        if (!error_.isEmpty()) {
            gl_.reset();
            return;
        }
        client_ = client;
        client->setOnRenderUpdate([this] { scheduleDraw(); });
        attached = client->createRenderContext();
        if (!attached) error_ = QStringLiteral("mpv refused the OpenGL render context");
    });
    return attached;
}

std::optional<std::chrono::steady_clock::time_point> HeadlessVideoOutput::firstFrameTime() const {
    const std::int64_t ns = firstFrameNs_.load();
    if (ns < 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

void HeadlessVideoOutput::scheduleDraw() {
    // `exchange` returns the previous flag, so while a draw is pending further updates add
    // nothing. Three updates before the queue runs give one draw.
    if (stopping_.load() || drawQueued_.exchange(true)) return;
    queue_.async([this] { draw(); });
}

void HeadlessVideoOutput::draw() {
    // Cleared before rendering, so an update that arrives during this draw queues another draw
    // rather than being lost.
    drawQueued_.store(false);
    const auto client = client_.lock();
    if (stopped_ || !gl_ || !client || !client->hasRenderContext()) return;
    const auto size = client->videoSize();
    // With no video size, as with audio only or before the size is known, nothing is drawn.
    if (!size || !gl_->makeCurrent()) return;
    const int width = static_cast<int>(size->first);
    const int height = static_cast<int>(size->second);
    if (!gl_->resize(width, height)) return;
    client->render(static_cast<int>(gl_->fbo), width, height);
    gl_->flush();
    // `fetch_add` returns the old count, so only the draw that takes it from 0 to 1 records the
    // time, as nanoseconds from the steady clock's epoch.
    if (frames_.fetch_add(1) == 0) {
        firstFrameNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    }
}

void HeadlessVideoOutput::stop() {
    // Set before waiting, so updates that arrive meanwhile queue nothing. A draw already queued
    // finds `stopped_` set and returns.
    stopping_.store(true);
    queue_.sync([this] {
        if (stopped_) return;
        stopped_ = true;
        if (const auto client = client_.lock(); client && gl_ && gl_->makeCurrent()) {
            client->setOnRenderUpdate(nullptr);
            client->freeRenderContext();
        }
        gl_.reset();
    });
}

}  // namespace rillow
