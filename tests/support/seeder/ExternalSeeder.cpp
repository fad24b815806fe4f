/*
 * Runs third-party BitTorrent programs as local test peers: transmission-daemon or aria2c seeding
 * a single-file torrent, and opentracker as a whitelisting tracker, all bound to 127.0.0.1. Free
 * helpers build a v1 torrent from a file and derive its info hash and a magnet that names a direct
 * peer. The `ExternalSeeder` constructor places the content in a temporary folder, writes the
 * torrent and picks ports. It then starts the program and polls the program's JSON RPC over HTTP
 * until it reports seeding, and only then sets `ok_`. `LoopbackTracker` writes its whitelist and
 * config, waits for its port, and then answers scrape and announce queries through plain HTTP
 * GETs.
 */
#include "ExternalSeeder.h"

#include "engine/InfoHashKey.h"

#include <httplib.h>
#include <sys/prctl.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <filesystem>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>
#include <thread>

namespace rillow::test {

namespace {

// The pause between readiness checks in every polling loop below.
constexpr auto kPoll = std::chrono::milliseconds(50);

const char* executableOf(SeederProgram program) {
    return program == SeederProgram::transmission ? "transmission-daemon" : "aria2c";
}

// The child gets SIGTERM when the thread that started it ends (the benchmark or test exits, or
// is killed), so no seeder outlives its run.
void startChild(QProcess& process, const QString& program, const QStringList& arguments,
                const QString& workingDirectory) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    // The child's standard error goes to this process's standard error so that its failures show
    // up, while its standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start();
}

// A null or already stopped process is left alone. Otherwise it gets SIGTERM, then SIGKILL if it
// has not ended after 10 seconds.
void endChild(QProcess* process) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(10'000)) {
        process->kill();
        process->waitForFinished(5'000);
    }
}

// Checks only whether a TCP connection to the loopback port succeeds within one second, and then
// drops it at once.
bool acceptsConnections(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const bool connected = socket.waitForConnected(1'000);
    socket.abort();
    return connected;
}

// Returns the reply body, or nullopt when no HTTP reply arrived at all. Non-2xx statuses still
// return a body, so callers must check `status`.
std::optional<std::string> post(int port, const std::string& path, const std::string& body,
                                const httplib::Headers& headers, int* status,
                                httplib::Headers* replyHeaders) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(10, 0);
    const auto reply = client.Post(path, headers, body, "application/json");
    if (!reply) return std::nullopt;
    if (status) *status = reply->status;
    if (replyHeaders) *replyHeaders = reply->headers;
    return reply->body;
}

// Returns null for an empty buffer without parsing it, and for any parse error.
std::shared_ptr<lt::torrent_info> parseTorrent(const std::vector<char>& torrent) {
    if (torrent.empty()) return nullptr;
    lt::error_code error;
    auto info = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())), error,
        lt::from_span);
    return error ? nullptr : info;
}

}  // namespace

const char* programName(SeederProgram program) {
    return program == SeederProgram::transmission ? "transmission" : "aria2";
}

bool programInstalled(SeederProgram program) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(executableOf(program))).isEmpty();
}

// A missing or empty file gives an empty result. Each tracker gets its own tier, numbered by its
// position in `trackers`.
std::vector<char> makeTorrentOfFile(const std::string& path, int pieceSize,
                                    const std::vector<std::string>& trackers) {
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    if (sizeError || size == 0) return {};
    const std::filesystem::path file(path);
    lt::file_storage storage;
    storage.add_file(file.filename().string(), static_cast<std::int64_t>(size));
    try {
        lt::create_torrent creator(storage, pieceSize, lt::create_torrent::v1_only);
        for (std::size_t i = 0; i < trackers.size(); ++i)
            creator.add_tracker(trackers[i], static_cast<int>(i));
        lt::error_code error;
        // The storage holds only the file name, so the hashes are read relative to the file's
        // parent directory.
        lt::set_piece_hashes(creator, file.parent_path().string(), error);
        if (error) return {};
        return creator.generate_buf();
    } catch (...) {
        return {};
    }
}

std::string infoHashOfTorrent(const std::vector<char>& torrent) {
    const auto info = parseTorrent(torrent);
    return info ? infoHashKey(info->info_hashes()) : std::string();
}

std::string magnetOfTorrent(const std::vector<char>& torrent, const std::vector<std::string>& peers,
                            const std::vector<std::string>& trackers) {
    const auto info = parseTorrent(torrent);
    if (!info) return {};
    lt::add_torrent_params params;
    params.info_hashes = info->info_hashes();
    params.name = info->name();
    params.trackers = trackers;
    std::string magnet = lt::make_magnet_uri(params);
    for (const std::string& peer : peers) magnet += "&x.pe=" + peer;
    return magnet;
}

// Binds port 0 so that the system picks a port. The listener closes when the function returns,
// which releases the port for the caller; 0 means the bind failed.
int freeLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

// Each early return leaves `ok_` unset and `error_` describing the first failure; `ok_` is
// assigned only after the program has started.
ExternalSeeder::ExternalSeeder(ExternalSeederOptions options) : options_(std::move(options)) {
    if (!folder_.isValid()) {
        fail("no temporary folder");
        return;
    }
    if (!programInstalled(options_.program)) {
        fail(std::string(executableOf(options_.program)) + " is not installed");
        return;
    }
    const auto info = parseTorrent(options_.torrent);
    if (!info || info->num_files() != 1) {
        fail("the torrent does not parse or has more than one file");
        return;
    }
    const std::filesystem::path data = folder_.path().toStdString() + "/data";
    std::error_code error;
    std::filesystem::create_directories(data, error);
    // The single file keeps its path from inside the torrent, under "data", which is where both
    // programs look for it.
    const std::filesystem::path target = data / info->files().file_path(lt::file_index_t(0));
    // A hard link is tried first. If it fails, for example across file systems, the content is
    // copied instead.
    std::filesystem::create_hard_link(options_.contentPath, target, error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(options_.contentPath, target, error);
    }
    if (error) {
        fail("cannot place the content: " + error.message());
        return;
    }
    QFile torrentFile(folder_.filePath(QStringLiteral("content.torrent")));
    if (!torrentFile.open(QIODevice::WriteOnly) ||
        torrentFile.write(options_.torrent.data(), static_cast<qint64>(options_.torrent.size())) !=
            static_cast<qint64>(options_.torrent.size())) {
        fail("cannot write the torrent file");
        return;
    }
    torrentFile.close();
    peerPort_ = freeLoopbackPort();
    rpcPort_ = freeLoopbackPort();
    // The first listener is already closed when the second opens, so both calls can return the
    // same number; that case is rejected here.
    if (peerPort_ == 0 || rpcPort_ == 0 || peerPort_ == rpcPort_) {
        fail("no free loopback port");
        return;
    }
    process_ = std::make_unique<QProcess>();
    const bool started =
        options_.program == SeederProgram::transmission ? startTransmission() : startAria2();
    if (!started) return;
    ok_ = waitUntilSeeding();
}

ExternalSeeder::~ExternalSeeder() {
    endChild(process_.get());
}

// Prefixes the program's short name, giving for example "aria2: did not start". It always returns
// false so that callers can write `return fail(...)`.
bool ExternalSeeder::fail(std::string why) {
    error_ = std::string(programName(options_.program)) + ": " + std::move(why);
    return false;
}

// The magnet names the seeder's loopback peer port directly, so a client can connect without DHT
// or a tracker.
std::string ExternalSeeder::magnet(const std::vector<std::string>& trackers) const {
    return magnetOfTorrent(options_.torrent, {"127.0.0.1:" + std::to_string(peerPort_)}, trackers);
}

bool ExternalSeeder::startTransmission() {
    // transmission counts its speed limits in kB/s of 1000 bytes.
    const qint64 kB = (options_.uploadRateLimit + 500) / 1000;
    const QJsonObject settings{
        {QStringLiteral("bind-address-ipv4"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("bind-address-ipv6"), QStringLiteral("::1")},
        {QStringLiteral("rpc-bind-address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("rpc-port"), rpcPort_},
        {QStringLiteral("rpc-authentication-required"), false},
        {QStringLiteral("rpc-whitelist-enabled"), true},
        {QStringLiteral("rpc-whitelist"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("rpc-host-whitelist-enabled"), false},
        {QStringLiteral("peer-port"), peerPort_},
        {QStringLiteral("peer-port-random-on-start"), false},
        {QStringLiteral("dht-enabled"), false},
        {QStringLiteral("lpd-enabled"), false},
        {QStringLiteral("pex-enabled"), false},
        {QStringLiteral("port-forwarding-enabled"), false},
        {QStringLiteral("blocklist-enabled"), false},
        {QStringLiteral("download-dir"), folder_.filePath(QStringLiteral("data"))},
        {QStringLiteral("incomplete-dir-enabled"), false},
        {QStringLiteral("watch-dir-enabled"), false},
        {QStringLiteral("ratio-limit-enabled"), false},
        {QStringLiteral("idle-seeding-limit-enabled"), false},
        {QStringLiteral("speed-limit-up"), kB},
        {QStringLiteral("speed-limit-up-enabled"), options_.uploadRateLimit > 0},
        {QStringLiteral("message-level"), 1},
    };
    const QString config = folder_.filePath(QStringLiteral("config"));
    QDir().mkpath(config);
    QFile file(config + QStringLiteral("/settings.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(settings).toJson()) < 0)
        return fail("cannot write settings.json");
    file.close();
    startChild(*process_, QStringLiteral("transmission-daemon"),
               {QStringLiteral("--foreground"), QStringLiteral("--config-dir"), config,
                QStringLiteral("--no-dht"), QStringLiteral("--no-lpd"),
                QStringLiteral("--no-portmap"), QStringLiteral("--log-error")},
               folder_.path());
    // Only the start is awaited here; the RPC port is probed below, until `readyTimeoutMs` passes
    // or the daemon exits.
    if (!process_->waitForStarted(10'000)) return fail("did not start");
    // Its RPC port opens a moment after the start.
    QDeadlineTimer deadline(options_.readyTimeoutMs);
    while (!acceptsConnections(rpcPort_)) {
        if (deadline.hasExpired() || process_->state() != QProcess::Running)
            return fail("its RPC port did not open");
        std::this_thread::sleep_for(kPoll);
    }
    // The torrent is sent inline as base64 metainfo and unpaused. Its data already sits in the
    // download directory, so transmission can check it and begin seeding.
    const QJsonObject add{
        {QStringLiteral("metainfo"),
         QString::fromLatin1(
             QByteArray(options_.torrent.data(), static_cast<qsizetype>(options_.torrent.size()))
                 .toBase64())},
        {QStringLiteral("download-dir"), folder_.filePath(QStringLiteral("data"))},
        {QStringLiteral("paused"), false},
    };
    if (!transmissionCall(QStringLiteral("torrent-add"), add))
        return fail("did not take the torrent");
    return true;
}

bool ExternalSeeder::startAria2() {
    const QString data = folder_.filePath(QStringLiteral("data"));
    // aria2 takes the torrent file directly on its command line. `--bt-seed-unverified` seeds the
    // placed data without hashing it first, and `--stop-with-process` makes aria2 exit together
    // with this process.
    QStringList arguments = {
        QStringLiteral("--no-conf"),
        QStringLiteral("--dir=") + data,
        QStringLiteral("--seed-ratio=0.0"),
        QStringLiteral("--bt-seed-unverified=true"),
        QStringLiteral("--check-integrity=false"),
        QStringLiteral("--listen-port=%1").arg(peerPort_),
        QStringLiteral("--interface=127.0.0.1"),
        QStringLiteral("--disable-ipv6=true"),
        QStringLiteral("--enable-dht=false"),
        QStringLiteral("--enable-dht6=false"),
        QStringLiteral("--bt-enable-lpd=false"),
        QStringLiteral("--enable-peer-exchange=false"),
        QStringLiteral("--max-overall-upload-limit=%1").arg(options_.uploadRateLimit),
        QStringLiteral("--enable-rpc=true"),
        QStringLiteral("--rpc-listen-all=false"),
        QStringLiteral("--rpc-listen-port=%1").arg(rpcPort_),
        QStringLiteral("--stop-with-process=%1").arg(QCoreApplication::applicationPid()),
        QStringLiteral("--file-allocation=none"),
        QStringLiteral("--auto-file-renaming=false"),
        QStringLiteral("--allow-overwrite=false"),
        QStringLiteral("--summary-interval=0"),
        QStringLiteral("--console-log-level=error"),
        QStringLiteral("--log-level=error"),
        folder_.filePath(QStringLiteral("content.torrent")),
    };
    startChild(*process_, QStringLiteral("aria2c"), arguments, folder_.path());
    if (!process_->waitForStarted(10'000)) return fail("did not start");
    // Unlike transmission, no RPC handshake happens here; `waitUntilSeeding` waits for aria2's RPC
    // port itself.
    return true;
}

// Checks at least once before the deadline is looked at. Either program exiting, or transmission
// reporting an error string, ends the wait at once with a failure.
bool ExternalSeeder::waitUntilSeeding() {
    QDeadlineTimer deadline(options_.readyTimeoutMs);
    for (;;) {
        if (process_->state() != QProcess::Running)
            return fail("exited with code " + std::to_string(process_->exitCode()));
        bool seeding = false;
        if (options_.program == SeederProgram::transmission) {
            const auto reply = transmissionCall(
                QStringLiteral("torrent-get"),
                {{QStringLiteral("fields"),
                  QJsonArray{QStringLiteral("status"), QStringLiteral("percentDone"),
                             QStringLiteral("errorString")}}});
            const QJsonArray torrents =
                reply ? reply->toObject().value(QStringLiteral("torrents")).toArray()
                      : QJsonArray();
            if (!torrents.isEmpty()) {
                const QJsonObject torrent = torrents.first().toObject();
                const QString problem = torrent.value(QStringLiteral("errorString")).toString();
                if (!problem.isEmpty()) return fail(problem.toStdString());
                // 6: seeding
                seeding = torrent.value(QStringLiteral("status")).toInt() == 6 &&
                          torrent.value(QStringLiteral("percentDone")).toDouble() >= 1.0;
            }
        } else if (acceptsConnections(rpcPort_)) {
            // Only the first active download is read, which is the one torrent given on the
            // command line. aria2 reports "seeder" as the string "true", not as a boolean.
            const auto reply = aria2Call(QStringLiteral("aria2.tellActive"), {});
            const QJsonArray active = reply ? reply->toArray() : QJsonArray();
            seeding = !active.isEmpty() &&
                      active.first().toObject().value(QStringLiteral("seeder")).toString() ==
                          QLatin1String("true");
        }
        // Both open their peer port before they report seeding. It is not probed: transmission
        // refuses a peer's connection while an earlier one from the same address is still in
        // its handshake, and a probe would be that earlier one.
        if (seeding) return true;
        if (deadline.hasExpired()) return fail("not seeding in time");
        std::this_thread::sleep_for(kPoll);
    }
}

std::optional<QJsonValue> ExternalSeeder::transmissionCall(const QString& method,
                                                           const QJsonObject& arguments) {
    const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("method"), method},
                                                       {QStringLiteral("arguments"), arguments}})
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString();
    // The first call of a session is refused (409) with the session id to send from then on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int status = 0;
        httplib::Headers replyHeaders;
        const auto reply = post(rpcPort_, "/transmission/rpc", body,
                                {{"X-Transmission-Session-Id", rpcSession_.toStdString()}}, &status,
                                &replyHeaders);
        if (!reply) return std::nullopt;
        if (status == 409) {
            const auto it = replyHeaders.find("X-Transmission-Session-Id");
            if (it == replyHeaders.end()) return std::nullopt;
            // The new id is kept in `rpcSession_`, so later calls send it on their first attempt.
            rpcSession_ = QString::fromStdString(it->second);
            continue;
        }
        const QJsonObject answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(*reply)).object();
        if (status != 200 ||
            answer.value(QStringLiteral("result")).toString() != QLatin1String("success"))
            return std::nullopt;
        // Only a 200 reply whose "result" is "success" counts; its "arguments" object is what
        // callers read.
        return answer.value(QStringLiteral("arguments"));
    }
    return std::nullopt;
}

std::optional<QJsonValue> ExternalSeeder::aria2Call(const QString& method,
                                                    const QJsonArray& params) {
    const std::string body =
        QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("id"), QString::number(++rpcId_)},
                                  {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    int status = 0;
    const auto reply = post(rpcPort_, "/jsonrpc", body, {}, &status, nullptr);
    if (!reply || status != 200) return std::nullopt;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(*reply)).object();
    // A JSON-RPC error reply has no "result" member, so it gives nullopt just like a transport
    // failure.
    if (!answer.contains(QStringLiteral("result"))) return std::nullopt;
    return answer.value(QStringLiteral("result"));
}

// Refused until the seeder is ready. The new limit is stored even when the RPC call fails; 0 turns
// transmission's limit off.
bool ExternalSeeder::setUploadRateLimit(std::int64_t bytesPerSecond) {
    if (!ok_) return false;
    options_.uploadRateLimit = bytesPerSecond;
    if (options_.program == SeederProgram::transmission) {
        return transmissionCall(QStringLiteral("session-set"),
                                {{QStringLiteral("speed-limit-up"),
                                  static_cast<qint64>((bytesPerSecond + 500) / 1000)},
                                 {QStringLiteral("speed-limit-up-enabled"), bytesPerSecond > 0}})
            .has_value();
    }
    // aria2 takes its options as one object inside the params array, with the byte rate given as a
    // string.
    return aria2Call(QStringLiteral("aria2.changeGlobalOption"),
                     {QJsonObject{{QStringLiteral("max-overall-upload-limit"),
                                   QString::number(bytesPerSecond)}}})
        .has_value();
}

LoopbackTracker::LoopbackTracker(const std::vector<std::string>& infoHashes) {
    if (!folder_.isValid()) {
        error_ = "opentracker: no temporary folder";
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("opentracker")).isEmpty()) {
        error_ = "opentracker is not installed";
        return;
    }
    // Started as root it changes into this folder and drops to "nobody", who must read it.
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
    QFile whitelist(folder_.filePath(QStringLiteral("whitelist.txt")));
    QFile config(folder_.filePath(QStringLiteral("opentracker.conf")));
    if (!whitelist.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly)) {
        error_ = "opentracker: cannot write its files";
        return;
    }
    // One info hash per line; with the `access.whitelist` setting, the tracker then serves only
    // these torrents.
    for (const std::string& hash : infoHashes) whitelist.write((hash + "\n").c_str());
    config.write("access.whitelist whitelist.txt\n");
    whitelist.close();
    config.close();
    port_ = freeLoopbackPort();
    process_ = std::make_unique<QProcess>();
    const QString port = QString::number(port_);
    // The same port number serves both TCP (-p) and UDP (-P), and the relative whitelist path is
    // resolved inside the folder given by -d.
    startChild(*process_, QStringLiteral("opentracker"),
               {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port,
                QStringLiteral("-P"), port, QStringLiteral("-d"), folder_.path(),
                QStringLiteral("-f"), folder_.filePath(QStringLiteral("opentracker.conf"))},
               folder_.path());
    if (!process_->waitForStarted(10'000)) {
        error_ = "opentracker did not start";
        return;
    }
    // Waits up to 10 seconds for the TCP port to accept connections, and stops early when the
    // tracker exits.
    QDeadlineTimer deadline(10'000);
    while (!acceptsConnections(port_)) {
        if (deadline.hasExpired() || process_->state() != QProcess::Running) {
            error_ = "opentracker did not start (" +
                     (process_->state() == QProcess::Running
                          ? std::string("no answer on its port")
                          : "exit code " + std::to_string(process_->exitCode())) +
                     ")";
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
    ok_ = true;
}

LoopbackTracker::~LoopbackTracker() {
    endChild(process_.get());
}

std::string LoopbackTracker::announceUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

// Needs a 40-character hex hash, which becomes twenty percent-encoded bytes, for example "ab12…"
// becomes "%ab%12…". Returns -1 when the tracker is not running or on any request or decode error,
// and 0 when the scrape lists no torrent.
int LoopbackTracker::seeders(const std::string& infoHash) const {
    if (!ok_ || infoHash.size() != 40) return -1;
    std::string escaped;
    for (std::size_t i = 0; i < infoHash.size(); i += 2) escaped += "%" + infoHash.substr(i, 2);
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2, 0);
    const auto reply = client.Get("/scrape?info_hash=" + escaped);
    if (!reply || reply->status != 200) return -1;
    lt::error_code error;
    const lt::bdecode_node root = lt::bdecode(reply->body, error);
    if (error || root.type() != lt::bdecode_node::dict_t) return -1;
    const lt::bdecode_node files = root.dict_find_dict("files");
    if (!files || files.dict_size() < 1) return 0;
    // Only one hash was asked for, so the first entry of "files" is its entry; "complete" is the
    // seeder count.
    return static_cast<int>(files.dict_at(0).second.dict_find_int_value("complete", 0));
}

bool LoopbackTracker::announceSeeder(const std::string& infoHash, int port) const {
    if (!ok_ || infoHash.size() != 40 || port <= 0) return false;
    std::string escaped;
    for (std::size_t i = 0; i < infoHash.size(); i += 2) escaped += "%" + infoHash.substr(i, 2);
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2, 0);
    const auto reply = client.Get("/announce?info_hash=" + escaped +
                                  "&peer_id=-RT0000-announcement&port=" + std::to_string(port) +
                                  "&uploaded=0&downloaded=0&left=0&event=started&compact=1");
    if (!reply || reply->status != 200) return false;
    lt::error_code error;
    const lt::bdecode_node root = lt::bdecode(reply->body, error);
    return !error && root.type() == lt::bdecode_node::dict_t &&
           !root.dict_find_string("failure reason");
}

// A -1 from `seeders` counts as no seeder yet, so tracker errors simply keep the loop waiting
// until the timeout.
bool LoopbackTracker::waitForSeeder(const std::string& infoHash, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    while (seeders(infoHash) < 1) {
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace rillow::test
