/*
 * Builds a seeder in its constructor. It sizes any source files, copies them or writes generated
 * bytes into the temporary folder, and hashes the folder into a torrent. It then starts a
 * loopback-only session, adds the torrent in seed mode and blocks until the session reports a TCP
 * listen and a checked torrent, reports a failure, or 10 s pass. Each early return leaves ok()
 * false. The accessors read the parsed torrent_info and the folder. The control methods act on the
 * session and do nothing once it is gone. The free helpers make deterministic content and dataless
 * torrents.
 */
#include "engine/LoopbackSeeder.h"

#include <QDeadlineTimer>
#include <filesystem>
#include <fstream>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

namespace rillow {

namespace {

// Advances the state by a fixed step and scrambles the result, so a given starting state always
// yields the same sequence.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Two digits per byte, high half first: the byte 0x3a gives "3a".
std::string lowerHex(const lt::sha1_hash& hash) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : hash) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0x0f]);
    }
    return text;
}

// A single file sits at the top level under its own name, and several go under folder/name. The
// constructor builds disk paths by the same rule, so the two must stay in step.
lt::file_storage storageFor(const std::vector<SeedFile>& files, const std::string& folder) {
    lt::file_storage storage;
    for (const SeedFile& file : files) {
        storage.add_file(files.size() == 1 ? file.name : folder + "/" + file.name, file.size);
    }
    return storage;
}

}  // namespace

bool writeGeneratedFile(const std::string& path, std::int64_t size, std::uint64_t seed,
                        int fileIndex) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // The state depends on both seed and file index, so files in one torrent differ and the same
    // pair always gives the same bytes.
    std::uint64_t state = seed * 1'000'003u + static_cast<std::uint64_t>(fileIndex) * 7919u + 1;
    // 32768 words, 256 KiB, are refilled for each chunk.
    std::vector<std::uint64_t> block(1 << 15);
    std::int64_t left = size;
    while (left > 0) {
        for (auto& word : block) word = splitmix(state);
        // The last chunk is cut short: a size of 300000 writes 262144 bytes, then 37856. A size of
        // 0 writes an empty file.
        const std::int64_t chunk =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), chunk);
        left -= chunk;
    }
    return static_cast<bool>(out);
}

std::vector<char> makeTorrentWithoutData(const std::vector<SeedFile>& files, int pieceSize,
                                         const std::string& folder, bool padFiles) {
    lt::file_storage storage = storageFor(files, folder);
    // Piece hashes are drawn from a fixed state, so the same files, piece size and flags always
    // give the same torrent bytes.
    lt::create_flags_t flags = lt::create_torrent::v1_only;
    if (padFiles) flags |= lt::create_torrent::canonical_files;
    lt::create_torrent creator(storage, pieceSize, flags);
    std::uint64_t state = 42;
    for (const lt::piece_index_t piece : creator.piece_range()) {
        lt::sha1_hash hash;
        for (auto& byte : hash) byte = static_cast<std::uint8_t>(splitmix(state));
        creator.set_hash(piece, hash);
    }
    return creator.generate_buf();
}

LoopbackSeeder::LoopbackSeeder(SeederOptions options) : _options(std::move(options)) {
    if (!_folder.isValid() || _options.files.empty()) return;
    const std::string root = _folder.path().toStdString();
    for (SeedFile& file : _options.files) {
        // A source file's size is read from disk. An empty file or a read error aborts
        // construction, while generated files keep their given size.
        if (file.sourcePath.empty()) continue;
        std::error_code sizeError;
        file.size =
            static_cast<std::int64_t>(std::filesystem::file_size(file.sourcePath, sizeError));
        if (sizeError || file.size < 1) return;
    }
    // Built after the sizes are updated, so the torrent describes the source files' real sizes.
    lt::file_storage storage = storageFor(_options.files, _options.folder);
    for (int i = 0; i < static_cast<int>(_options.files.size()); ++i) {
        const std::string relative = _options.files.size() == 1
                                         ? _options.files[0].name
                                         : _options.folder + "/" + _options.files[i].name;
        const std::string target = root + "/" + relative;
        if (!_options.files[i].sourcePath.empty()) {
            std::error_code copyError;
            std::filesystem::create_directories(std::filesystem::path(target).parent_path(),
                                                copyError);
            if (!std::filesystem::copy_file(_options.files[i].sourcePath, target,
                                            std::filesystem::copy_options::overwrite_existing,
                                            copyError))
                return;
            continue;
        }
        if (!writeGeneratedFile(target, _options.files[i].size, _options.contentSeed, i)) return;
    }
    // A hybrid torrent keeps the default flags (v1 and v2). v1Only adds canonical_files for pad
    // files.
    lt::create_flags_t flags{};
    if (_options.kind == TorrentKind::v1Only)
        flags = lt::create_torrent::v1_only | lt::create_torrent::canonical_files;
    if (_options.kind == TorrentKind::v2Only) flags = lt::create_torrent::v2_only;
    // Creating the torrent and hashing the files can throw, for example on a bad piece size; any
    // exception leaves the seeder not ok.
    try {
        lt::create_torrent creator(storage, _options.pieceSize, flags);
        for (std::size_t i = 0; i < _options.trackers.size(); ++i)
            creator.add_tracker(_options.trackers[i], static_cast<int>(i));
        // Reads back the files just written under root.
        lt::set_piece_hashes(creator, root);
        _torrentData = creator.generate_buf();
        // Parsed from the generated bytes, so torrentData() and torrentInfo() describe the same
        // torrent.
        _info = std::make_shared<lt::torrent_info>(_torrentData, lt::from_span);
    } catch (...) {
        return;
    }

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::tick_interval, 100);
    pack.set_int(lt::settings_pack::upload_rate_limit, _options.uploadRateLimit);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // A set size of 0 offers a choked downloader no pieces.
    if (!_options.allowedFast) pack.set_int(lt::settings_pack::allowed_fast_set_size, 0);
    // With no unchoke slots, no peer is ever unchoked.
    if (_options.chokes) pack.set_int(lt::settings_pack::unchoke_slots_limit, 0);
    if (_options.diskThreads > 0)
        pack.set_int(lt::settings_pack::aio_threads, _options.diskThreads);
    // Status only until the seeder is ready (below).
    pack.set_int(lt::settings_pack::alert_mask,
                 static_cast<int>(lt::alert_category::error | lt::alert_category::status));
    _session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));

    // Loopback peers normally sit in the unlimited local class; put every address in the
    // global class so that the upload limit applies to a downloader on the same machine.
    lt::ip_filter classes;
    // The rule spans every IPv4 address; the value is a bit mask holding the global class.
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                     1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    _session->set_peer_class_filter(classes);

    lt::add_torrent_params params;
    // The session gets its own copy, separate from the const one handed out by torrentInfo().
    params.ti = std::make_shared<lt::torrent_info>(*_info);
    params.save_path = root;
    // seed_mode takes the files as complete without reading them first. update_subscribe includes
    // the torrent in state updates.
    params.flags = lt::torrent_flags::seed_mode | lt::torrent_flags::update_subscribe;
    lt::error_code error;
    lt::torrent_handle handle = _session->add_torrent(std::move(params), error);
    if (error || !handle.is_valid()) return;

    // A peer that connects before the torrent's check has ended is turned away ("not ready to
    // accept peers"), and libtorrent then waits a minute before trying that address again: the
    // seeder is ready once it listens and its torrent is checked.
    bool listening = false;
    bool checked = false;
    bool failed = false;
    // The wait for readiness is bounded at 10 s.
    QDeadlineTimer deadline(10'000);
    std::vector<lt::alert*> alerts;
    while (!(listening && checked) && !failed && !deadline.hasExpired()) {
        _session->wait_for_alert(std::chrono::milliseconds(deadline.remainingTime()));
        // Replaces the vector's contents with the alerts queued since the last pop.
        _session->pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (const auto* listen = lt::alert_cast<lt::listen_succeeded_alert>(alert))
                listening = listening || listen->socket_type == lt::socket_type_t::tcp;
            checked = checked || lt::alert_cast<lt::torrent_checked_alert>(alert) != nullptr;
            if (const auto* refused = lt::alert_cast<lt::listen_failed_alert>(alert))
                failed = failed || refused->socket_type == lt::socket_type_t::tcp;
            failed = failed || lt::alert_cast<lt::torrent_error_alert>(alert) != nullptr;
        }
    }
    // Nothing pops alerts after this loop, so from here on only error alerts are produced.
    lt::settings_pack quiet;
    quiet.set_int(lt::settings_pack::alert_mask, static_cast<int>(lt::alert_category::error));
    _session->apply_settings(std::move(quiet));
    // The port is 0 when the session is not listening, which makes ok() false.
    _port = _session->listen_port();
    _ok = listening && checked && !failed && _port != 0;
}

LoopbackSeeder::~LoopbackSeeder() {
    // Ends the session before the members, including the temporary folder and its files, are
    // destroyed.
    vanish();
}

// Forty hex digits of the v1 hash. A v2-only torrent gives the first 20 bytes of its SHA-256 hash.
// The result is empty if construction never made a torrent.
std::string LoopbackSeeder::infoHash() const {
    if (!_info) return {};
    const lt::info_hash_t hashes = _info->info_hashes();
    if (hashes.has_v1()) return lowerHex(hashes.v1);
    return lowerHex(lt::sha1_hash(hashes.v2.data()));
}

std::string LoopbackSeeder::magnet(const std::string& extra) const {
    if (!_info) return {};
    // If construction failed before listening, the port in x.pe is 0.
    return lt::make_magnet_uri(*_info) + "&x.pe=127.0.0.1:" + std::to_string(_port) + extra;
}

std::string LoopbackSeeder::contentRoot() const {
    return _folder.path().toStdString();
}

std::string LoopbackSeeder::filePath(int fileIndex) const {
    // The torrent's relative path includes the folder for multi-file torrents, so it matches where
    // the constructor wrote the file.
    if (!_info || fileIndex < 0 || fileIndex >= _info->num_files()) return {};
    return contentRoot() + "/" + _info->files().file_path(lt::file_index_t(fileIndex));
}

// Reads the file from disk and clips the range to the torrent's file size: size 1000, offset 900
// and length 500 give 100 bytes. A short read shrinks the result to what was read.
std::vector<char> LoopbackSeeder::fileBytes(int fileIndex, std::int64_t offset,
                                            std::int64_t length) const {
    std::vector<char> bytes;
    const std::string path = filePath(fileIndex);
    if (path.empty() || offset < 0 || length < 1) return bytes;
    const std::int64_t size = _info->files().file_size(lt::file_index_t(fileIndex));
    if (offset >= size) return bytes;
    bytes.resize(static_cast<std::size_t>(std::min(length, size - offset)));
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void LoopbackSeeder::setUploadRateLimit(int bytesPerSecond) {
    if (!_session) return;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, bytesPerSecond);
    // Applies to the running session at once; after vanish() or a failed start it does nothing.
    _session->apply_settings(std::move(pack));
}

void LoopbackSeeder::pause() {
    if (_session) _session->pause();
}

void LoopbackSeeder::resume() {
    if (_session) _session->resume();
}

// The torrent info and the folder stay, so infoHash(), magnet() and fileBytes() still answer
// afterwards.
void LoopbackSeeder::vanish() {
    _session.reset();
}

}  // namespace rillow
