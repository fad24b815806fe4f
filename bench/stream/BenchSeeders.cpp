/*
 * Starts loopback seeders and measures a baseline against them. `SeederRig` builds, in order, an
 * optional loopback tracker, then either an in-process seeder or an external one, waits for its
 * announce when a tracker exists, and only then builds the magnet; any failure returns early with
 * `error_` set and `magnet_` empty. `measureFloor` runs its own libtorrent session, independent of
 * the player, that wants only the file's first and last piece, and reports when metadata and both
 * pieces arrived.
 */
#include "BenchSeeders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

namespace rillow::bench {

// "?" covers values outside the enum.
const char* kindName(SeederKind kind) {
    switch (kind) {
        case SeederKind::self: return "self";
        case SeederKind::transmission: return "transmission";
        case SeederKind::aria2: return "aria2";
    }
    return "?";
}

const char* sourceName(PeerSource source) {
    // Any value other than `magnet` prints as "tracker".
    return source == PeerSource::magnet ? "x.pe" : "tracker";
}

SeederRig::SeederRig(SeederKind kind, PeerSource source, const SeedContent& content,
                     std::int64_t rate) {
    std::vector<std::string> trackers;
    if (source == PeerSource::tracker) {
        // The tracker is told only the content's info hash.
        tracker_ =
            std::make_unique<test::LoopbackTracker>(std::vector<std::string>{content.infoHash});
        if (!tracker_->ok()) {
            error_ = tracker_->error();
            return;
        }
        trackers = {tracker_->announceUrl()};
    }
    std::string peer;
    if (kind == SeederKind::self) {
        SeederOptions options;
        options.files = {
            {QFileInfo(content.path).fileName().toStdString(), 0, content.path.toStdString()}};
        options.pieceSize = content.pieceSize;
        options.kind = TorrentKind::v1Only;
        options.uploadRateLimit = static_cast<int>(rate);
        options.trackers = trackers;
        self_ = std::make_unique<LoopbackSeeder>(options);
        if (!self_->ok()) {
            error_ = "self: the seeder did not start";
            return;
        }
        // Made from the same file and piece size, its torrent is the one the tracker lists.
        if (self_->infoHash() != content.infoHash) {
            error_ = "self: the seeder's torrent differs from the content's";
            return;
        }
        // The seeder listens on loopback; this address becomes the magnet's x.pe when the source
        // is `magnet`.
        peer = "127.0.0.1:" + std::to_string(self_->port());
    } else {
        test::ExternalSeederOptions options;
        options.program = kind == SeederKind::transmission ? test::SeederProgram::transmission
                                                           : test::SeederProgram::aria2;
        // With a tracker, the external seeder gets a torrent rebuilt from the file that names the
        // tracker so it announces there; with x.pe it gets the content's torrent unchanged.
        options.torrent =
            source == PeerSource::tracker
                ? test::makeTorrentOfFile(content.path.toStdString(), content.pieceSize, trackers)
                : content.torrent;
        options.contentPath = content.path.toStdString();
        options.uploadRateLimit = rate;
        external_ = std::make_unique<test::ExternalSeeder>(std::move(options));
        if (!external_->ok()) {
            error_ = external_->error();
            return;
        }
        peer = "127.0.0.1:" + std::to_string(external_->port());
    }
    // Only with a tracker: waits up to 30 s for the seeder's announce, so the player's first
    // announce can already find it.
    if (tracker_ && !tracker_->waitForSeeder(content.infoHash, 30'000)) {
        error_ = std::string(kindName(kind)) + ": never announced to the tracker";
        return;
    }
    // The magnet comes from the content's torrent; x.pe is set only for the `magnet` source, and
    // `trackers` is empty unless a tracker was made.
    magnet_ = test::magnetOfTorrent(
        content.torrent,
        source == PeerSource::magnet ? std::vector<std::string>{peer} : std::vector<std::string>{},
        trackers);
}

// The seeder goes before its tracker, so that its last announce finds the tracker up.
SeederRig::~SeederRig() {
    // At most one of `external_` and `self_` is set; both go before the tracker.
    external_.reset();
    self_.reset();
    tracker_.reset();
}

FloorFigures measureFloor(const std::string& magnet, int timeoutMs, bool verbose) {
    FloorFigures figures;
    QTemporaryDir folder;
    lt::error_code error;
    lt::add_torrent_params params = lt::parse_magnet_uri(magnet, error);
    // A bad magnet or temporary folder returns both figures as NaN.
    if (error || !folder.isValid()) return figures;
    params.save_path = folder.path().toStdString();

    lt::settings_pack pack;
    // Port 0 takes a free port; DHT, LSD, UPnP, NAT-PMP and uTP are off, so peers come only from
    // the magnet's x.pe or tracker and the transfer runs over TCP.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    // The status category carries `metadata_received_alert` and piece_progress carries
    // `piece_finished_alert`, the two this loop acts on.
    auto mask =
        lt::alert_category::status | lt::alert_category::error | lt::alert_category::piece_progress;
    if (verbose) mask |= lt::alert_category::connect | lt::alert_category::peer_log;
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(mask));
    lt::session session{lt::session_params(std::move(pack))};

    QElapsedTimer clock;
    clock.start();
    // The clock starts before `add_torrent`, so both figures count from the add.
    const auto now = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };
    lt::torrent_handle handle = session.add_torrent(std::move(params), error);
    if (error) return figures;

    lt::piece_index_t first(0);
    lt::piece_index_t last(0);
    bool haveFirst = false;
    bool haveLast = false;
    std::vector<lt::alert*> alerts;
    // Each pass waits up to 100 ms for alerts, so the timeout is checked about that often.
    while (clock.elapsed() < timeoutMs && !(haveFirst && haveLast)) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        // The popped alert pointers stay valid only until the next `pop_alerts`.
        session.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (verbose && (alert->category() &
                            (lt::alert_category::connect | lt::alert_category::peer_log))) {
                const std::string message = alert->message();
                // The handshake, choking and interest, and the first requests tell the story.
                for (const char* word : {"CONNECT", "HANDSHAKE", "CHOKE", "INTERESTED",
                                         "ALLOWED_FAST", "METADATA", "disconnect"}) {
                    if (message.find(word) != std::string::npos) {
                        std::fprintf(stderr, "  floor %7.3f %s\n", now(), message.c_str());
                        break;
                    }
                }
            }
            if (lt::alert_cast<lt::metadata_received_alert>(alert)) {
                figures.metadata = now();
                const auto info = handle.torrent_file();
                // Without the torrent file yet, the pieces stay unset and the loop runs on to the
                // timeout.
                if (!info) continue;
                const lt::file_storage& files = info->files();
                // Only file 0 is considered. Byte 0 and the file's last byte give the two pieces:
                // a 100,000,000-byte file with 1 MiB pieces ends at byte 99,999,999, piece 95. The
                // max(…, 0) keeps an empty file at offset 0, so `last` equals `first`.
                first = files.map_file(lt::file_index_t(0), 0, 1).piece;
                last =
                    files
                        .map_file(
                            lt::file_index_t(0),
                            std::max<std::int64_t>(files.file_size(lt::file_index_t(0)) - 1, 0), 1)
                        .piece;
                // Every other piece is skipped, and a deadline of 0 asks for both pieces at once.
                std::vector<lt::download_priority_t> priorities(
                    static_cast<std::size_t>(info->num_pieces()), lt::dont_download);
                priorities[static_cast<std::size_t>(static_cast<int>(first))] = lt::top_priority;
                priorities[static_cast<std::size_t>(static_cast<int>(last))] = lt::top_priority;
                handle.prioritize_pieces(priorities);
                handle.set_piece_deadline(first, 0);
                handle.set_piece_deadline(last, 0);
            }
            if (const auto* piece = lt::alert_cast<lt::piece_finished_alert>(alert)) {
                // `first` and `last` both start at piece 0, so a piece finished before metadata
                // must not count.
                if (std::isnan(figures.metadata)) continue;
                if (piece->piece_index == first) haveFirst = true;
                if (piece->piece_index == last) haveLast = true;
            }
        }
    }
    // After a timeout `bothPieces` stays NaN, while `metadata` may already be set.
    if (haveFirst && haveLast) figures.bothPieces = now();
    return figures;
}

}  // namespace rillow::bench
