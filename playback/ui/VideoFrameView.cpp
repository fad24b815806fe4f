#include "playback/ui/VideoFrameView.h"

#include "playback/WindowGeometry.h"

#include <QtQuick/qsgtexture_platform.h>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <cmath>
#include <optional>

namespace rillow {

namespace {

// The picture and, around it, the black bars of the letterbox (or pillarbox): only what the
// picture leaves uncovered is filled, so no pixel is drawn twice.
class VideoNode : public QSGNode {
public:
    explicit VideoNode(QQuickWindow* window)
        : bars{window->createRectangleNode(), window->createRectangleNode()},
          image(window->createImageNode()) {
        for (QSGRectangleNode* bar : bars) {
            bar->setColor(Qt::black);
            appendChildNode(bar);
        }
        image->setOwnsTexture(true);  // the wrapper only: the texture stays the renderer's
        image->setFiltering(QSGTexture::Linear);
    }

    void show(QSGTexture* texture) {
        image->setTexture(texture);
        if (!image->parent()) appendChildNode(image);
    }
    void clear() {
        if (image->parent()) removeChildNode(image);
    }
    ~VideoNode() override {
        if (!image->parent()) delete image;
    }

    // Lays the picture out at `picture` (device pixels `pixels`) inside `bounds`; without a
    // picture, all is black.
    void layOut(const QRectF& bounds, const std::optional<QRectF>& picture, QSize pixels) {
        if (!picture || !image->parent()) {
            bars[0]->setRect(bounds);
            bars[1]->setRect(QRectF());
            return;
        }
        image->setRect(*picture);
        // Drawn pixel for pixel, the picture needs no filtering (cheaper on a software renderer).
        image->setFiltering(pixels == textureSize ? QSGTexture::Nearest : QSGTexture::Linear);
        if (picture->width() < bounds.width()) {
            bars[0]->setRect(QRectF(bounds.topLeft(), QPointF(picture->left(), bounds.bottom())));
            bars[1]->setRect(QRectF(QPointF(picture->right(), bounds.top()), bounds.bottomRight()));
        } else {
            bars[0]->setRect(QRectF(bounds.topLeft(), QPointF(bounds.right(), picture->top())));
            bars[1]->setRect(
                QRectF(QPointF(bounds.left(), picture->bottom()), bounds.bottomRight()));
        }
    }

    QSGRectangleNode* bars[2];
    QSGImageNode* image;
    QSize textureSize;
};

// Sync objects of the scene graph's context, when it has them (OpenGL 3.2, OpenGL ES 3.0 or
// ARB_sync); null otherwise.
QOpenGLExtraFunctions* syncFunctions(QOpenGLContext* context) {
    if (!context) return nullptr;
    const QSurfaceFormat format = context->format();
    const bool has = context->isOpenGLES()
                         ? format.majorVersion() >= 3
                         : format.version() >= qMakePair(3, 2) ||
                               context->hasExtension(QByteArrayLiteral("GL_ARB_sync"));
    return has ? context->extraFunctions() : nullptr;
}

}  // namespace

VideoFrameView::VideoFrameView(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    sink_->attach(this);
}

VideoFrameView::~VideoFrameView() {
    sink_->detach();
}

QSGNode* VideoFrameView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<VideoNode*>(oldNode);
    if (!node) node = new VideoNode(window());

    QuickFrameSink::SyncStep step = sink_->takeForSync();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    QOpenGLExtraFunctions* sync = syncFunctions(context);
    if (!step.retired.empty()) {
        // The last draws that read these textures are already submitted: a fence made now
        // covers them, and the renderer waits for it before drawing into them again.
        bool finished = false;
        for (VideoFrame& frame : step.retired) {
            if (sync && frame.addReadFence)
                frame.addReadFence(sync->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
            else if (context && !finished && (finished = true))
                context->functions()->glFinish();
        }
        step.retired.clear();
    }
    for (auto& done : step.flushesDone)
        if (done) done();

    if (!step.current) {
        node->clear();
        node->textureSize = {};
    } else if (step.isNew) {
        const VideoFrame& frame = *step.current;
        if (frame.fence && sync)
            sync->glWaitSync(static_cast<GLsync>(frame.fence), 0, GL_TIMEOUT_IGNORED);
        const QSize size(frame.width, frame.height);
        node->show(QNativeInterface::QSGOpenGLTexture::fromNative(frame.texture, window(), size,
                                                                  QQuickWindow::TextureIsOpaque));
        node->image->setSourceRect(QRectF(QPointF(0, 0), size));
        if (size != node->textureSize) {
            node->textureSize = size;
            QMetaObject::invokeMethod(this, [this, size] { noteFrame(size); });
        }
        QMetaObject::invokeMethod(this, [this] { Q_EMIT frameShown(); });
    }

    const QRectF bounds = boundingRect();
    std::optional<QRectF> picture;
    QSize pixels;
    if (!node->textureSize.isEmpty()) {
        // Fitted in device pixels, so that the picture's edges fall on whole pixels.
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const QSize area(static_cast<int>(std::round(bounds.width() * ratio)),
                         static_cast<int>(std::round(bounds.height() * ratio)));
        const QRect fitted =
            windowgeometry::aspectFit(area, windowgeometry::aspectOf(node->textureSize));
        pixels = fitted.size();
        picture = QRectF(fitted.x() / ratio, fitted.y() / ratio, fitted.width() / ratio,
                         fitted.height() / ratio);
    }
    node->layOut(bounds, picture, pixels);
    return node;
}

void VideoFrameView::noteFrame(QSize size) {
    if (size == frameSize_) return;
    frameSize_ = size;
    Q_EMIT frameSizeChanged();
}

void VideoFrameView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

void VideoFrameView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        if (window_) window_->removeEventFilter(this);
        window_ = value.window;
        if (window_) window_->installEventFilter(this);
    }
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) updateLiveness();
}

bool VideoFrameView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Expose:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::PlatformSurface:
                // Seen before the window handles it: judge once it has.
                QMetaObject::invokeMethod(this, &VideoFrameView::updateLiveness,
                                          Qt::QueuedConnection);
                break;
            default: break;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

void VideoFrameView::updateLiveness() {
    sink_->setLive(window_ && window_->isVisible() && window_->isExposed() && isVisible());
}

}  // namespace rillow
