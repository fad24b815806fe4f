// Plays a generated clip (1920 × 1080, 30 frames a second, H.264) through the video renderer
// into a display and a mirror sink that only count, and prints how many frames reached the
// sinks per second of playback, the gaps between them and how many frames mpv dropped.
//
// Usage: bench_video_renderer [seconds (default 10)] [width height (default 1920 1080)]
#include "platform/OffscreenGL.h"
#include "playback/MPVClient.h"
#include "playback/MPVVideoRenderer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace rillow;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps nothing of a frame but the moment it arrived; the lock lets times() copy the list while
// frames may still be presented.
class CountingSink : public VideoFrameSink {
public:
    void present(const VideoFrame&) override {
        std::lock_guard guard(_lock);
        _times.push_back(Clock::now());
    }
    // Nothing is queued here, so a flush completes at once.
    void flush(std::function<void()> done) override { done(); }
    // Returns a copy taken under the lock, so callers read it without holding `_lock`.
    std::vector<Clock::time_point> times() const {
        std::lock_guard guard(_lock);
        return _times;
    }

private:
    mutable std::mutex _lock;
    std::vector<Clock::time_point> _times;  // guarded by `_lock`
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Playback lasts at least 2 seconds; width and height are read only when both are given, so a
    // lone width falls back to 1920 × 1080.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1080;

    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.mkv"));
    QProcess ffmpeg;
    // The clip runs two seconds longer than the measured playback (12 s for the default 10), so it
    // does not end before the sinks are read.
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
             .arg(width)
             .arg(height)
             .arg(seconds + 2),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    if (!ffmpeg.waitForFinished(300'000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    auto display = std::make_shared<CountingSink>();
    auto mirror = std::make_shared<CountingSink>();
    auto client = std::make_shared<MPVClient>();
    // A null audio output lets mpv play the clip without an audio device.
    client->start({{QStringLiteral("ao"), QStringLiteral("null")}});
    MPVVideoRenderer renderer(display, mirror);
    renderer.attach(client);
    // Waits up to 500 × 10 ms = 5 s for the renderer to get a render context from the client.
    for (int i = 0; i < 500 && !client->hasRenderContext(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!client->hasRenderContext()) {
        std::fprintf(stderr, "no render context (no OpenGL?)\n");
        return 1;
    }
    client->command({QStringLiteral("loadfile"), clip, QStringLiteral("replace")});
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The frame rate below divides by this playback position rather than the wall-clock wait, so
    // time spent opening the file is not counted.
    const double played = client->doubleProperty(QStringLiteral("time-pos")).value_or(0);
    const auto dropped = client->integerProperty(QStringLiteral("frame-drop-count")).value_or(0);
    std::thread([&] { renderer.stop(); }).join();
    client->shutdown();

    const auto times = display->times();
    std::vector<double> gaps;
    // Gaps between consecutive frames on the display sink, in milliseconds: n frames give n − 1
    // gaps.
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    // Takes the value at index p × count, rounded down and capped at the last; with 300 gaps, p =
    // 0.95 picks index 285.
    const auto percentile = [&](double p) {
        return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, size_t(p * gaps.size()))];
    };
    std::printf("clip %dx%d at 30 fps, %.1f s played\n", width, height, played);
    std::printf("frames to the display sink: %zu (%.1f per second of playback), mirror: %zu\n",
                times.size(), played > 0 ? times.size() / played : 0.0, mirror->times().size());
    std::printf("gap between frames: median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n",
                percentile(0.5), percentile(0.95), gaps.empty() ? 0.0 : gaps.back());
    std::printf("frames dropped by mpv: %lld\n", static_cast<long long>(dropped));
    return 0;
}
