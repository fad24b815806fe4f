/*
 * Implements the engine-test helpers: polling waits, temporary session folders, and seeder files
 * written to disk with chosen byte ranges kept. There are reads guarded by a watchdog thread, and
 * snapshots of libtorrent's piece priorities, scheduler deadlines and block queue. PieceLog takes
 * over the session's alert handler and records finished pieces under a mutex. Its waits block on a
 * condition variable that each recorded piece wakes.
 */
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>
#include <thread>

namespace rillow::test {

// Checks `done` once more at the deadline, so a condition that turns true in the last 10 ms still
// counts. With a timeout of 0 it checks exactly twice.
bool eventually(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// `root` is built before this body runs, so its path exists when the two subfolders are created.
SessionFolders::SessionFolders() {
    downloads = root.path().toStdString() + "/downloads";
    state = root.path().toStdString() + "/state";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(state);
}

bool waitUntilChecked(const std::shared_ptr<RTHandle>& handle, int timeoutMs) {
    return eventually(
        [&] {
            // Without metadata there are no files to check yet, so it keeps waiting; any state
            // other than the two checking ones ends the wait.
            if (!handle->hasMetadata()) return false;
            const auto state = handle->handle().status().state;
            return state != lt::torrent_status::checking_files &&
                   state != lt::torrent_status::checking_resume_data;
        },
        timeoutMs);
}

bool placePartialCopy(const LoopbackSeeder& seeder, int fileIndex, const std::string& downloadRoot,
                      std::int64_t keepBytes) {
    // A single kept range [0, keepBytes); bytes past the end of the file are clipped away by
    // placeRangesOf.
    return placeRangesOf(seeder, fileIndex, downloadRoot, {{0, keepBytes}});
}

// Starts from a zero-filled copy of the file's size and copies in each range clipped to the size.
// For a 100-byte file and ranges {10, 50} and {90, 200}, bytes 10–49 and 90–99 are kept and the
// rest are zero. Empty or reversed ranges copy nothing.
bool placeRangesOf(const LoopbackSeeder& seeder, int fileIndex, const std::string& downloadRoot,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& keep) {
    const auto info = seeder.torrentInfo();
    if (!info) return false;
    const lt::file_index_t index(fileIndex);
    const std::int64_t size = info->files().file_size(index);
    const std::vector<char> bytes = seeder.fileBytes(fileIndex, 0, size);
    // A short answer from the seeder fails the call rather than writing a file of the wrong
    // length.
    if (static_cast<std::int64_t>(bytes.size()) != size) return false;
    std::vector<char> kept(bytes.size(), 0);
    for (const auto& [from, to] : keep) {
        const std::int64_t end = std::min(to, size);
        if (from < end) std::copy(bytes.begin() + from, bytes.begin() + end, kept.begin() + from);
    }
    const std::filesystem::path path =
        std::filesystem::path(downloadRoot) / info->files().file_path(index);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    // The stream's state after the write reports whether opening or writing failed.
    return static_cast<bool>(out);
}

std::vector<int> piecePriorities(const RTHandle& handle) {
    std::vector<int> result;
    for (const auto priority : handle.handle().get_piece_priorities())
        result.push_back(static_cast<int>(static_cast<std::uint8_t>(priority)));
    return result;
}

// Later runs overwrite earlier ones where they overlap. at() throws if a run reaches past `count`.
// For example, {0,1,7} and {3,3,1} over 5 pieces give 7, 7, -1, 1, -1.
std::vector<int> expandRuns(const std::vector<PriorityRun>& runs, std::size_t count) {
    std::vector<int> priorities(count, -1);
    for (const PriorityRun& run : runs)
        for (int piece = run.first; piece <= run.last; ++piece) priorities.at(piece) = run.priority;
    return priorities;
}

std::int64_t readWithin(RTPieceReader& reader, char* buffer, std::int64_t length, int timeoutMs) {
    auto result = std::async(std::launch::async, [&] { return reader.read(buffer, length); });
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        ADD_FAILURE() << "read did not return within " << timeoutMs << " ms";
        // After a cancel, get() still waits for the read to return. The thread holds `reader` and
        // `buffer` by reference, so the function cannot return before the read does.
        reader.cancel();
    }
    return result.get();
}

std::vector<char> readRange(RTPieceReader& reader, std::int64_t position, std::int64_t count,
                            int timeoutMs) {
    std::vector<char> collected;
    // A seek that lands anywhere else returns nothing at all.
    if (reader.seekTo(position) != position) return collected;
    // Each read fills the buffer from its start and is appended at once, so one buffer of `count`
    // bytes (at least one) serves every round.
    std::vector<char> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<std::int64_t>(collected.size()) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        // Every read gets only the time left of the one overall deadline and asks only for the
        // bytes still missing.
        const std::int64_t n =
            readWithin(reader, buffer.data(), count - static_cast<std::int64_t>(collected.size()),
                       static_cast<int>(left));
        // 0 is the end of the file and -1 a failed or cancelled read; either ends the loop with
        // what was collected.
        if (n <= 0) break;
        collected.insert(collected.end(), buffer.begin(), buffer.begin() + n);
    }
    return collected;
}

std::set<std::int64_t> deadlinePieces(const RTHandle& handle) {
    std::set<std::int64_t> pieces;
    // Only the pieces, the keys of the applied deadlines; their milliseconds are dropped.
    for (const auto& [piece, ms] : handle.scheduler().applied().deadlines) pieces.insert(piece);
    return pieces;
}

void settle(const RTHandle& handle) {
    // Empty flags ask for no optional fields; only each query's trip through the queue matters, so
    // its result is discarded.
    for (int round = 0; round < 2; ++round) (void)handle.handle().status(lt::status_flags_t{});
}

std::map<std::int64_t, std::map<int, int>> blockStates(const RTHandle& handle) {
    std::map<std::int64_t, std::map<int, int>> states;
    for (const lt::partial_piece_info& partial : handle.handle().get_download_queue()) {
        // A piece in the queue always gets an entry, even an empty map when none of its blocks has
        // a state.
        auto& blocks = states[static_cast<int>(partial.piece_index)];
        for (int block = 0; block < partial.blocks_in_piece; ++block) {
            const int state = partial.blocks[block].state;
            if (state != lt::block_info::none) blocks[block] = state;
        }
    }
    return states;
}

std::map<std::int64_t, std::set<int>> requestedBlocks(const RTHandle& handle) {
    std::map<std::int64_t, std::set<int>> requested;
    // Pieces with no block in the requested state are left out entirely.
    for (const auto& [piece, blocks] : blockStates(handle))
        for (const auto& [block, state] : blocks)
            if (state == lt::block_info::requested) requested[piece].insert(block);
    return requested;
}

PieceLog::PieceLog(RTSession& session) : _session(session) {
    _session.setAlertHandler([this](const RTAlert& alert) {
        // Only piece-finished alerts are kept; a piece reported twice is recorded twice.
        if (alert.type != RTAlertTypePieceFinished) return;
        {
            std::lock_guard lock(_lock);
            _order.push_back(alert.pieceIndex);
        }
        // Notifies after the lock is released, so a woken waiter does not block again on it.
        _changed.notify_all();
    });
}

PieceLog::~PieceLog() {
    // Clears the handler before the members go, so no later alert reaches a destroyed log.
    _session.setAlertHandler({});
}

std::vector<std::int64_t> PieceLog::order() const {
    std::lock_guard lock(_lock);
    // A copy taken under the lock, so callers can read it while alerts keep arriving.
    return _order;
}

bool PieceLog::waitFor(const std::set<std::int64_t>& pieces, int timeoutMs) const {
    std::unique_lock lock(_lock);
    // The predicate runs under the lock on each wake-up; an empty set is satisfied at once.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::all_of(pieces.begin(), pieces.end(), [&](std::int64_t piece) {
            return std::find(_order.begin(), _order.end(), piece) != _order.end();
        });
    });
}

bool PieceLog::waitForCount(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(_lock);
    // Counts events, not distinct pieces, so a piece reported twice counts twice.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return _order.size() >= count; });
}

}  // namespace rillow::test
