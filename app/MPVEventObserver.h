#pragma once
// A second client on a running mpv core that only listens: it counts playback restarts (the end
// of every seek and of the initial load), so the headless player can time seeks without taking
// over the callbacks of the client that plays.
//
// Threads: main thread. mpv's wake-up callback only posts a drain to the main thread; the drain
// takes events without waiting.
// Ownership: the owner must `close` it before the core's main handle is destroyed (the core waits
// for every client to go); the destructor closes it too.

#include <QObject>

struct mpv_handle;

namespace rillow {

class MPVEventObserver : public QObject {
    Q_OBJECT

public:
    // `core` is a live handle of the player's mpv client; nothing is observed when it is null.
    explicit MPVEventObserver(mpv_handle* core, QObject* parent = nullptr);
    ~MPVEventObserver() override;
    MPVEventObserver(const MPVEventObserver&) = delete;
    MPVEventObserver& operator=(const MPVEventObserver&) = delete;

    int playbackRestarts() const { return restarts_; }
    void close();

Q_SIGNALS:
    void playbackRestarted();

private:
    static void wakeup(void* context);
    void drain();

    mpv_handle* handle_ = nullptr;
    int restarts_ = 0;
};

}  // namespace rillow
