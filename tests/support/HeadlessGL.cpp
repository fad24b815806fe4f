/*
 * Brings up an offscreen GL context for tests and a framebuffer backed by a renderbuffer that can
 * be cleared and read back. Every GL call goes through one table of function pointers.
 * OffscreenGLContext::procAddress fills that table once, on the first call to gl(), so a context
 * must be current by then. HeadlessGL's constructor makes its context current before that first
 * check, and drops the context if any lookup failed. GLFramebuffer expects a context to be current
 * already. It binds its framebuffer only for each operation and restores binding 0 afterwards.
 */
#include "tests/support/HeadlessGL.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace rillow::test {

namespace {

// GL entry points beyond OpenGL 1.1, resolved for the current context.
struct GLFunctions {
    // Every entry, including the OpenGL 1.1 ones, is looked up by name through procAddress; a null
    // pointer means that lookup failed.
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    decltype(&glClearColor) clearColor = nullptr;
    decltype(&glClear) clearBuffers = nullptr;
    decltype(&glReadPixels) readPixels = nullptr;
    decltype(&glFinish) finish = nullptr;
    decltype(&glGetString) getString = nullptr;

    template <class T>
    static void resolve(T& function, const char* name) {
        // The cast turns the generic address into the exact pointer type of the member, deduced as
        // T from the argument.
        function = reinterpret_cast<T>(OffscreenGLContext::procAddress(name));
    }

    GLFunctions() {
        resolve(genFramebuffers, "glGenFramebuffers");
        resolve(deleteFramebuffers, "glDeleteFramebuffers");
        resolve(bindFramebuffer, "glBindFramebuffer");
        resolve(genRenderbuffers, "glGenRenderbuffers");
        resolve(deleteRenderbuffers, "glDeleteRenderbuffers");
        resolve(bindRenderbuffer, "glBindRenderbuffer");
        resolve(renderbufferStorage, "glRenderbufferStorage");
        resolve(framebufferRenderbuffer, "glFramebufferRenderbuffer");
        resolve(checkFramebufferStatus, "glCheckFramebufferStatus");
        resolve(clearColor, "glClearColor");
        resolve(clearBuffers, "glClear");
        resolve(readPixels, "glReadPixels");
        resolve(finish, "glFinish");
        resolve(getString, "glGetString");
    }

    // True only when all fourteen lookups succeeded. Both HeadlessGL and GLFramebuffer check this
    // before making any call.
    bool complete() const {
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && genRenderbuffers &&
               deleteRenderbuffers && bindRenderbuffer && renderbufferStorage &&
               framebufferRenderbuffer && checkFramebufferStatus && clearColor && clearBuffers &&
               readPixels && finish && getString;
    }
};

const GLFunctions& gl() {
    // A function-local static is built once, on the first call, with initialisation the language
    // keeps thread-safe. Later calls return the same table whichever context is current then.
    static const GLFunctions functions;
    return functions;
}

}  // namespace

// On failure, create leaves the pointer null and its message in _error. Each later failure also
// resets _context, so isValid() reports false.
HeadlessGL::HeadlessGL() : _context(OffscreenGLContext::create({}, &_error)) {
    if (!_context) return;
    if (!_context->makeCurrent()) {
        _error = QStringLiteral("eglMakeCurrent failed");
        _context.reset();
        return;
    }
    // This check comes after makeCurrent because the lookups need a current context. doneCurrent
    // runs before reset so that no context is left current.
    if (!gl().complete()) {
        _error = QStringLiteral("framebuffer functions are missing");
        _context->doneCurrent();
        _context.reset();
    }
}

HeadlessGL::~HeadlessGL() {
    if (_context) _context->doneCurrent();
}

bool HeadlessGL::isGLES() const {
    return _context && _context->isGLES();
}

bool HeadlessGL::makeCurrent() {
    return _context && _context->makeCurrent();
}

void HeadlessGL::doneCurrent() {
    if (_context) _context->doneCurrent();
}

QString HeadlessGL::rendererName() const {
    if (!_context) return {};
    // glGetString can return null; that case becomes an empty QString.
    const GLubyte* name = gl().getString(GL_RENDERER);
    return name ? QString::fromUtf8(reinterpret_cast<const char*>(name)) : QString();
}

// Bad sizes or missing functions leave _fbo at 0, so isValid() is false, while width() and
// height() still report the requested size. Storage is allocated before the renderbuffer is
// attached.
GLFramebuffer::GLFramebuffer(int width, int height) : _width(width), _height(height) {
    if (width < 1 || height < 1 || !gl().complete()) return;
    gl().genRenderbuffers(1, &_renderbuffer);
    gl().bindRenderbuffer(GL_RENDERBUFFER, _renderbuffer);
    gl().renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl().genFramebuffers(1, &_fbo);
    gl().bindFramebuffer(GL_FRAMEBUFFER, _fbo);
    gl().framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                 _renderbuffer);
    // Completeness is read while the framebuffer is still bound; afterwards binding 0 makes the
    // default framebuffer the target again.
    const bool complete = gl().checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl().bindFramebuffer(GL_FRAMEBUFFER, 0);
    // Both names are zeroed after deletion so the destructor does not delete them a second time.
    if (!complete) {
        gl().deleteFramebuffers(1, &_fbo);
        gl().deleteRenderbuffers(1, &_renderbuffer);
        _fbo = 0;
        _renderbuffer = 0;
    }
}

// Deleting needs the owning context to still be current, which is why framebuffers must go before
// their HeadlessGL.
GLFramebuffer::~GLFramebuffer() {
    if (_fbo) gl().deleteFramebuffers(1, &_fbo);
    if (_renderbuffer) gl().deleteRenderbuffers(1, &_renderbuffer);
}

void GLFramebuffer::clear(const Pixel& colour) {
    if (!_fbo) return;
    gl().bindFramebuffer(GL_FRAMEBUFFER, _fbo);
    // Channels map from 0…255 to 0…1, e.g. 255 gives 1.0f and 128 gives about 0.502f.
    gl().clearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
    gl().clearBuffers(GL_COLOR_BUFFER_BIT);
    gl().bindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLFramebuffer::Pixel GLFramebuffer::pixel(int x, int y) const {
    Pixel result{0, 0, 0, 0};
    // Coordinates out of range give transparent black {0, 0, 0, 0}, the same result as an invalid
    // framebuffer.
    if (!_fbo || x < 0 || y < 0 || x >= _width || y >= _height) return result;
    gl().bindFramebuffer(GL_FRAMEBUFFER, _fbo);
    // glFinish makes the read see all drawing queued before it.
    gl().finish();
    // Reads one pixel as four unsigned bytes straight into result's array.
    gl().readPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, result.data());
    gl().bindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
}

}  // namespace rillow::test
