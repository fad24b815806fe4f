#pragma once
// Video drawn offscreen for the headless player: mpv renders each new frame, through the
// client's render context, into a framebuffer of the video's size on an OpenGL context without
// any window (EGL on Mesa's surfaceless platform). Nothing is shown; the output counts frames
// and remembers when the first one was drawn.
//
// Threads: its own serial queue owns the OpenGL context; setup, every draw and teardown run
// there. `attach` and `stop` are for the owner's thread and wait for the queue (briefly: they
// never wait on mpv's core, only on a draw). mpv's update callback only queues a draw; draws
// coalesce (at most one queued). `frameCount` and `firstFrameTime` may be read from any thread.
//
// Ownership: the owner keeps the client alive until after `stop`, which frees the client's
// render context (mpv requires that before its handle is destroyed).

#include "playback/SerialQueue.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace rillow {

class MPVClient;

class HeadlessVideoOutput {
public:
    HeadlessVideoOutput();
    ~HeadlessVideoOutput();
    HeadlessVideoOutput(const HeadlessVideoOutput&) = delete;
    HeadlessVideoOutput& operator=(const HeadlessVideoOutput&) = delete;

    // Creates the OpenGL context and the client's render context; false (with `error`) when
    // either fails, and playback then goes on without video.
    bool attach(const std::shared_ptr<MPVClient>& client);
    const QString& error() const { return error_; }

    // Frames drawn so far, and when the first one was drawn (steady clock).
    std::uint64_t frameCount() const { return frames_.load(); }
    std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const;

    // Stops drawing, frees the client's render context and the OpenGL objects. Idempotent.
    void stop();

private:
    struct GL;
    void scheduleDraw();
    void draw();

    SerialQueue queue_{"app.rillow.mpvgl"};
    // Touched only on `queue_`.
    std::unique_ptr<GL> gl_;
    std::weak_ptr<MPVClient> client_;
    bool stopped_ = false;

    std::atomic<bool> drawQueued_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> firstFrameNs_{-1};  // steady clock, -1 before the first frame
    QString error_;
};

}  // namespace rillow
