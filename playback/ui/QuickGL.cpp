/*
 * Sets up Qt Quick's OpenGL before the application exists and, once it does, gives a renderer the
 * EGL display and context of Qt's global share context. When there is no share context or it is
 * not EGL, it logs why and returns an empty value.
 */
#include "playback/ui/QuickGL.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace rillow {

void prepareQuickGL() {
    // A value already set, even one naming another integration, is kept; rendererShareContext then
    // logs when that leaves no EGL context.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

QSurfaceFormat videoWindowFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

GLShareContext rendererShareContext() {
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared) {
        log(QStringLiteral("no OpenGL share context: video cannot reach the window"));
        return {};
    }
    auto* egl = shared->nativeInterface<QNativeInterface::QEGLContext>();
    if (!egl) {
        log(
            QStringLiteral("Qt does not draw with EGL: video cannot reach the window "
                           "(QT_XCB_GL_INTEGRATION=xcb_egl)"));
        return {};
    }
    return {egl->display(), egl->nativeContext()};
}

}  // namespace rillow
