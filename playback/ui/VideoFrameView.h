#pragma once
// VideoFrameView: a Qt Quick item that shows the video renderer's frames.
//
// The renderer draws into textures of its own OpenGL context, which shares objects with Qt
// Quick's (see QuickGL.h); this item wraps each frame's texture for the scene graph, so no pixel
// crosses the CPU. The picture is fitted whole into the item, centred, on black (letterboxed,
// never cropped), its edges on whole device pixels. Before the scene graph draws a new frame it
// waits (on the GPU) for the renderer's fence; the frame stays held until the scene graph has
// replaced it and fenced its last reads (QuickFrameSink).
//
// Threads: a QQuickItem: the main thread, except `updatePaintNode`, which runs on the window's
// render thread while the main thread is blocked. Ownership: the item owns its sink (shared with
// the renderer) and detaches it when it goes.

#include "playback/ui/QuickFrameSink.h"

#include <QQuickItem>
#include <memory>

namespace rillow {

class VideoFrameView : public QQuickItem {
    Q_OBJECT
    // The size of the last frame the view took; empty before the first.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    // Frames the scene graph has taken to draw.
    Q_PROPERTY(quint64 shownFrames READ shownFrames NOTIFY frameShown)

public:
    explicit VideoFrameView(QQuickItem* parent = nullptr);
    ~VideoFrameView() override;

    // What the renderer presents to; valid as long as the item.
    const std::shared_ptr<QuickFrameSink>& sink() const { return sink_; }

    QSize frameSize() const { return frameSize_; }
    quint64 shownFrames() const { return sink_->shownCount(); }

Q_SIGNALS:
    void frameSizeChanged();
    // A new frame was taken for drawing (emitted on the main thread, coalesced).
    void frameShown();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateLiveness();
    void noteFrame(QSize size);

    std::shared_ptr<QuickFrameSink> sink_ = std::make_shared<QuickFrameSink>();
    QPointer<QQuickWindow> window_;
    QSize frameSize_;  // main thread
};

}  // namespace rillow
