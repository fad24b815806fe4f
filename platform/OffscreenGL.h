#pragma once
// An OpenGL context without a window, over EGL: on Mesa's surfaceless platform when it is
// offered (no display server needed), else on the default display, current without a surface
// where EGL allows it and with a 1 × 1 pbuffer otherwise. Desktop OpenGL is preferred; OpenGL ES
// 2 or later is the fallback.
//
// Sharing: given a share context (an EGL display and context, e.g. the one Qt Quick renders
// with), the new context is made on that display with that context's configuration and client
// API, and shares its textures and sync objects with it.
//
// Threads: any thread may create or destroy a context, but a context is current on at most one
// thread at a time; destroy it only while it is not current on another thread. `procAddress`
// resolves entry points for whatever context is current on the calling thread.
// Ownership: the caller owns the context. The EGL display is never terminated, since other
// contexts of the process (and of other libraries) may be using it.

#include <QString>
#include <memory>

namespace rillow {

// Native EGL handles of a context to share with (EGLDisplay, EGLContext); empty for none.
struct GLShareContext {
    void* display = nullptr;
    void* context = nullptr;
    bool isEmpty() const { return !display || !context; }
};

class OffscreenGLContext {
public:
    // A new context, not yet current; null on failure, with a short reason in `failure`
    // ("eglInitialize failed", "eglChooseConfig failed", "eglCreateContext failed", ...).
    static std::unique_ptr<OffscreenGLContext> create(const GLShareContext& share = {},
                                                      QString* failure = nullptr);
    ~OffscreenGLContext();
    OffscreenGLContext(const OffscreenGLContext&) = delete;
    OffscreenGLContext& operator=(const OffscreenGLContext&) = delete;

    // Makes the context current on the calling thread (binding its client API first).
    bool makeCurrent();
    // Releases whatever context is current on the calling thread.
    void doneCurrent();

    bool isGLES() const { return _gles; }
    // The handles another context passes to `create` to share with this one.
    GLShareContext shareHandle() const { return {_display, _context}; }

    // The address of a GL or EGL entry point, null when unknown.
    static void* procAddress(const char* name);

private:
    OffscreenGLContext() = default;

    void* _display = nullptr;  // EGLDisplay
    void* _context = nullptr;  // EGLContext
    void* _surface = nullptr;  // EGLSurface: a 1 × 1 pbuffer, or none when surfaceless works
    bool _gles = false;
};

}  // namespace rillow
