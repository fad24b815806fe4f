/*
 * Creates a second, listening client on the player's mpv core. mpv's wake-up callback queues a
 * drain on this object's thread, and the drain takes events without waiting and counts playback
 * restarts. `close` detaches the callback and destroys the client, and runs harmlessly again from
 * a shutdown event or the destructor.
 */
#include "app/MPVEventObserver.h"

#include <mpv/client.h>

namespace rillow {

MPVEventObserver::MPVEventObserver(mpv_handle* core, QObject* parent) : QObject(parent) {
    if (!core) return;
    handle_ = mpv_create_client(core, "rillow-observer");
    // The callback is installed only once the client exists, so a null core leaves the observer
    // inert.
    if (handle_) mpv_set_wakeup_callback(handle_, &MPVEventObserver::wakeup, this);
}

MPVEventObserver::~MPVEventObserver() {
    close();
}

void MPVEventObserver::wakeup(void* context) {
    // mpv calls this under its wake-up lock, which `close` takes before the object goes.
    QMetaObject::invokeMethod(
        static_cast<MPVEventObserver*>(context),
        [context] { static_cast<MPVEventObserver*>(context)->drain(); }, Qt::QueuedConnection);
}

void MPVEventObserver::drain() {
    // A drain queued before `close` finds no handle and does nothing.
    while (handle_) {
        const mpv_event* event = mpv_wait_event(handle_, 0);
        // With no event pending, the drain ends until the next wake-up posts another.
        if (!event || event->event_id == MPV_EVENT_NONE) return;
        if (event->event_id == MPV_EVENT_SHUTDOWN) {
            close();
            return;
        }
        if (event->event_id == MPV_EVENT_PLAYBACK_RESTART) {
            ++restarts_;
            Q_EMIT playbackRestarted();
        }
    }
}

void MPVEventObserver::close() {
    if (!handle_) return;
    mpv_set_wakeup_callback(handle_, nullptr, nullptr);
    mpv_destroy(handle_);
    handle_ = nullptr;
}

}  // namespace rillow
