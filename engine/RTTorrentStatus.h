#pragma once
// What the session last heard about one torrent: its metadata facts, the pieces verified on disk
// and its transfer statistics. Value type: any thread, no blocking, no shared state.
//
// The session's alert thread keeps one such value per torrent inside its RTHandle, fed by
// libtorrent's alerts (the add, metadata, checked files, finished pieces, state updates), so that
// every reader, the main thread above all, gets it without asking libtorrent.

#include "engine/RTFileEntry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rillow {

// Transfer statistics from libtorrent's state updates.
struct RTTransferStatus {
    std::int64_t downloadRate = 0;  // payload bytes per second
    std::int64_t uploadRate = 0;
    std::int64_t numPeers = 0;
    std::int64_t numSeeds = 0;
    double progress = 0;
    std::int64_t allTimeUpload = 0;
    // Moves only at libtorrent's ticks (half a second apart), a tick's bytes at a time.
    std::int64_t allTimeDownload = 0;
    // Payload bytes since the torrent was added to this session, counted as they arrive (blocks
    // of pieces still incomplete too): a rate read from it needs no whole tick between reports.
    std::int64_t receivedBytes = 0;
    std::int64_t seedingSeconds = 0;
};

// A piece begun and not complete (a block of it received or asked for), with the bytes of its
// blocks received (or being written to disk).
struct RTPartialPiece {
    std::int64_t piece = 0;
    std::int64_t receivedBytes = 0;
    bool operator==(const RTPartialPiece&) const = default;
};

struct RTTorrentStatus {
    bool hasMetadata = false;
    // The metadata's name, else the magnet's display name; empty when neither is known.
    std::string name;
    std::string savePath;
    std::int64_t pieceLength = 0;  // 0 without metadata
    std::int64_t pieceCount = 0;   // 0 without metadata
    // Every file of the metadata, pad files included, in file-index order.
    std::vector<RTFileEntry> files;
    // One byte per piece (1 verified and on disk, 0 missing); empty without metadata.
    std::vector<std::uint8_t> pieces;
    std::int64_t piecesPresent = 0;

    RTTransferStatus transfer;
    // The pieces begun and not complete, in libtorrent's order. Kept
    // only while the handle wants frequent status (asking is costly); empty otherwise.
    std::vector<RTPartialPiece> partialPieces;

    bool isSeed() const { return pieceCount > 0 && piecesPresent >= pieceCount; }
    bool hasPiece(std::int64_t piece) const {
        return piece >= 0 && piece < static_cast<std::int64_t>(pieces.size()) && pieces[piece] != 0;
    }
};

// What changed in one update of the kept status (a bit set).
enum RTStatusChange : unsigned {
    RTStatusChangeMetadata = 1u << 0,
    RTStatusChangePieces = 1u << 1,
    RTStatusChangeTransfer = 1u << 2,
};

}  // namespace rillow
