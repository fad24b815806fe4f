#pragma once
// What the video renderer hands its viewers: finished frames in OpenGL textures, and the
// interface of a viewer (the player window's video item, the Picture in Picture mirror).

#include <cstdint>
#include <functional>
#include <memory>

namespace rillow {

// One finished frame. The texture belongs to the renderer's pool and lives in the renderer's
// share group (which includes the share context the renderer was made with).
struct VideoFrame {
    // A GL_TEXTURE_2D with RGBA8 pixels; row 0 of the texture is the top row of the picture.
    unsigned texture = 0;
    int width = 0;
    int height = 0;
    // A GLsync signalled when drawing into `texture` has finished: wait on it (glWaitSync or
    // glClientWaitSync) before reading the texture in another context. Null when the renderer
    // already waited for the drawing to finish. Owned by the renderer; valid while `hold` lives.
    void* fence = nullptr;
    // Increases by one with every frame the renderer finishes.
    uint64_t number = 0;
    // While any copy of this frame lives, the renderer draws nothing into its texture. Let go of
    // it only once the GL commands that read the texture have completed, or after handing those
    // commands' fence to `addReadFence`.
    std::shared_ptr<const void> hold;
    // Hands the renderer a GLsync, made in a context of its share group after the commands that
    // read `texture`: before drawing into the texture again the renderer waits for it on the GPU
    // (never on a CPU thread) and then deletes it. Call it before letting go of `hold`; any
    // thread. Empty when the renderer has no sync objects (then finish the reads instead).
    std::function<void(void* readFence)> addReadFence;
};

// A viewer of frames. Implementations must be safe to call from the renderer's thread while
// their owner uses them on its own thread.
class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;

    // A new frame to show at once. Called on the renderer's thread with the renderer's context
    // current; must not block. Keep a copy of `frame` for as long as its texture is used.
    virtual void present(const VideoFrame& frame) = 0;

    // Drop the picture shown and every frame held, then call `done` exactly once, from any
    // thread, possibly before returning. Must not block. Called on the renderer's thread or on
    // the thread that stops the renderer.
    virtual void flush(std::function<void()> done) = 0;

    // Whether a frame presented now would be shown: false while the one presented last still
    // waits for the screen. The renderer then leaves mpv's frame for later, so that no frame is
    // drawn only to be replaced unseen (mpv, kept waiting, drops frames before decoding work is
    // spent on drawing them). Renderer's thread; must not block.
    virtual bool isReadyForFrame() const { return true; }
    // Set by the renderer before frames flow: called from any thread whenever a waiting frame
    // was taken for the screen, so the renderer draws again if it held back.
    virtual void setOnReady(std::function<void()> onReady) { (void)onReady; }
};

}  // namespace rillow
