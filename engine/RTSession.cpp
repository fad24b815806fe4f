#include "engine/RTSession.h"

#include "engine/InfoHashKey.h"
#include "engine/RTAllowedFast.h"
#include "engine/RTOwnFolder.h"
#include "engine/RTPieceReader.h"
#include "engine/RTSeekNudge.h"
#include "engine/RTUnansweredCancels.h"
#include "platform/AtomicFile.h"
#include "platform/Network.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/version.hpp>
#include <libtorrent/write_resume_data.hpp>

namespace rillow {

namespace {

constexpr auto kAlertMask = lt::alert_category::error | lt::alert_category::storage |
                            lt::alert_category::status | lt::alert_category::performance_warning |
                            lt::alert_category::piece_progress;
static_assert(static_cast<std::uint32_t>(kAlertMask) == 0x400249);

// Resume files carry the info dictionary; anything far beyond that is not ours.
constexpr std::uintmax_t kMaxResumeFileBytes = 256u * 1024 * 1024;

void applyLoopbackSettings(lt::settings_pack& pack) {
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
}

// The piece picker follows the piece scheduler's priorities from the first piece (libtorrent
// otherwise picks its first four at random) and piece by piece (from a fast peer libtorrent
// would otherwise extend a pick to the neighbouring pieces, whatever their priority). Measured
// with bench/engine's window benchmark and the scheduling tests. (The request queue's length is
// set with the connection settings below; its cap, max_out_request_queue, is no lever:
// libtorrent peers replace it with the limit they announce.)
void applyStreamingSettings(lt::settings_pack& pack) {
    pack.set_int(lt::settings_pack::initial_picker_threshold, 0);
    pack.set_int(lt::settings_pack::whole_pieces_threshold, 0);
}
}  // namespace

lt::settings_pack RTSession::settingsPack(bool loopback) {
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_dht, true);
    pack.set_bool(lt::settings_pack::enable_lsd, true);
    pack.set_bool(lt::settings_pack::enable_upnp, true);
    pack.set_bool(lt::settings_pack::enable_natpmp, true);
    pack.set_bool(lt::settings_pack::announce_to_all_trackers, true);
    pack.set_bool(lt::settings_pack::announce_to_all_tiers, true);
    pack.set_int(lt::settings_pack::choking_algorithm, lt::settings_pack::fixed_slots_choker);
    pack.set_int(lt::settings_pack::unchoke_slots_limit, 0);
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("QZ", 1, 0, 0, 0));
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(kAlertMask));
    // The piece scheduler holds back the other files of a watched one, so a torrent whose watched
    // file is complete is "finished" only for a moment. libtorrent's default then drops every seed,
    // and once the other files are wanted again it waits out the reconnect delay (a minute) with no
    // peer at all; keeping those connections lets the rest of the torrent carry on at once.
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    applyStreamingSettings(pack);
    // Peers named by a magnet or a tracker come with no word of uTP, and libtorrent tries uTP
    // first, falling back to TCP only when that attempt times out (utp_connect_timeout, 3 s): the
    // first seconds of every peer that does not speak uTP (aria2, many seedboxes) are lost.
    // Dialling TCP costs nothing with peers that speak both; incoming uTP is still accepted.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    // The requests kept in flight to a peer cover this many seconds of its rate (libtorrent's
    // default is 3). After a seek the blocks for the new position wait behind them, and a peer
    // that does not answer cancels sends every one of them first; one second keeps seeks short
    // and still covers the round trip of any reasonable link several times over.
    pack.set_int(lt::settings_pack::request_queue_time, 1);
    if (loopback) applyLoopbackSettings(pack);
    return pack;
}

lt::settings_pack RTSession::currentSettings() const {
    const auto session = nativeSession();
    return session ? session->get_settings() : lt::settings_pack();
}

void RTSession::applySettings(const lt::settings_pack& pack) {
    if (const auto session = nativeSession()) session->apply_settings(pack);
}

namespace {

// A saved path is trusted only when absolute and free of ".." components: resume files live on
// disk where anything may have edited them.
bool isSafeSavePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (const auto& component : std::filesystem::path(path)) {
        if (component == "..") return false;
    }
    return true;
}

std::string keyOfParams(const lt::add_torrent_params& params) {
    if (params.ti) return infoHashKey(params.ti->info_hashes());
    return infoHashKey(params.info_hashes);
}

bool readWholeFile(const std::filesystem::path& path, std::vector<char>& out) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxResumeFileBytes) return false;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return false;
    out.resize(static_cast<std::size_t>(size));
    stream.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<std::uintmax_t>(stream.gcount()) == size;
}

// Resume files live on disk where anything may have edited them. One is used only for the torrent
// it names (and, read from a file, the one its file name names), keeps its save path only inside
// the downloads folder, and carries no more priorities than its torrent has files and pieces
// (without the torrent's info, none): a file of millions of them would live on in memory.
bool validResumeParams(lt::add_torrent_params& params, const std::string& expectedKey,
                       const std::string& downloads) {
    const std::string key = keyOfParams(params);
    if (key.empty() || (!expectedKey.empty() && key != expectedKey)) return false;
    const auto& path = params.save_path;
    const bool inside = isSafeSavePath(path) && !downloads.empty() &&
                        (path == downloads || path.rfind(downloads + "/", 0) == 0);
    if (!inside) params.save_path = downloads;
    const int files = params.ti ? params.ti->num_files() : 0;
    const int pieces = params.ti ? params.ti->num_pieces() : 0;
    if (params.file_priorities.size() > static_cast<std::size_t>(files))
        params.file_priorities.clear();
    if (params.piece_priorities.size() > static_cast<std::size_t>(pieces))
        params.piece_priorities.clear();
    return true;
}

std::optional<std::string> errorText(const lt::error_code& error) {
    return error.message();
}

}  // namespace

RTSession::RTSession(std::string downloadPath, std::string statePath)
    : RTSession(std::move(downloadPath), std::move(statePath), {}) {}

RTSession::RTSession(std::string downloadPath, std::string statePath,
                     lt::disk_io_constructor_type diskIo)
    : _downloadPath(std::move(downloadPath)), _statePath(std::move(statePath)) {
    _running.store(true);
    try {
        lt::session_params params(settingsPack(isLoopbackMode()));
        if (diskIo) params.disk_io_constructor = std::move(diskIo);
        params.extensions.push_back(std::make_shared<UnansweredCancelsPlugin>());
        params.extensions.push_back(std::make_shared<IgnoreAllowedFastPlugin>());
        params.extensions.push_back(std::make_shared<SeekNudgePlugin>());
        _session = std::make_shared<lt::session>(std::move(params));
    } catch (...) {
        _session.reset();
    }
    startAlertThread();
}

RTSession::~RTSession() {
    shutdown();
}

std::shared_ptr<lt::session> RTSession::nativeSession() const {
    std::lock_guard lock(_sessionLock);
    return _session;
}

RTSession::AlertHandler RTSession::alertHandler() const {
    std::lock_guard lock(_handlerLock);
    return _alertHandler;
}

void RTSession::setAlertHandler(AlertHandler handler) {
    std::lock_guard lock(_handlerLock);
    _alertHandler = std::move(handler);
}

std::shared_ptr<RTHandle> RTSession::addMagnet(const std::string& text) {
    lt::error_code error;
    lt::add_torrent_params params = lt::parse_magnet_uri(text, error);
    if (error) return nullptr;
    const std::string key = keyOfParams(params);
    if (key.empty()) return nullptr;
    if (auto existing = handleForInfoHash(key)) return existing;

    std::vector<char> saved;
    if (readWholeFile(resumePathForHex(key), saved)) {
        lt::error_code resumeError;
        lt::add_torrent_params resumed = lt::read_resume_data(saved, resumeError);
        // A resume file of another torrent under this name (edited, or a copy) is not used.
        if (!resumeError && validResumeParams(resumed, key, downloadPath())) {
            // The magnet's own ways to the swarm join the saved ones: without a tracker, its
            // peers (x.pe) and web seeds (ws) may be the only source there is.
            const auto merge = [](auto& into, const auto& from) {
                for (const auto& value : from)
                    if (std::find(into.begin(), into.end(), value) == into.end())
                        into.push_back(value);
            };
            merge(resumed.trackers, params.trackers);
            merge(resumed.peers, params.peers);
            merge(resumed.url_seeds, params.url_seeds);
            params = std::move(resumed);
            return addParams(params);
        }
    }
    params.save_path = savePathForNewTorrent(key, params.name);
    return addParams(params);
}

std::shared_ptr<RTHandle> RTSession::addTorrentData(std::span<const char> bytes) {
    if (bytes.empty()) return nullptr;
    lt::error_code error;
    auto info = std::make_shared<lt::torrent_info>(
        lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), error,
        lt::from_span);
    if (error) return nullptr;
    lt::add_torrent_params params;
    params.save_path = savePathForNewTorrent(infoHashKey(info->info_hashes()), info->name());
    params.ti = std::move(info);
    return addParams(params);
}

std::string RTSession::savePathForNewTorrent(const std::string& key,
                                             const std::string& name) const {
    const std::string downloads = downloadPath();
    if (key.empty() || downloads.empty()) return downloads;
    const std::string own = (std::filesystem::path(downloads) / key).string();
    // A magnet with no name to check starts in a folder of its own.
    if (name.empty() || nameTakenIn(downloads, name, key)) return own;
    return downloads;
}

bool RTSession::nameTakenIn(const std::string& folder, const std::string& name,
                            const std::string& key) const {
    std::vector<std::shared_ptr<RTHandle>> others;
    {
        std::lock_guard lock(_handlesLock);
        for (const auto& [otherKey, wrapper] : _handles)
            if (otherKey != key) others.push_back(wrapper);
    }
    // A torrent's name is its single file or its top folder: the one entry it owns in its save
    // folder. The same name there means the same file or folder on disk.
    const auto normal = [](const std::string& path) {
        return std::filesystem::path(path).lexically_normal().string();
    };
    for (const auto& other : others)
        if (other->name() == name && normal(other->savePath()) == normal(folder)) return true;
    return false;
}

void RTSession::settleFiles(const lt::torrent_handle& native, const lt::torrent_info& info,
                            RTHandle& wrapper) {
    const std::string key = wrapper.infoHash();
    const std::string savePath = wrapper.savePath();
    const std::string own = (std::filesystem::path(downloadPath()) / key).string();
    // A magnet's display name is only a claim: the name its metadata gives may be another
    // torrent's in the same folder. Nothing of it is written yet (see addParams).
    if (!key.empty() && savePath != own && nameTakenIn(savePath, info.name(), key)) {
        // Without every placeholder the move would carry the other torrent's files along: the
        // torrent then stays in upload mode, writing nothing.
        if (const std::error_code error = preparePlaceholders(info.files(), own)) {
            {
                std::lock_guard lock(_handlesLock);
                _unsettled.insert(native);
            }
            if (const AlertHandler handler = alertHandler()) {
                RTAlert record(RTAlertTypeFileError);
                record.infoHash = key;
                record.errorMessage = error.message();
                handler(record);
            }
            return;
        }
        wrapper.noteSavePath(own);
        native.move_storage(own, lt::move_flags_t::dont_replace);
    }
    // Queued behind the move: the first piece is asked for once the files have their place.
    native.unset_flags(lt::torrent_flags::upload_mode);
}

std::shared_ptr<RTHandle> RTSession::addResumeData(std::span<const char> bytes,
                                                   const std::string& expectedKey) {
    if (bytes.empty()) return nullptr;
    lt::error_code error;
    lt::add_torrent_params params = lt::read_resume_data(
        lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), error);
    if (error || !validResumeParams(params, expectedKey, downloadPath())) return nullptr;
    return addParams(params);
}

std::shared_ptr<RTHandle> RTSession::addParams(lt::add_torrent_params& params) {
    if (!isSafeSavePath(params.save_path)) params.save_path = downloadPath();
    if (params.save_path.empty()) return nullptr;
    // Without metadata the file names are unknown: upload mode asks for no piece (the metadata
    // still comes) until settleFiles has seen the names.
    if (!params.ti) params.flags |= lt::torrent_flags::upload_mode;
    const auto session = nativeSession();
    if (!session) return nullptr;
    const std::string key = keyOfParams(params);
    RTTorrentStatus initial = RTHandle::statusOfParams(params);
    lt::error_code error;
    lt::torrent_handle handle;
    try {
        handle = session->add_torrent(std::move(params), error);
    } catch (...) {
        return nullptr;
    }
    if (error || key.empty()) return nullptr;
    // The alert thread may have wrapped it already, from the add alert.
    return adopt(handle,
                 [&] { return std::make_shared<RTHandle>(handle, key, std::move(initial)); });
}

std::vector<std::shared_ptr<RTHandle>> RTSession::restoreSavedTorrents() {
    std::vector<std::shared_ptr<RTHandle>> restored;
    std::error_code error;
    std::filesystem::directory_iterator entries(_statePath, error);
    if (error) return restored;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".resume") continue;
        std::vector<char> bytes;
        if (!readWholeFile(path, bytes)) continue;
        if (auto handle = addResumeData(bytes, path.stem().string()))
            restored.push_back(std::move(handle));
    }
    return restored;
}

std::shared_ptr<RTHandle> RTSession::handleForInfoHash(const std::string& infoHash) const {
    std::lock_guard lock(_handlesLock);
    const auto it = _handles.find(infoHash);
    return it == _handles.end() ? nullptr : it->second;
}

std::shared_ptr<RTHandle> RTSession::registerHandle(const lt::torrent_handle& handle) {
    if (!handle.is_valid()) return nullptr;
    if (auto known = wrapperOf(handle)) return known;
    return adopt(handle, [&]() -> std::shared_ptr<RTHandle> {
        auto wrapper = std::make_shared<RTHandle>(handle);
        return wrapper->infoHash().empty() ? nullptr : wrapper;
    });
}

std::shared_ptr<RTHandle> RTSession::adopt(const lt::torrent_handle& handle,
                                           const std::function<std::shared_ptr<RTHandle>()>& make) {
    {
        std::lock_guard lock(_handlesLock);
        if (const auto it = _byNative.find(handle); it != _byNative.end()) return it->second;
        if (_removedNatives.count(handle)) return nullptr;
    }
    auto wrapper = make();
    if (!wrapper) return nullptr;
    std::lock_guard lock(_handlesLock);
    // Another thread may have been quicker; the first wrapper stays the torrent's only one.
    if (const auto it = _byNative.find(handle); it != _byNative.end()) return it->second;
    if (_removedNatives.count(handle)) return nullptr;
    const std::string key = wrapper->infoHash();
    if (const auto old = _handles.find(key); old != _handles.end())
        _byNative.erase(old->second->handle());
    _handles[key] = wrapper;
    _byNative[handle] = wrapper;
    return wrapper;
}

std::shared_ptr<RTHandle> RTSession::wrapperOf(const lt::torrent_handle& handle) const {
    std::lock_guard lock(_handlesLock);
    const auto it = _byNative.find(handle);
    return it == _byNative.end() ? nullptr : it->second;
}

bool RTSession::isRegistered(const std::string& infoHash) const {
    std::lock_guard lock(_handlesLock);
    return _handles.count(infoHash) != 0;
}

void RTSession::removeTorrent(const std::shared_ptr<RTHandle>& handle) {
    if (!handle) return;
    const std::string key = handle->infoHash();
    const std::string savePath = handle->savePath();
    const lt::torrent_handle native = handle->handle();
    if (!key.empty() && !savePath.empty() &&
        savePath == (std::filesystem::path(downloadPath()) / key).string()) {
        std::lock_guard lock(_handlesLock);
        _foldersToRemove[key] = savePath;
    }
    if (const auto session = nativeSession()) {
        try {
            if (native.is_valid()) session->remove_torrent(native, lt::session::delete_files);
        } catch (...) {
        }
    }
    if (!key.empty()) {
        std::shared_ptr<RTHandle> registered;
        {
            std::lock_guard lock(_handlesLock);
            const auto it = _handles.find(key);
            if (it != _handles.end() && it->second->handle() == native) {
                registered = it->second;
                _handles.erase(it);
            }
            _byNative.erase(native);
            _removedNatives.insert(native);
        }
        if (registered) registered->markRemoved();
        std::error_code ignored;
        std::filesystem::remove(resumePathForHex(key), ignored);
    }
    handle->markRemoved();
}

std::string RTSession::downloadPath() const {
    std::lock_guard lock(_pathLock);
    return _downloadPath;
}

void RTSession::setDownloadPath(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard lock(_pathLock);
    _downloadPath = path;
}

void RTSession::applySeedingEnabled(bool enabled) {
    const auto session = nativeSession();
    if (!session) return;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::choking_algorithm, enabled
                                                           ? lt::settings_pack::rate_based_choker
                                                           : lt::settings_pack::fixed_slots_choker);
    pack.set_int(lt::settings_pack::unchoke_slots_limit, enabled ? 8 : 0);
    session->apply_settings(std::move(pack));
}

void RTSession::requestResumeData(const lt::torrent_handle& handle) {
    try {
        handle.save_resume_data(lt::torrent_handle::save_info_dict);
    } catch (...) {
    }
}

void RTSession::requestResumeDataForAllTorrents() {
    std::vector<lt::torrent_handle> handles;
    {
        std::lock_guard lock(_handlesLock);
        for (const auto& [key, wrapper] : _handles) handles.push_back(wrapper->handle());
    }
    // The queries wait for libtorrent's network thread, so they run outside the registry lock.
    for (const lt::torrent_handle& handle : handles) {
        try {
            if (handle.is_valid() && handle.need_save_resume_data()) requestResumeData(handle);
        } catch (...) {
        }
    }
}

void RTSession::postTorrentUpdates() {
    if (const auto session = nativeSession()) session->post_torrent_updates();
}

void RTSession::pause() {
    if (const auto session = nativeSession()) session->pause();
}

void RTSession::resume() {
    if (const auto session = nativeSession()) session->resume();
}

bool RTSession::isPaused() const {
    const auto session = nativeSession();
    return session && session->is_paused();
}

void RTSession::drainResumeDataSynchronously() {
    const auto session = nativeSession();
    if (!session) return;
    std::vector<lt::torrent_handle> handles;
    {
        std::lock_guard lock(_handlesLock);
        for (const auto& [key, wrapper] : _handles) {
            if (wrapper->handle().is_valid()) handles.push_back(wrapper->handle());
        }
    }
    int outstanding = 0;
    for (const lt::torrent_handle& handle : handles) {
        try {
            if (!handle.need_save_resume_data()) continue;
        } catch (...) {
            continue;
        }
        requestResumeData(handle);
        ++outstanding;
    }
    if (outstanding == 0) return;

    const auto start = std::chrono::steady_clock::now();
    std::vector<lt::alert*> alerts;
    while (outstanding > 0) {
        if (std::chrono::steady_clock::now() - start >= kDrainLimit) break;
        session->wait_for_alert(kAlertWait);
        session->pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                writeResumeAlert(alert);
                --outstanding;
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                --outstanding;
            }
        }
    }
}

void RTSession::shutdown() {
    _running.exchange(false);
    // Called from the alert handler: the loop ends after this pass, but the thread cannot join
    // itself; the rest happens when the owner shuts down or destroys the session elsewhere.
    if (std::this_thread::get_id() == _alertThread.get_id()) return;
    std::lock_guard shutdownLock(_shutdownLock);
    if (_alertThread.joinable()) _alertThread.join();
    std::shared_ptr<lt::session> session;
    {
        std::lock_guard lock(_sessionLock);
        if (!_session) return;
    }
    drainResumeDataSynchronously();
    {
        std::lock_guard lock(_sessionLock);
        session = std::move(_session);
    }
    session.reset();  // stops libtorrent and waits for it (unless another thread still uses it)
    // The torrents went with the session; waits for their metadata end.
    std::vector<std::shared_ptr<RTHandle>> handles;
    {
        std::lock_guard lock(_handlesLock);
        for (const auto& [key, wrapper] : _handles) handles.push_back(wrapper);
    }
    for (const auto& wrapper : handles) wrapper->markRemoved();
}

void RTSession::registerPieceReader(const std::shared_ptr<RTPieceReader>& reader) {
    if (!reader) return;
    std::lock_guard lock(_readersLock);
    std::erase_if(_readers,
                  [](const std::weak_ptr<RTPieceReader>& entry) { return entry.expired(); });
    _readers.push_back(reader);
}

void RTSession::signalReadersForInfoHash(const std::string& infoHash, std::int64_t piece) {
    std::vector<std::shared_ptr<RTPieceReader>> live;
    {
        std::lock_guard lock(_readersLock);
        live.reserve(_readers.size());
        for (const auto& entry : _readers) {
            if (auto reader = entry.lock()) live.push_back(std::move(reader));
        }
    }
    for (const auto& reader : live) {
        if (reader->infoHash() == infoHash) reader->pieceBecameAvailable(piece);
    }
}

std::string RTSession::resumePathForHex(const std::string& infoHash) const {
    return (std::filesystem::path(_statePath) / (infoHash + ".resume")).string();
}

void RTSession::writeResumeBuffer(std::span<const char> bytes, const std::string& infoHash) const {
    if (infoHash.empty() || bytes.empty()) return;
    writeFileAtomically(QString::fromStdString(resumePathForHex(infoHash)),
                        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

int RTSession::listenPort() const {
    const auto session = nativeSession();
    return session ? session->listen_port() : 0;
}

std::string RTSession::keyForHandle(const lt::torrent_handle& handle) const {
    if (const auto wrapper = wrapperOf(handle)) return wrapper->infoHash();
    try {
        return handle.is_valid() ? infoHashKey(handle.info_hashes()) : std::string();
    } catch (...) {
        return {};
    }
}

void RTSession::noteAlert(const lt::alert* alert) {
    const auto* torrentAlert = dynamic_cast<const lt::torrent_alert*>(alert);
    if (const auto* deleted = lt::alert_cast<lt::torrent_deleted_alert>(alert)) {
        std::string folder;
        {
            std::lock_guard lock(_handlesLock);
            const auto it = _foldersToRemove.find(infoHashKey(deleted->info_hashes));
            if (it == _foldersToRemove.end()) return;
            folder = it->second;
            _foldersToRemove.erase(it);
        }
        // Only when empty: a torrent added again meanwhile may have written into it.
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
        return;
    }
    if (const auto* removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
        // No alert of that torrent comes after this one, a late add alert neither; the handle
        // kept would keep the torrent's memory too (its weak owner).
        std::lock_guard lock(_handlesLock);
        _removedNatives.erase(removed->handle);
        _unsettled.erase(removed->handle);
        return;
    }
    if (const auto* resumed = lt::alert_cast<lt::torrent_resumed_alert>(alert)) {
        bool again = false;
        {
            std::lock_guard lock(_handlesLock);
            again = _unsettled.erase(resumed->handle) > 0;
        }
        const auto wrapper = again ? wrapperOf(resumed->handle) : nullptr;
        try {
            if (const auto info = wrapper ? resumed->handle.torrent_file() : nullptr)
                settleFiles(resumed->handle, *info, *wrapper);
        } catch (...) {
        }
        return;
    }
    if (const auto* added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
        if (added->error) return;
        adopt(added->handle, [&]() -> std::shared_ptr<RTHandle> {
            std::string key;
            try {
                key = infoHashKey(added->handle.info_hashes());
            } catch (...) {
            }
            if (key.empty()) return nullptr;
            return std::make_shared<RTHandle>(added->handle, key,
                                              RTHandle::statusOfParams(added->params));
        });
        return;
    }
    if (const auto* updates = lt::alert_cast<lt::state_update_alert>(alert)) {
        for (const lt::torrent_status& status : updates->status)
            if (const auto wrapper = wrapperOf(status.handle)) wrapper->noteTransfer(status);
        return;
    }
    if (!torrentAlert) return;
    const auto wrapper = wrapperOf(torrentAlert->handle);
    if (!wrapper) return;
    try {
        switch (alert->type()) {
            case lt::metadata_received_alert::alert_type:
                if (const auto info = torrentAlert->handle.torrent_file()) {
                    // Before anyone learns of the files: a reader takes the save path once.
                    settleFiles(torrentAlert->handle, *info, *wrapper);
                    wrapper->noteMetadata(*info);
                }
                break;
            case lt::torrent_checked_alert::alert_type:
                // What is on disk is known once the files are checked (also after the metadata
                // of a magnet arrives): the only time the whole bitmap is asked for.
                if (const auto info = torrentAlert->handle.torrent_file())
                    wrapper->noteMetadata(*info);
                wrapper->notePieces(
                    torrentAlert->handle.status(lt::torrent_handle::query_pieces).pieces);
                break;
            case lt::torrent_finished_alert::alert_type: wrapper->noteFinished(); break;
            case lt::piece_finished_alert::alert_type:
                wrapper->notePieceFinished(
                    static_cast<int>(lt::alert_cast<lt::piece_finished_alert>(alert)->piece_index));
                break;
            default: break;
        }
    } catch (...) {
        // The torrent went away under the query; nothing to keep.
    }
}

void RTSession::writeResumeAlert(const lt::alert* alert) {
    const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert);
    if (!saved) return;
    const std::string key = keyForHandle(saved->handle);
    // A late answer for a torrent that was removed meanwhile must not bring its file back.
    if (key.empty() || !isRegistered(key)) return;
    const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
    writeResumeBuffer(bytes, key);
}

void RTSession::startAlertThread() {
    auto session = nativeSession();
    if (!session) {
        _running.store(false);
        return;
    }
    _alertThread = std::thread(
        [this, session = std::move(session)]() mutable { alertLoop(std::move(session)); });
}

void RTSession::alertLoop(std::shared_ptr<lt::session> session) {
    using Clock = std::chrono::steady_clock;
    std::vector<lt::alert*> alerts;
    auto lastStatusRequest = Clock::now();
    auto lastFrequentStatus = lastStatusRequest;
    Clock::duration wait = kAlertWait;
    bool frequent = false;
    while (_running.load()) {
        session->wait_for_alert(wait);
        session->pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) dispatchAlert(alert);
        const auto now = Clock::now();
        // The direct queries first: the state updates asked for after them come out newer.
        if (now - lastFrequentStatus >= kFrequentStatusInterval) {
            lastFrequentStatus = now;
            frequent = reportFrequentStatus();
        }
        if (now - lastStatusRequest >= kStatusInterval) {
            lastStatusRequest = now;
            session->post_torrent_updates();
        }
        // While a torrent wants frequent reports, woken for the next one, not a whole wait later.
        wait = frequent ? std::clamp<Clock::duration>(
                              lastFrequentStatus + kFrequentStatusInterval - Clock::now(),
                              Clock::duration::zero(), kAlertWait)
                        : Clock::duration(kAlertWait);
    }
}

bool RTSession::reportFrequentStatus() {
    std::vector<std::shared_ptr<RTHandle>> wanted;
    {
        std::lock_guard lock(_handlesLock);
        for (const auto& [key, wrapper] : _handles)
            if (wrapper->wantsFrequentStatus()) wanted.push_back(wrapper);
    }
    const AlertHandler handler = alertHandler();
    for (const auto& wrapper : wanted) {
        try {
            const lt::torrent_handle native = wrapper->handle();
            if (!native.is_valid()) continue;
            // The bytes of pieces begun count towards a held start before the pieces complete.
            wrapper->notePartialPieces(native.get_download_queue());
            // The basic fields only: the transfer figures need no flag.
            wrapper->noteTransfer(native.status(lt::status_flags_t{}));
        } catch (...) {
            continue;  // the torrent went away under the query
        }
        if (!handler) continue;
        RTAlert record(RTAlertTypeStatus);
        record.infoHash = wrapper->infoHash();
        handler(record);
    }
    return !wanted.empty();
}

void RTSession::dispatchAlert(const lt::alert* alert) {
    // The kept status first: whoever a record or a wake-up reaches finds the change in place.
    noteAlert(alert);
    // Readers next: a blocked read must not wait behind disk writes or the handler.
    if (const auto* finished = lt::alert_cast<lt::piece_finished_alert>(alert)) {
        signalReadersForInfoHash(keyForHandle(finished->handle),
                                 static_cast<int>(finished->piece_index));
    }
    if (lt::alert_cast<lt::save_resume_data_alert>(alert)) writeResumeAlert(alert);

    const AlertHandler handler = alertHandler();
    if (!handler) return;

    auto recordFor = [&](RTAlertType type, const lt::torrent_handle& handle,
                         std::optional<std::string> message = std::nullopt) {
        RTAlert record(type);
        record.infoHash = keyForHandle(handle);
        record.errorMessage = std::move(message);
        return record;
    };

    switch (alert->type()) {
        case lt::add_torrent_alert::alert_type: {
            const auto* a = lt::alert_cast<lt::add_torrent_alert>(alert);
            if (a->error) return;  // a failed add has no torrent to report
            handler(recordFor(RTAlertTypeTorrentAdded, a->handle));
            break;
        }
        case lt::metadata_received_alert::alert_type:
            handler(recordFor(RTAlertTypeMetadataReceived,
                              lt::alert_cast<lt::metadata_received_alert>(alert)->handle));
            break;
        case lt::metadata_failed_alert::alert_type: {
            const auto* a = lt::alert_cast<lt::metadata_failed_alert>(alert);
            handler(recordFor(RTAlertTypeMetadataFailed, a->handle, errorText(a->error)));
            break;
        }
        case lt::piece_finished_alert::alert_type: {
            const auto* a = lt::alert_cast<lt::piece_finished_alert>(alert);
            RTAlert record = recordFor(RTAlertTypePieceFinished, a->handle);
            record.pieceIndex = static_cast<int>(a->piece_index);
            handler(record);
            break;
        }
        case lt::state_update_alert::alert_type: {
            for (const lt::torrent_status& status :
                 lt::alert_cast<lt::state_update_alert>(alert)->status) {
                RTAlert record(RTAlertTypeStatus);
                record.infoHash = keyForHandle(status.handle);
                handler(record);
            }
            break;
        }
        case lt::torrent_finished_alert::alert_type:
            handler(recordFor(RTAlertTypeTorrentFinished,
                              lt::alert_cast<lt::torrent_finished_alert>(alert)->handle));
            break;
        case lt::torrent_error_alert::alert_type: {
            const auto* a = lt::alert_cast<lt::torrent_error_alert>(alert);
            handler(recordFor(RTAlertTypeTorrentError, a->handle, errorText(a->error)));
            break;
        }
        case lt::file_error_alert::alert_type: {
            const auto* a = lt::alert_cast<lt::file_error_alert>(alert);
            handler(recordFor(RTAlertTypeFileError, a->handle, errorText(a->error)));
            break;
        }
        default: break;
    }
}

std::string RTEngineInfo::libtorrentVersion() {
    return lt::version();
}

bool RTEngineInfo::canCreateSession() {
    try {
        lt::settings_pack pack;
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_str(lt::settings_pack::listen_interfaces, "");
        lt::session session{lt::session_params(std::move(pack))};
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace rillow
