#pragma once
// Helpers for the engine tests: folders, polling waits, downloads prepared on disk, reads with
// a watchdog, what libtorrent has been told and has in flight, and the order pieces complete in.
// Test thread.

#include "engine/RTHandle.h"
#include "engine/RTPieceReader.h"
#include "engine/RTPieceScheduler.h"
#include "engine/RTSession.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rillow::test {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

// Polls `done` every 10 ms until it holds or `timeoutMs` passes; returns `done()`.
bool eventually(const std::function<bool()>& done, int timeoutMs = 30'000);

// A temporary folder with "downloads" and "state" inside.
struct SessionFolders {
    SessionFolders();
    QTemporaryDir root;
    std::string downloads;
    std::string state;
};

// Waits until the torrent has metadata and libtorrent has finished checking its files.
bool waitUntilChecked(const std::shared_ptr<RTHandle>& handle, int timeoutMs = 30'000);

// Copies file `fileIndex` of the seeder under `downloadRoot` (the torrent's own relative path),
// keeping the first `keepBytes` bytes and zeroing the rest, so that a check finds exactly the
// pieces wholly inside the kept part.
bool placePartialCopy(const LoopbackSeeder& seeder, int fileIndex, const std::string& downloadRoot,
                      std::int64_t keepBytes);
// The same, keeping the bytes of the given [offset, end) ranges.
bool placeRangesOf(const LoopbackSeeder& seeder, int fileIndex, const std::string& downloadRoot,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& keep);

// libtorrent's current priority of every piece.
std::vector<int> piecePriorities(const RTHandle& handle);

// A run of pieces of one priority, [first, last]; runs written out as one priority per piece of
// `count` pieces (-1 where no run says).
struct PriorityRun {
    int first;
    int last;
    int priority;
};
std::vector<int> expandRuns(const std::vector<PriorityRun>& runs, std::size_t count);

// Runs reader.read on another thread; cancels it after `timeoutMs` (the result is then -1).
std::int64_t readWithin(RTPieceReader& reader, char* buffer, std::int64_t length,
                        int timeoutMs = 60'000);

// Seeks to `position` and reads until `count` bytes (or the end of the file) are collected;
// stops early on -1 or a watchdog timeout. Returns what was read.
std::vector<char> readRange(RTPieceReader& reader, std::int64_t position, std::int64_t count,
                            int timeoutMs = 60'000);

// What the piece scheduler last handed libtorrent as deadlines (libtorrent cannot read them back).
std::set<std::int64_t> deadlinePieces(const RTHandle& handle);

// Lets libtorrent's network thread run every command queued so far and whatever those commands
// queue themselves (cancellations, for one): two queries, each behind what was queued before it.
void settle(const RTHandle& handle);

// The blocks of each piece that are requested from a peer right now, by piece.
std::map<std::int64_t, std::set<int>> requestedBlocks(const RTHandle& handle);
// Every block libtorrent knows of in a piece being downloaded, with its state (requested,
// writing, finished; blocks in no state are left out), by piece.
std::map<std::int64_t, std::map<int, int>> blockStates(const RTHandle& handle);

// The order in which pieces completed, as the session reports them (the alert handler's piece
// events); waits are woken by the events.
class PieceLog {
public:
    // Replaces the session's alert handler, until destroyed.
    explicit PieceLog(RTSession& session);
    ~PieceLog();
    PieceLog(const PieceLog&) = delete;
    PieceLog& operator=(const PieceLog&) = delete;
    std::vector<std::int64_t> order() const;
    // Until every piece of `pieces` has completed; false after `timeoutMs`.
    bool waitFor(const std::set<std::int64_t>& pieces, int timeoutMs = 30'000) const;
    // Until at least `count` pieces have completed.
    bool waitForCount(std::size_t count, int timeoutMs = 30'000) const;

private:
    RTSession& _session;
    mutable std::mutex _lock;
    mutable std::condition_variable _changed;
    std::vector<std::int64_t> _order;  // guarded by _lock
};

}  // namespace rillow::test
