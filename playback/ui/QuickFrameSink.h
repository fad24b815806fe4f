#pragma once
// QuickFrameSink: the hand-over of the renderer's frames to one Qt Quick view.
//
// The renderer presents frames on its own thread; the newest waits here until the view's scene
// graph takes it at its next sync, and the frame the scene graph shows stays held until the
// scene graph replaces it and has fenced its last reads. Frames the scene graph never took are
// let go of at once (counted as dropped while the view is on screen).
//
// Threads:
// - `present` and `flush`: the renderer's thread (or the thread stopping it); never block.
// - `attach`, `detach`, `setLive`: the main thread (the view's owner).
// - `takeForSync`: the view's render thread, during its sync (the main thread is blocked).
// - the counters: any thread.
// Locks: `lock_` guards the frames, the waiters and the receiver; it is never held while a
// frame is let go of or a flush's `done` runs.
//
// Ownership: the view owns the sink through a shared pointer; the renderer shares it. The view
// detaches itself before it goes, after which the sink only drops what it is given.

#include "playback/VideoFrameSink.h"

#include <QQuickItem>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rillow {

class QuickFrameSink : public VideoFrameSink, public std::enable_shared_from_this<QuickFrameSink> {
public:
    // A frame waiting for the screen longer than this no longer holds the renderer back (the
    // window stopped drawing without telling, e.g. minimised on a desktop that keeps it exposed).
    static constexpr std::chrono::milliseconds kReadyAfter{100};

    void present(const VideoFrame& frame) override;
    void flush(std::function<void()> done) override;
    // Ready unless the view draws and its last frame still waits to be taken (for less than
    // `kReadyAfter`).
    bool isReadyForFrame() const override;
    void setOnReady(std::function<void()> onReady) override;

    // The item whose `update` a new frame or a flush asks for.
    void attach(QQuickItem* item);
    // Lets go of every frame and completes every waiting flush; the sink shows nothing more.
    void detach();
    // Whether the view's window renders (shown and exposed). While it does not, a flush
    // completes at once and the picture goes; the newest frame is kept for when it renders again.
    void setLive(bool live);

    // What the view's scene graph does at a sync.
    struct SyncStep {
        // The frame to show from now on; none: show no picture.
        std::optional<VideoFrame> current;
        // `current` is new since the last sync: wait on its fence before drawing it.
        bool isNew = false;
        // Frames the scene graph showed until now: fence their reads, then let go of them.
        std::vector<VideoFrame> retired;
        // Flushes to complete once `retired` is let go of.
        std::vector<std::function<void()>> flushesDone;
    };
    SyncStep takeForSync();

    // Frames given to the sink; frames the scene graph took to draw; frames let go of unseen
    // while the view was on screen.
    uint64_t presentedCount() const { return presented_.load(); }
    uint64_t shownCount() const { return shown_.load(); }
    uint64_t droppedCount() const { return dropped_.load(); }

private:
    void requestUpdate();  // with `lock_` held

    mutable std::mutex lock_;
    // Guarded by `lock_`.
    std::optional<VideoFrame> pending_;
    std::chrono::steady_clock::time_point pendingSince_;
    std::function<void()> onReady_;
    std::optional<VideoFrame> onScreen_;
    bool clearRequested_ = false;
    bool live_ = false;
    bool updatePosted_ = false;
    QQuickItem* receiver_ = nullptr;  // cleared by `detach` before the item goes
    std::vector<std::function<void()>> flushWaiters_;

    std::atomic<uint64_t> presented_{0};
    std::atomic<uint64_t> shown_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace rillow
