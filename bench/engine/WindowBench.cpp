// How fast the piece scheduler brings what a player reads, without the player: a throttled
// loopback seeder, a session, and a piece reader driven the way mpv drives it. Prints the time to
// the metadata, to the head and tail of the file (what mpv reads before its first frame: the
// first 128 KiB, the last 120 KiB of an MP4 with its index at the end, then 1.2 MB from the
// start), the order in which the first window's pieces completed, and the latency of seeks into
// missing data (the first 64 KiB at the target), with their median and 95th percentile.
//
// Usage: rillow_window_bench [--size-mb 100] [--rate-mb 4] [--piece-kb 256] [--seeks 20]
//                            [--verbose] [--set name=value]...
// `--set` overrides one of libtorrent's settings (integer or boolean by name) in the
// downloading session, to try them.

#include "engine/LoopbackSeeder.h"
#include "engine/RTPieceReader.h"
#include "engine/RTPieceScheduler.h"
#include "engine/RTSession.h"
#include "platform/Network.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <libtorrent/settings_pack.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads [position, position + count) through the reader as mpv would (reading again after a
// short read); false when a read fails.
bool readSpan(rillow::RTPieceReader& reader, std::int64_t position, std::int64_t count) {
    if (reader.seekTo(position) != position) return false;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kMiB)));
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n =
            reader.read(buffer.data(), std::min<std::int64_t>(count - done, buffer.size()));
        if (n <= 0) return n == 0 && position + done >= reader.size();
        done += n;
    }
    return true;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(values.size())));
    return values[std::min(std::max<std::size_t>(rank, 1), values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    rillow::forceLoopbackMode();
    std::int64_t sizeMB = 100;
    double rateMiB = 4;
    std::int64_t pieceKiB = 256;
    int seeks = 20;
    bool verbose = false;
    lt::settings_pack overrides;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--size-mb") {
            sizeMB = std::atoll(next), ++i;
        } else if (a == "--rate-mb") {
            rateMiB = std::atof(next), ++i;
        } else if (a == "--piece-kb") {
            pieceKiB = std::atoll(next), ++i;
        } else if (a == "--seeks") {
            seeks = std::atoi(next), ++i;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--set" && std::strchr(next, '=')) {
            const std::string setting = next;
            const auto equals = setting.find('=');
            const int id = lt::setting_by_name(setting.substr(0, equals));
            const std::string value = setting.substr(equals + 1);
            if (id < 0) {
                std::fprintf(stderr, "unknown setting %s\n", next);
                return 2;
            }
            if ((id & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base)
                overrides.set_bool(id, value == "true" || value == "1");
            else
                overrides.set_int(id, std::atoi(value.c_str()));
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: rillow_window_bench [--size-mb 100] [--rate-mb 4] "
                         "[--piece-kb 256] [--seeks 20] [--verbose] [--set name=value]...\n");
            return 2;
        }
    }
    const std::int64_t size = sizeMB * 1'000'000;
    const int rate = static_cast<int>(rateMiB * kMiB);

    rillow::SeederOptions options;
    options.files = {{"film.mp4", size}};
    options.pieceSize = static_cast<int>(pieceKiB * kKiB);
    options.kind = rillow::TorrentKind::v1Only;
    options.uploadRateLimit = rate;
    rillow::LoopbackSeeder seeder(options);
    if (!seeder.ok()) {
        std::fprintf(stderr, "the seeder did not start\n");
        return 1;
    }
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    std::filesystem::create_directories(root + "/downloads");
    std::filesystem::create_directories(root + "/state");
    rillow::RTSession session(root + "/downloads", root + "/state");
    session.applySettings(overrides);

    std::mutex lock;
    std::vector<std::pair<std::int64_t, double>> finished;  // guarded by lock
    const Clock::time_point start = Clock::now();
    session.setAlertHandler([&](const rillow::RTAlert& alert) {
        if (alert.type != rillow::RTAlertTypePieceFinished) return;
        std::lock_guard guard(lock);
        finished.emplace_back(alert.pieceIndex, since(start));
    });

    const auto handle = session.addMagnet(seeder.magnet());
    if (handle) handle->resume();  // as the engine's policy does with a torrent it added
    if (!handle || !handle->waitForMetadata(std::chrono::seconds(60))) {
        std::fprintf(stderr, "no metadata\n");
        return 1;
    }
    const double metadata = since(start);
    // What the engine does when the player names the file.
    handle->scheduler().setFocusFile(0);
    auto reader = std::make_shared<rillow::RTPieceReader>(handle, 0);
    session.registerPieceReader(reader);

    const bool headRead = readSpan(*reader, 0, 128 * kKiB);
    const double head = since(start);
    const bool tailRead = readSpan(*reader, size - 120 * kKiB, 120 * kKiB);
    const double tail = since(start);
    const bool restRead = readSpan(*reader, 48, 1'200'000);
    const double firstFrame = since(start);
    std::printf("size %.0f MB, pieces of %lld KiB, seeder %.2f MiB/s\n", size / 1e6,
                static_cast<long long>(pieceKiB), rateMiB);
    std::printf("metadata %.2f s, head %.2f s, tail %.2f s, 1.2 MB from the start %.2f s%s\n",
                metadata, head, tail, firstFrame,
                headRead && tailRead && restRead ? "" : " (a read failed)");

    // The order in which the pieces of the first window completed (besides the tail).
    {
        std::lock_guard guard(lock);
        const std::int64_t lastPiece = handle->pieceCount() - 1;
        std::printf("first pieces completed:");
        int shown = 0;
        for (const auto& [piece, at] : finished) {
            if (shown++ == 40) break;
            std::printf(" %lld%s@%.2f", static_cast<long long>(piece),
                        piece >= lastPiece - 2 ? "(tail)" : "", at);
        }
        std::printf("\n");
    }

    // Seeks into missing data, spread over the file by the golden ratio.
    std::vector<double> latencies;
    int missing = 0;
    for (int k = 1; k <= seeks; ++k) {
        const double fraction = 0.05 + 0.9 * std::fmod(0.1 + k * 0.6180339887, 1.0);
        const std::int64_t target = static_cast<std::int64_t>(fraction * double(size));
        const std::int64_t piece = target / (pieceKiB * kKiB);
        if (handle->status().hasPiece(piece)) continue;
        ++missing;
        const Clock::time_point seekStart = Clock::now();
        if (!readSpan(*reader, target, 64 * kKiB)) break;
        latencies.push_back(since(seekStart));
        if (verbose)
            std::printf("  seek to piece %lld: %.3f s (at %.3f s)\n", static_cast<long long>(piece),
                        latencies.back(), since(start));
        // A little playback after each seek, as mpv fills its cache.
        readSpan(*reader, target + 64 * kKiB, 1 * kMiB);
    }
    const auto applied = handle->scheduler().applied();
    std::printf("seeks into missing data: %d, median %.3f s, 95th percentile %.3f s, max %.3f s\n",
                missing, percentile(latencies, 0.5), percentile(latencies, 0.95),
                percentile(latencies, 1.0));
    std::printf("scheduler: %d prioritize calls, %d deadline calls, %d cancellations\n",
                applied.prioritizeCalls, applied.deadlineCalls, applied.cancellations);
    session.setAlertHandler({});
    reader.reset();
    session.shutdown();
    return 0;
}
