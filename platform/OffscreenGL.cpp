/*
 * Builds a windowless EGL context step by step: display, then config, then client API, then
 * context, then a pbuffer only where the display lacks surfaceless contexts. Any failed step
 * returns null and reports a fixed reason through fail. With a share context, its display, config
 * and API are reused so objects can be shared. makeCurrent rebinds the stored API before every
 * switch, and the destructor releases the context if it is current here, then frees the surface
 * and the context.
 */
#include "platform/OffscreenGL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace rillow {

namespace {

// Matches name only as a whole space-separated token: searching EGL_KHR_x in "EGL_KHR_xy
// EGL_KHR_x" rejects the first hit, followed by y, and accepts the second, preceded by a space and
// ended by the terminator. A null list gives false.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* at = list; (at = std::strstr(at, name)); at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// The caller may pass null for failure, in which case the reason is dropped.
void fail(QString* failure, const char* reason) {
    if (failure) *failure = QString::fromLatin1(reason);
}

// Mesa's surfaceless platform needs no display server; elsewhere the default display.
EGLDisplay ownDisplay() {
    // EGL_NO_DISPLAY asks for client extensions, which exist before any display; where they are
    // unsupported the query gives null, which hasExtension treats as absent.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        // The EXT entry point is fetched at run time; if it is missing or yields no display, the
        // default display is used instead.
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            EGLDisplay display =
                getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY) return display;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Carries the chosen config, client API and ES version from a chooser to create.
struct Choice {
    EGLConfig config = nullptr;
    EGLenum api = EGL_OPENGL_API;
    EGLint esVersion = 0;  // 0 for desktop OpenGL
};

// The share context's own configuration and API, so that the two can share objects.
bool chooseLike(EGLDisplay display, EGLContext share, Choice& choice) {
    // The share context's config is looked up by its ID so the new context matches it exactly.
    EGLint configID = 0, clientType = 0, clientVersion = 0;
    if (!eglQueryContext(display, share, EGL_CONFIG_ID, &configID) ||
        !eglQueryContext(display, share, EGL_CONTEXT_CLIENT_TYPE, &clientType))
        return false;
    choice.api = static_cast<EGLenum>(clientType);
    if (choice.api == EGL_OPENGL_ES_API) {
        eglQueryContext(display, share, EGL_CONTEXT_CLIENT_VERSION, &clientVersion);
        // When the version query fails or gives 0, ES 2 is assumed.
        choice.esVersion = clientVersion > 0 ? clientVersion : 2;
    }
    const EGLint attributes[] = {EGL_CONFIG_ID, configID, EGL_NONE};
    EGLint count = 0;
    // Exactly one config must match the ID, otherwise the choice fails.
    return eglChooseConfig(display, attributes, &choice.config, 1, &count) && count == 1;
}

// Desktop OpenGL first (what mpv prefers), else OpenGL ES 2 or later.
bool chooseOwn(EGLDisplay display, Choice& choice) {
    struct Attempt {
        EGLenum api;
        EGLint renderable;
        EGLint esVersion;
    };
    // The first attempt that finds any 8-bit RGBA pbuffer config wins, so ES is tried only when
    // desktop GL has none.
    for (const Attempt attempt : {Attempt{EGL_OPENGL_API, EGL_OPENGL_BIT, 0},
                                  Attempt{EGL_OPENGL_ES_API, EGL_OPENGL_ES2_BIT, 2}}) {
        // Pbuffer configs: the surfaceless platform has no window configs.
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_RENDERABLE_TYPE,
                                     attempt.renderable,
                                     EGL_NONE};
        EGLint count = 0;
        EGLConfig config = nullptr;
        if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) continue;
        choice = {config, attempt.api, attempt.esVersion};
        return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<OffscreenGLContext> OffscreenGLContext::create(const GLShareContext& share,
                                                               QString* failure) {
    // Sharing requires the same display, so a share context's display is reused; only without one
    // is a display of its own found.
    EGLDisplay display = share.isEmpty() ? ownDisplay() : static_cast<EGLDisplay>(share.display);
    // Initialising an initialised display is harmless and keeps it so.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        fail(failure, "eglInitialize failed");
        return nullptr;
    }
    Choice choice;
    const bool chosen = share.isEmpty()
                            ? chooseOwn(display, choice)
                            : chooseLike(display, static_cast<EGLContext>(share.context), choice);
    if (!chosen) {
        fail(failure, "eglChooseConfig failed");
        return nullptr;
    }
    // eglCreateContext makes a context of the API bound on this thread, so binding must come
    // first.
    if (!eglBindAPI(choice.api)) {
        fail(failure, "eglBindAPI failed");
        return nullptr;
    }
    // Only ES contexts get an attribute list, naming choice.esVersion; desktop GL passes none.
    const EGLint esAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, choice.esVersion, EGL_NONE};
    EGLContext context =
        eglCreateContext(display, choice.config,
                         share.isEmpty() ? EGL_NO_CONTEXT : static_cast<EGLContext>(share.context),
                         choice.esVersion ? esAttributes : nullptr);
    if (context == EGL_NO_CONTEXT) {
        fail(failure, "eglCreateContext failed");
        return nullptr;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    // Without surfaceless contexts a context needs a draw surface to become current, so a 1 × 1
    // pbuffer is made from the same config; if that fails the context is destroyed rather than
    // left behind.
    if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, choice.config, size);
        if (surface == EGL_NO_SURFACE) {
            eglDestroyContext(display, context);
            fail(failure, "eglCreatePbufferSurface failed");
            return nullptr;
        }
    }
    // The private constructor leaves construction to create, which fills the handles only after
    // every step succeeded.
    std::unique_ptr<OffscreenGLContext> result(new OffscreenGLContext);
    result->_display = display;
    result->_context = context;
    result->_surface = surface;
    result->_gles = choice.api == EGL_OPENGL_ES_API;
    return result;
}

OffscreenGLContext::~OffscreenGLContext() {
    // Unbinds the context first if it is current on the calling thread.
    if (eglGetCurrentContext() == _context) doneCurrent();
    // _surface is null when surfaceless works, so only a real pbuffer is destroyed.
    if (_surface) eglDestroySurface(_display, _surface);
    eglDestroyContext(_display, _context);
}

bool OffscreenGLContext::makeCurrent() {
    // The bound API is per thread in EGL, so it is rebound here before each switch, also on a
    // thread other than the creating one.
    if (!eglBindAPI(_gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) return false;
    // A null _surface becomes EGL_NO_SURFACE, relying on surfaceless contexts.
    EGLSurface surface = _surface ? static_cast<EGLSurface>(_surface) : EGL_NO_SURFACE;
    return eglMakeCurrent(_display, surface, surface, _context) == EGL_TRUE;
}

void OffscreenGLContext::doneCurrent() {
    // Clears whatever context is current on the calling thread, not only this one.
    eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* OffscreenGLContext::procAddress(const char* name) {
    // A null name returns null without calling EGL.
    return name ? reinterpret_cast<void*>(eglGetProcAddress(name)) : nullptr;
}

}  // namespace rillow
