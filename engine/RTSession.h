#pragma once
// The one libtorrent session of the process, its registry of torrents, its resume files and its
// alert thread. Any thread may call any public operation unless noted.
//
// Threads: the alert thread (started by the constructor) waits for libtorrent alerts up to
// 200 ms at a time; for each alert it first updates the torrent's kept status in its RTHandle
// (metadata, checked pieces, finished pieces, statistics: see RTTorrentStatus.h), wakes piece
// readers, writes resume files, and then hands mapped `RTAlert` records to the alert handler,
// synchronously, on the alert thread. The handler must only queue work: piece wake-ups for
// readers travel on the same thread. A record's torrent already shows its change in
// `RTHandle::status()` when the handler gets it.
//
// Status updates: the alert thread asks libtorrent for torrent status updates once a second
// (kStatusInterval), so `RTAlertTypeStatus` records arrive about once a second for every torrent
// whose status changed; `postTorrentUpdates()` asks at once (after an add, for example). A
// torrent whose handle wants frequent status (RTHandle::setFrequentStatus) is also asked for
// directly every kFrequentStatusInterval, together with its download queue (the partial pieces
// of the kept status), and each answer is a `RTAlertTypeStatus` record too.
//
// Ownership: held through std::shared_ptr (the torrent engine, stream protocols). Torrent
// handles are shared with their users; piece readers are held weakly and drop out when they are
// destroyed. Destruction runs `shutdown()`, which joins the alert thread: never destroy the
// session from inside the alert handler.
//
// Locks: the registry (`_handlesLock`) and the reader set (`_readersLock`) each have their own
// lock; they are never held together, and no lock is held while calling into a reader, a handle
// wrapper's user or the alert handler.
//
// Network: in loopback mode (isLoopbackMode()) the session listens on 127.0.0.1 only, on a port
// the system picks, with DHT, LSD, UPnP and NAT-PMP off; nothing else differs.

#include "engine/RTAlert.h"
#include "engine/RTHandle.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace rillow {

class RTPieceReader;

class RTSession {
public:
    using AlertHandler = std::function<void(const RTAlert&)>;

    static constexpr std::chrono::milliseconds kAlertWait{200};
    static constexpr std::chrono::milliseconds kStatusInterval{1000};
    static constexpr std::chrono::milliseconds kFrequentStatusInterval{250};
    static constexpr std::chrono::seconds kDrainLimit{10};

    // Copies both paths, creates the libtorrent session with the fixed settings and starts the
    // alert thread. Does not create the folders (the engine does).
    RTSession(std::string downloadPath, std::string statePath);
    // The same with libtorrent's disk subsystem made by `diskIo` (a test holds disk completions
    // with it).
    RTSession(std::string downloadPath, std::string statePath, lt::disk_io_constructor_type diskIo);
    virtual ~RTSession();
    RTSession(const RTSession&) = delete;
    RTSession& operator=(const RTSession&) = delete;

    AlertHandler alertHandler() const;
    // Copied; invoked on the alert thread once per record. An empty function removes it.
    void setAlertHandler(AlertHandler handler);

    // Each add returns the registered handle, or nullptr for malformed input, a failing add or a
    // shut-down session. A magnet already in the registry returns its handle unchanged.
    // A new torrent goes into the downloads folder, unless another registered torrent there has
    // its name (or a magnet names none): then into a folder of its own, "<downloads>/<key>", so
    // that two torrents never share a file. A magnet's resume file keeps its saved path. A
    // magnet whose metadata brings a name that is taken moves into its own folder then, before
    // it writes anything.
    std::shared_ptr<RTHandle> addMagnet(const std::string& text);
    std::shared_ptr<RTHandle> addTorrentData(std::span<const char> bytes);
    // Resume data of another torrent than `expectedKey` (when given) is refused; a save path
    // outside the downloads folder becomes the downloads folder, and priorities beyond the
    // torrent's files and pieces are dropped.
    std::shared_ptr<RTHandle> addResumeData(std::span<const char> bytes,
                                            const std::string& expectedKey = {});
    // Adds every "*.resume" file of the state folder (blocks on disk reads); unreadable or
    // malformed files are skipped. Directory-listing order.
    std::vector<std::shared_ptr<RTHandle>> restoreSavedTorrents();

    // `infoHash` must be lower case.
    std::shared_ptr<RTHandle> handleForInfoHash(const std::string& infoHash) const;
    // The registered RTHandle of a valid handle; a torrent not registered yet is wrapped (asking
    // libtorrent for its status: blocks briefly) and registered, replacing an earlier wrapper of
    // the same key. One torrent has one RTHandle, and so one piece scheduler.
    std::shared_ptr<RTHandle> registerHandle(const lt::torrent_handle& handle);
    // Removes the torrent and deletes its downloaded data (asynchronously, by libtorrent) and
    // its resume file. Nothing for nullptr.
    void removeTorrent(const std::shared_ptr<RTHandle>& handle);

    std::string downloadPath() const;
    // For torrents added afterwards; empty text is ignored.
    void setDownloadPath(const std::string& path);
    const std::string& statePath() const { return _statePath; }

    // Upload on: rate-based choker with 8 slots; off: fixed slots, none unchoked.
    void applySeedingEnabled(bool enabled);
    // Asks every torrent with unsaved changes for resume data; results are written by the alert
    // thread. The engine calls this every 30 s.
    void requestResumeDataForAllTorrents();
    // Asks libtorrent for status updates now (they also come once a second by themselves).
    void postTorrentUpdates();
    void pause();
    void resume();
    // Whether the whole session is paused (false once shut down).
    bool isPaused() const;

    // Saves the resume data of every torrent with unsaved changes and waits for it, at most
    // kDrainLimit. Only for `shutdown`: it must be the only consumer of alerts.
    void drainResumeDataSynchronously();
    // Stops the alert thread, drains resume data and destroys the libtorrent session. Blocks up
    // to about 10 s. Idempotent; also run by the destructor.
    void shutdown();

    void registerPieceReader(const std::shared_ptr<RTPieceReader>& reader);
    // Wakes every live reader of that torrent, whatever piece it waits for.
    void signalReadersForInfoHash(const std::string& infoHash, std::int64_t piece);

    // The state folder joined with "<infoHash>.resume".
    std::string resumePathForHex(const std::string& infoHash) const;
    // Atomic write; nothing for an empty key or empty bytes; errors are ignored.
    void writeResumeBuffer(std::span<const char> bytes, const std::string& infoHash) const;

    // The port the session listens on (0 when unknown or shut down). Tests connect to it.
    int listenPort() const;

    // The settings a session is created with; `loopback` adds the loopback-mode changes.
    static lt::settings_pack settingsPack(bool loopback);
    // The running session's settings, read back from libtorrent (blocks briefly on its network
    // thread); a default pack once shut down.
    lt::settings_pack currentSettings() const;
    // Applies changed settings to the running session (benchmarks try libtorrent's settings).
    void applySettings(const lt::settings_pack& pack);

protected:
    // Asks one torrent for its resume data (with its info dictionary). Virtual so that a test can
    // stand in for a libtorrent that never answers.
    virtual void requestResumeData(const lt::torrent_handle& handle);

private:
    std::shared_ptr<lt::session> nativeSession() const;
    std::shared_ptr<RTHandle> addParams(lt::add_torrent_params& params);
    // The save path for a new torrent: see the adds. `name` is empty when not known yet.
    std::string savePathForNewTorrent(const std::string& key, const std::string& name) const;
    // Whether a registered torrent other than `key` has `name` in `folder`.
    bool nameTakenIn(const std::string& folder, const std::string& name,
                     const std::string& key) const;
    // When a torrent's metadata arrives (alert thread): into a folder of its own if its real
    // name is another torrent's in its folder, then out of upload mode. When its files cannot be
    // made there, the torrent stays in upload mode, a file error is reported, and the next
    // resume tries again.
    void settleFiles(const lt::torrent_handle& native, const lt::torrent_info& info,
                     RTHandle& wrapper);
    // The registered wrapper of `handle`, else a new one made by `make` and registered (unless
    // the torrent was removed meanwhile: nullptr).
    std::shared_ptr<RTHandle> adopt(const lt::torrent_handle& handle,
                                    const std::function<std::shared_ptr<RTHandle>()>& make);
    std::shared_ptr<RTHandle> wrapperOf(const lt::torrent_handle& handle) const;
    std::string keyForHandle(const lt::torrent_handle& handle) const;
    bool isRegistered(const std::string& infoHash) const;
    void noteAlert(const lt::alert* alert);
    void dispatchAlert(const lt::alert* alert);
    void writeResumeAlert(const lt::alert* alert);
    void startAlertThread();
    // Notes the status of every torrent that wants it frequently and reports it (alert thread;
    // blocks on libtorrent's network thread). Whether any wanted it.
    bool reportFrequentStatus();
    void alertLoop(std::shared_ptr<lt::session> session);

    // guarded by _sessionLock (the pointer; the session itself is thread-safe)
    mutable std::mutex _sessionLock;
    std::shared_ptr<lt::session> _session;

    std::thread _alertThread;
    std::atomic<bool> _running{false};

    // guarded by _pathLock
    mutable std::mutex _pathLock;
    std::string _downloadPath;

    const std::string _statePath;

    // guarded by _handlesLock
    mutable std::mutex _handlesLock;
    std::map<std::string, std::shared_ptr<RTHandle>> _handles;
    // The same wrappers by libtorrent handle, for the alerts; and the handles removed, so that a
    // late add alert does not bring a torrent back (ordered by owner: valid once expired too),
    // until libtorrent says the torrent is gone.
    std::map<lt::torrent_handle, std::shared_ptr<RTHandle>> _byNative;
    std::set<lt::torrent_handle> _removedNatives;
    // Torrents whose files could not be made in a folder of their own: settled again on resume.
    std::set<lt::torrent_handle> _unsettled;
    // Folders of their own of removed torrents, by key: removed once libtorrent deleted the data.
    std::map<std::string, std::string> _foldersToRemove;

    // guarded by _readersLock
    mutable std::mutex _readersLock;
    std::vector<std::weak_ptr<RTPieceReader>> _readers;

    // guarded by _handlerLock
    mutable std::mutex _handlerLock;
    AlertHandler _alertHandler;

    // guarded by _shutdownLock (serialises concurrent shutdown calls)
    std::mutex _shutdownLock;
};

// Library facts. Any thread.
class RTEngineInfo {
public:
    RTEngineInfo() = delete;
    // The linked libtorrent's version text, e.g. "2.0.8.0".
    static std::string libtorrentVersion();
    // Whether a session (no networking, no listening) can be constructed at all. Blocks briefly.
    static bool canCreateSession();
};

}  // namespace rillow
