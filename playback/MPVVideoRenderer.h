#pragma once
// MPVVideoRenderer: turns one mpv client's video output into frames for the player window and,
// when present, the Picture in Picture mirror.
//
// mpv draws through the client's render context into an offscreen framebuffer of the video's
// size, backed by a small pool of textures; each finished frame goes at once to the display sink
// and then the mirror sink. mpv paces the frames; the sinks show each as it arrives.
//
// Threads:
// - The render queue "app.rillow.mpvgl" is the renderer's own thread with its own OpenGL context
//   (shared with `share` when given). OpenGL setup, every draw, size reports, sink presents,
//   flush bookkeeping and teardown run there, and only there is the context current.
// - The constructor, `setOnVideoSizeChanged`, `attach` and `flush` are for the owner's thread
//   (the main thread) and never block.
// - `scheduleDraw` is for any thread and never blocks; mpv's render updates call it.
// - `stop` blocks: it waits for a running draw and for the sinks to drop their frames (at most a
//   few seconds for a sink that never answers). Call it from a background thread, never from the
//   main thread when a sink completes its flush there, nor from a sink.
// - `onVideoSizeChanged` fires on the render queue; the receiver moves it to its own thread.
//
// Locks: `drawLock` guards only the scheduled and stopped flags; the client's render lock is
// taken inside the client's calls. The two are never held together, and no lock is held while
// calling a sink, the client or the size callback.
//
// Ownership: the owner (the player model) owns the renderer; the renderer keeps the sinks alive
// as long as itself and holds the client weakly. Drop the renderer only after `stop` (the
// destructor stops drawing and tears OpenGL down without flushing the sinks).
//
// Lifecycle: created → attached (OpenGL being set up) → drawing ⇄ flushing (one per new file;
// nothing drawn while a flush runs) → stopped (terminal; the renderer never restarts).

#include "platform/OffscreenGL.h"
#include "playback/VideoFrameSink.h"

#include <functional>
#include <memory>

namespace rillow {

class MPVClient;

class MPVVideoRenderer {
public:
    using SizeCallback = std::function<void(int width, int height)>;

    // `display` is required; `mirror` may be null. `share` is the context whose textures the
    // sinks draw with (Qt Quick's); empty for a context of the renderer's own.
    explicit MPVVideoRenderer(std::shared_ptr<VideoFrameSink> display,
                              std::shared_ptr<VideoFrameSink> mirror = nullptr,
                              GLShareContext share = {});
    ~MPVVideoRenderer();
    MPVVideoRenderer(const MPVVideoRenderer&) = delete;
    MPVVideoRenderer& operator=(const MPVVideoRenderer&) = delete;

    // Called on the render queue when the rendered size differs from the one last reported
    // (and for the first frame after every `flush`). Set it before `attach`.
    void setOnVideoSizeChanged(SizeCallback callback);

    // Remembers the client weakly, routes its render updates to `scheduleDraw` and sets up
    // OpenGL and the client's render context on the render queue. Once, before the client
    // loads a file (mpv shows video only with a render context). `onSetUp` is called once on
    // the render queue when the set-up has finished, telling whether the client has a render
    // context now (false when OpenGL failed or the renderer was stopped first).
    void attach(const std::shared_ptr<MPVClient>& client,
                std::function<void(bool hasRenderContext)> onSetUp = {});

    // Queues one draw unless one is queued and not started yet, or the renderer is stopped;
    // true when it queued one. Any number of updates between two draws cost one draw. A draw
    // asked for here renders even when mpv has no new frame; mpv's own updates render only the
    // frames mpv says are due.
    bool scheduleDraw();

    // Before a new file: forgets the reported size (so the next frame reports it again, even
    // when unchanged) and has the sinks drop their picture. Nothing is drawn until they have;
    // then the renderer draws once by itself.
    void flush();

    // Stops drawing for good: no draw is queued or run afterwards; waits for a draw already
    // running; flushes the sinks; then, on the render queue, frees the client's render context
    // (before the client is shut down) and the OpenGL objects. A second call does nothing.
    void stop();

    bool isStopped() const;

private:
    struct Core;
    std::shared_ptr<Core> _core;
};

}  // namespace rillow
