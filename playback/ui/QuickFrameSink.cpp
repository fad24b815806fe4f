#include "playback/ui/QuickFrameSink.h"

#include <QMetaObject>
#include <utility>

namespace rillow {

void QuickFrameSink::present(const VideoFrame& frame) {
    presented_.fetch_add(1, std::memory_order_relaxed);
    std::optional<VideoFrame> unseen;
    {
        std::lock_guard guard(lock_);
        if (!receiver_) return;  // detached: let go of it at once
        unseen = std::exchange(pending_, frame);
        pendingSince_ = std::chrono::steady_clock::now();
        if (unseen && live_) dropped_.fetch_add(1, std::memory_order_relaxed);
        if (live_) requestUpdate();
    }
    // `unseen` goes here, outside the lock: its hold may wake the renderer.
}

void QuickFrameSink::flush(std::function<void()> done) {
    std::optional<VideoFrame> unseen;
    std::optional<VideoFrame> shown;
    {
        std::lock_guard guard(lock_);
        unseen = std::move(pending_);
        pending_.reset();
        if (receiver_ && live_ && onScreen_) {
            // The scene graph lets go of its picture at its next sync.
            clearRequested_ = true;
            flushWaiters_.push_back(std::move(done));
            requestUpdate();
            return;
        }
        // Nothing draws the picture now; it goes at once, and the view shows nothing when it
        // renders again.
        shown = std::move(onScreen_);
        onScreen_.reset();
        clearRequested_ = receiver_ != nullptr;
    }
    unseen.reset();
    shown.reset();
    if (done) done();
}

bool QuickFrameSink::isReadyForFrame() const {
    std::lock_guard guard(lock_);
    return !live_ || !receiver_ || !pending_ ||
           std::chrono::steady_clock::now() - pendingSince_ >= kReadyAfter;
}

void QuickFrameSink::setOnReady(std::function<void()> onReady) {
    std::lock_guard guard(lock_);
    onReady_ = std::move(onReady);
}

void QuickFrameSink::attach(QQuickItem* item) {
    std::lock_guard guard(lock_);
    receiver_ = item;
    updatePosted_ = false;
}

void QuickFrameSink::detach() {
    std::optional<VideoFrame> unseen;
    std::optional<VideoFrame> shown;
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard guard(lock_);
        receiver_ = nullptr;
        live_ = false;
        unseen = std::move(pending_);
        pending_.reset();
        shown = std::move(onScreen_);
        onScreen_.reset();
        waiters = std::exchange(flushWaiters_, {});
    }
    unseen.reset();
    shown.reset();
    for (auto& done : waiters)
        if (done) done();
}

void QuickFrameSink::setLive(bool live) {
    std::optional<VideoFrame> shown;
    std::vector<std::function<void()>> waiters;
    std::function<void()> onReady;
    {
        std::lock_guard guard(lock_);
        if (live == live_) return;
        live_ = live;
        if (live) {
            updatePosted_ = false;
            if (pending_ || clearRequested_) requestUpdate();
            return;
        }
        onReady = onReady_;  // a renderer held back by this view draws again
        // A flush waiting for a sync that will not come completes now.
        if (!flushWaiters_.empty()) {
            shown = std::move(onScreen_);
            onScreen_.reset();
            waiters = std::exchange(flushWaiters_, {});
        }
    }
    shown.reset();
    for (auto& done : waiters)
        if (done) done();
    if (onReady) onReady();
}

QuickFrameSink::SyncStep QuickFrameSink::takeForSync() {
    SyncStep step;
    std::unique_lock guard(lock_);
    if (clearRequested_) {
        clearRequested_ = false;
        if (onScreen_) step.retired.push_back(std::move(*onScreen_));
        onScreen_.reset();
        step.flushesDone = std::exchange(flushWaiters_, {});
    }
    if (pending_) {
        if (onScreen_) step.retired.push_back(std::move(*onScreen_));
        onScreen_ = std::move(pending_);
        pending_.reset();
        step.isNew = true;
        shown_.fetch_add(1, std::memory_order_relaxed);
    }
    step.current = onScreen_;
    std::function<void()> onReady = step.isNew ? onReady_ : nullptr;
    guard.unlock();
    if (onReady) onReady();
    return step;
}

void QuickFrameSink::requestUpdate() {
    if (updatePosted_ || !receiver_) return;
    updatePosted_ = true;
    // Posted under the lock, so the receiver still exists; Qt drops the call if it goes later.
    QMetaObject::invokeMethod(
        receiver_,
        [weak = weak_from_this(), item = receiver_] {
            if (auto sink = weak.lock()) {
                std::lock_guard guard(sink->lock_);
                sink->updatePosted_ = false;
            }
            item->update();
        },
        Qt::QueuedConnection);
}

}  // namespace rillow
