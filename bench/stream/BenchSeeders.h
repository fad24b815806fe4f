#pragma once
// The seeders the streaming benchmark plays from, and the floor each one sets.
//
// `SeederRig` starts one seeder of the content for one run: libtorrent in this process
// ("self"), transmission-daemon or aria2c (child processes), all on 127.0.0.1 and throttled,
// found either through the magnet's x.pe peer or through an opentracker on 127.0.0.1 that the
// seeder announced to before the run starts.
//
// `measureFloor` is the least a plain libtorrent client needs from that seeder: a fresh
// session (TCP only, nothing but the file's first and last piece wanted, both with a deadline
// of now) timed from adding the magnet until it holds those two pieces.
//
// Threads: the benchmark's main thread; everything here blocks.

#include "engine/LoopbackSeeder.h"
#include "tests/support/seeder/ExternalSeeder.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rillow::bench {

enum class SeederKind { self, transmission, aria2 };
// How the player learns of the seeder: the magnet's x.pe, or a loopback tracker.
enum class PeerSource { magnet, tracker };

const char* kindName(SeederKind kind);
const char* sourceName(PeerSource source);

// The content to seed: the file and its torrent (no trackers in it; a rig adds its own).
struct SeedContent {
    QString path;
    int pieceSize = 1 << 20;
    std::vector<char> torrent;
    std::string infoHash;
};

class SeederRig {
public:
    SeederRig(SeederKind kind, PeerSource source, const SeedContent& content,
              std::int64_t rateBytesPerSecond);
    ~SeederRig();
    SeederRig(const SeederRig&) = delete;
    SeederRig& operator=(const SeederRig&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& magnet() const { return magnet_; }

private:
    std::unique_ptr<test::LoopbackTracker> tracker_;
    std::unique_ptr<LoopbackSeeder> self_;
    std::unique_ptr<test::ExternalSeeder> external_;
    std::string magnet_;
    std::string error_;
};

struct FloorFigures {
    double metadata = NAN;  // seconds from the add
    double bothPieces = NAN;
};

// Plain libtorrent against `magnet` (see above); NaN figures when it did not finish within
// `timeoutMs`. Logs the peer's connection events to stderr when `verbose`.
FloorFigures measureFloor(const std::string& magnet, int timeoutMs, bool verbose);

}  // namespace rillow::bench
