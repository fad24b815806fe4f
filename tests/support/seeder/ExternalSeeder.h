#pragma once
// Seeders that are not libtorrent, for the streaming benchmark and the tests: Debian's
// transmission-daemon and aria2c, and opentracker as a tracker, each a child process in its own
// temporary folder.
//
// Network: every one of them listens on 127.0.0.1 only (peer port, RPC port, tracker port), with
// DHT, local peer discovery, peer exchange, UPnP and NAT-PMP off, and talks to nothing but
// 127.0.0.1 (its peers and the loopback tracker of its torrent).
//
// Threads: construct, use and destroy each on one thread; the calls block (start-up waits until
// the program seeds or gives up, a rate change waits for the program's answer). A child ends
// with its owner, and also when the owning process dies (it is asked to on the parent's death).
// Ownership: the owner owns the object, which owns its child process and folder.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rillow::test {

enum class SeederProgram { transmission, aria2 };

const char* programName(SeederProgram program);
// Whether the program's executable is installed (scripts/debian-packages.txt lists it).
bool programInstalled(SeederProgram program);

// A version-1 torrent of one file (`path`), announcing to `trackers` when any are given.
// Empty on failure (no such file, or libtorrent refused it).
std::vector<char> makeTorrentOfFile(const std::string& path, int pieceSize,
                                    const std::vector<std::string>& trackers = {});
// The info-hash key (40 lower-case hex digits) of torrent bytes; empty when they do not parse.
std::string infoHashOfTorrent(const std::vector<char>& torrent);
// A magnet link for the torrent with its name, naming `peers` ("127.0.0.1:PORT") as x.pe and
// `trackers` as tr.
std::string magnetOfTorrent(const std::vector<char>& torrent, const std::vector<std::string>& peers,
                            const std::vector<std::string>& trackers);

// A TCP port on 127.0.0.1 that nothing listens on right now (the system picks it).
int freeLoopbackPort();

struct ExternalSeederOptions {
    SeederProgram program = SeederProgram::transmission;
    // The torrent (single file) and the complete file it describes; the file is hard-linked (or
    // copied) into the seeder's folder under the torrent's name.
    std::vector<char> torrent;
    std::string contentPath;
    std::int64_t uploadRateLimit = 0;  // bytes per second; 0 is unlimited
    int readyTimeoutMs = 60'000;       // start-up, including the program's hash check
};

class ExternalSeeder {
public:
    explicit ExternalSeeder(ExternalSeederOptions options);
    ~ExternalSeeder();
    ExternalSeeder(const ExternalSeeder&) = delete;
    ExternalSeeder& operator=(const ExternalSeeder&) = delete;

    // Seeding, and listening for peers on 127.0.0.1:port(). Otherwise `error()` says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int port() const { return peerPort_; }
    SeederProgram program() const { return options_.program; }
    // The magnet link naming this seeder as its peer (and `trackers`, if any).
    std::string magnet(const std::vector<std::string>& trackers = {}) const;

    // Changes the upload limit while running; false when the program did not take it.
    bool setUploadRateLimit(std::int64_t bytesPerSecond);

private:
    bool startTransmission();
    bool startAria2();
    bool waitUntilSeeding();
    // One JSON-RPC call to the program; nothing when it failed or answered with an error.
    std::optional<QJsonValue> transmissionCall(const QString& method, const QJsonObject& arguments);
    std::optional<QJsonValue> aria2Call(const QString& method, const QJsonArray& params);
    bool fail(std::string why);

    ExternalSeederOptions options_;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> process_;
    int peerPort_ = 0;
    int rpcPort_ = 0;
    QString rpcSession_;  // transmission's X-Transmission-Session-Id
    int rpcId_ = 0;
    bool ok_ = false;
    std::string error_;
};

// opentracker on 127.0.0.1 (TCP and UDP on one free port), tracking only the listed torrents
// (Debian builds it with a whitelist).
class LoopbackTracker {
public:
    explicit LoopbackTracker(const std::vector<std::string>& infoHashes);
    ~LoopbackTracker();
    LoopbackTracker(const LoopbackTracker&) = delete;
    LoopbackTracker& operator=(const LoopbackTracker&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // "http://127.0.0.1:PORT/announce"
    std::string announceUrl() const;
    // Seeders the tracker knows of for that torrent (a scrape); -1 when it did not answer.
    int seeders(const std::string& infoHash) const;
    // Announces a seeder of the torrent listening on 127.0.0.1:`port`, as that seeder would; true
    // once the tracker accepted it. A seeder's own first announce is libtorrent's to time, and
    // after a failed one libtorrent backs off.
    bool announceSeeder(const std::string& infoHash, int port) const;
    // Waits until the tracker knows at least one seeder of the torrent.
    bool waitForSeeder(const std::string& infoHash, int timeoutMs) const;

private:
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    bool ok_ = false;
    std::string error_;
};

}  // namespace rillow::test
