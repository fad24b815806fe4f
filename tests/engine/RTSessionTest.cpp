// The session bridge over a real libtorrent session on loopback: adding, the registry, resume
// files, restore, removal, the alert mapping, drain and shutdown.
#include "engine/InfoHashKey.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <map>
#include <set>
#include <thread>

namespace rillow::test {
namespace {

namespace fs = std::filesystem;

// Loopback addresses where nothing listens: announces to them fail at once.
const std::string kTrackerA = "http://127.0.0.1:9/a/announce";
// A second unreachable tracker whose path differs from the first, so the two URLs can be told
// apart when a test compares a torrent's tracker list.
const std::string kTrackerB = "http://127.0.0.1:9/b/announce";
// A magnet with a hash no seeder here serves: it stays without metadata, which lets tests check
// adding, lookup and trackers without any download.
const std::string kUnknownMagnet =
    "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Display%20Name";

std::string encoded(const std::string& url) {
    std::string out;
    for (const char c : url) {
        if (c == ':' || c == '/') {
            // Room for '%', two hex digits and the terminating null that snprintf writes.
            char hex[4];
            // The cast to unsigned char keeps the value handed to %02X non-negative.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns the URLs in libtorrent's tracker order. The tests compare whole vectors, so the order
// counts, for example the resume file's tracker before the magnet's.
std::vector<std::string> trackerUrls(const RTHandle& handle) {
    std::vector<std::string> urls;
    for (const auto& entry : handle.handle().trackers()) urls.push_back(entry.url);
    return urls;
}

// A count below one is reported as not complete, so a polling loop keeps waiting rather than
// passing on a torrent that has no pieces to check.
bool hasAllPieces(const RTHandle& handle) {
    const std::int64_t count = handle.pieceCount();
    if (count < 1) return false;
    for (std::int64_t piece = 0; piece < count; ++piece) {
        if (!handle.havePiece(piece)) return false;
    }
    return true;
}

// Collects every record the handler receives.
struct AlertLog {
    // The lambda captures this, so the log must stay alive for as long as the session may still
    // call the handler.
    void attach(RTSession& session) {
        session.setAlertHandler([this](const RTAlert& alert) {
            std::lock_guard lock(mutex);
            alerts.push_back(alert);
        });
    }
    // A record counts only when both its type and its info-hash string match exactly.
    int count(RTAlertType type, const std::string& key) const {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(alerts.begin(), alerts.end(), [&](const RTAlert& a) {
            return a.type == type && a.infoHash == key;
        }));
    }
    // Returns a copy taken under the lock, so callers can iterate over it without holding the
    // mutex while the handler keeps appending.
    std::vector<RTAlert> snapshot() const {
        std::lock_guard lock(mutex);
        return alerts;
    }
    // Mutable so that the const count and snapshot can still lock it.
    mutable std::mutex mutex;
    std::vector<RTAlert> alerts;
};

// 3 MiB + 777 bytes in 256 KiB pieces gives 12 full pieces and a 13th of 777 bytes. That is where
// the 13 piece alerts for pieces 0 to 12 come from in the alert test.
SeederOptions smallSeed() {
    return SeederOptions{{{"clip.mkv", 3 * MiB + 777}}, static_cast<int>(256 * KiB)};
}

TEST(EngineInfoTest, ReportsVersionAndCanCreateASession) {
    // rfind with a start position of 0 matches only at the front, so this checks that the version
    // string begins with the prefix.
    EXPECT_EQ(RTEngineInfo::libtorrentVersion().rfind("2.0.", 0), 0u)
        << RTEngineInfo::libtorrentVersion();
    EXPECT_TRUE(RTEngineInfo::canCreateSession());
}

// Each test gets fresh download and state folders. Sessions are built inside the tests, so a test
// can pick another download folder or a subclass.
class SessionTest : public ::testing::Test {
protected:
    SessionFolders folders;
};

TEST_F(SessionTest, ListensOnLoopbackAndAddsTheSameMagnetOnce) {
    RTSession session(folders.downloads, folders.state);
    // The port can read 0 until listening has started, so it is polled.
    EXPECT_TRUE(eventually([&] { return session.listenPort() > 0; }, 10'000));
    AlertLog log;
    log.attach(session);
    auto first = session.addMagnet(kUnknownMagnet);
    ASSERT_TRUE(first);
    // The registry key is the lowercase hex of the magnet's btih hash.
    const std::string key = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(first->infoHash(), key);
    EXPECT_EQ(session.handleForInfoHash(key), first);
    // The same hash with an extra tracker: the registry must return the known wrapper, not add a
    // second torrent.
    auto second = session.addMagnet(kUnknownMagnet + "&tr=" + encoded(kTrackerB));
    EXPECT_EQ(second, first) << "the registered wrapper comes back unchanged";
    EXPECT_TRUE(trackerUrls(*first).empty()) << "no trackers are merged into a known torrent";
    // Alerts come in order: once a later torrent's add is seen, a second add of the first
    // would have been seen too.
    const std::string later(40, 'f');
    // A second torrent whose added record serves as a marker. It is used in the wait below, so a
    // duplicate add of the first torrent, had there been one, would already have been logged.
    ASSERT_TRUE(session.addMagnet("magnet:?xt=urn:btih:" + later));
    ASSERT_TRUE(eventually([&] { return log.count(RTAlertTypeTorrentAdded, later) >= 1; }));
    EXPECT_EQ(log.count(RTAlertTypeTorrentAdded, key), 1) << "the second call added nothing";
    // The same hash in uppercase finds nothing, because the lookup compares the exact string.
    EXPECT_FALSE(session.handleForInfoHash("0123456789ABCDEF0123456789ABCDEF01234567"));
}

// The fixed settings, with loopback mode narrowing only the network; the running session has
// them, and the upload switch changes only the choker.
TEST_F(SessionTest, SettingsAreFixedAndLoopbackModeOnlyNarrowsTheNetwork) {
    using Pack = lt::settings_pack;
    // Both lambdas require all four switches to agree. A pack with some discovery on and some off
    // fails both checks.
    const auto discoveryOff = [](const Pack& pack) {
        return !pack.get_bool(Pack::enable_dht) && !pack.get_bool(Pack::enable_lsd) &&
               !pack.get_bool(Pack::enable_upnp) && !pack.get_bool(Pack::enable_natpmp);
    };
    const auto discoveryOn = [](const Pack& pack) {
        return pack.get_bool(Pack::enable_dht) && pack.get_bool(Pack::enable_lsd) &&
               pack.get_bool(Pack::enable_upnp) && pack.get_bool(Pack::enable_natpmp);
    };
    // Shared checks, run against the open pack, the loopback pack and the running session alike.
    const auto fixedValues = [](const Pack& pack) {
        EXPECT_TRUE(pack.get_bool(Pack::announce_to_all_trackers));
        EXPECT_TRUE(pack.get_bool(Pack::announce_to_all_tiers));
        EXPECT_EQ(pack.get_str(Pack::peer_fingerprint), "-QZ1000-");
        EXPECT_EQ(pack.get_int(Pack::alert_mask), 0x400249);
        EXPECT_FALSE(pack.get_bool(Pack::close_redundant_connections))
            << "seeds stay connected while other files wait";
        EXPECT_FALSE(pack.get_bool(Pack::enable_outgoing_utp))
            << "peers are dialled over TCP, without waiting out a uTP attempt first";
        EXPECT_TRUE(pack.get_bool(Pack::enable_incoming_utp));
        EXPECT_EQ(pack.get_int(Pack::request_queue_time), 1)
            << "a seek's new piece is not queued behind seconds of old requests";
    };
    // false selects the open mode: discovery on, and the listen interfaces left to libtorrent.
    const Pack open = RTSession::settingsPack(false);
    fixedValues(open);
    EXPECT_TRUE(discoveryOn(open));
    EXPECT_FALSE(open.has_val(Pack::listen_interfaces)) << "libtorrent's default interfaces";
    // With upload switched off, the fixed-slots choker with zero slots unchokes no peer.
    EXPECT_EQ(open.get_int(Pack::choking_algorithm), Pack::fixed_slots_choker);
    EXPECT_EQ(open.get_int(Pack::unchoke_slots_limit), 0);
    const Pack loopback = RTSession::settingsPack(true);
    fixedValues(loopback);
    EXPECT_TRUE(discoveryOff(loopback));
    EXPECT_EQ(loopback.get_str(Pack::listen_interfaces), "127.0.0.1:0");

    // A session built from just the two folders runs with the loopback values, as the checks on
    // the running pack show.
    RTSession session(folders.downloads, folders.state);
    const Pack running = session.currentSettings();
    fixedValues(running);
    EXPECT_TRUE(discoveryOff(running));
    EXPECT_EQ(running.get_str(Pack::listen_interfaces), "127.0.0.1:0");
    // true first, then false, so switching upload back off is checked as well as switching it on.
    for (const bool enabled : {true, false}) {
        session.applySeedingEnabled(enabled);
        const int choker = enabled ? Pack::rate_based_choker : Pack::fixed_slots_choker;
        const int slots = enabled ? 8 : 0;
        // Polled, because the new settings may take effect only after a short while.
        EXPECT_TRUE(eventually([&] {
            const Pack now = session.currentSettings();
            return now.get_int(Pack::choking_algorithm) == choker &&
                   now.get_int(Pack::unchoke_slots_limit) == slots;
        })) << "upload "
            << enabled;
    }
    session.shutdown();
    // After shutdown, the settings read back as a pack without even the fixed fingerprint.
    EXPECT_FALSE(session.currentSettings().has_val(Pack::peer_fingerprint));
}

TEST_F(SessionTest, MalformedInputAddsNothing) {
    RTSession session(folders.downloads, folders.state);
    // Well-formed bencoding whose info entry is an integer rather than a dictionary, so it is
    // rejected for its content rather than for its syntax.
    const std::string garbage = "d8:announce3:foo4:infoi42ee";
    struct Case {
        const char* name;
        std::function<std::shared_ptr<RTHandle>()> add;
    };
    const std::vector<Case> cases = {
        {"empty magnet", [&] { return session.addMagnet(""); }},
        {"not a magnet", [&] { return session.addMagnet("http://127.0.0.1/x.torrent"); }},
        {"magnet without hash", [&] { return session.addMagnet("magnet:?dn=nothing"); }},
        {"empty torrent data", [&] { return session.addTorrentData({}); }},
        {"garbage torrent data", [&] { return session.addTorrentData(garbage); }},
        {"empty resume data", [&] { return session.addResumeData({}); }},
        {"garbage resume data", [&] { return session.addResumeData(garbage); }},
    };
    // Every case must return a null handle.
    for (const Case& c : cases) EXPECT_FALSE(c.add()) << c.name;
    // Nothing was added, so the state folder holds nothing to restore.
    EXPECT_TRUE(session.restoreSavedTorrents().empty());
}

TEST_F(SessionTest, ResumeFileRestoresProgressAndAppendsTheMagnetsTrackers) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    const std::string key = seeder.infoHash();
    {
        // No handler: resume writing happens without one.
        RTSession session(folders.downloads, folders.state);
        // The first session downloads through a magnet carrying tracker A, and its shutdown leaves
        // a resume file named after the key.
        auto handle = session.addMagnet(seeder.magnet("&tr=" + encoded(kTrackerA)));
        ASSERT_TRUE(handle);
        ASSERT_TRUE(eventually([&] { return hasAllPieces(*handle); }));
        session.shutdown();
    }
    ASSERT_TRUE(fs::exists(folders.state + "/" + key + ".resume"));
    // With the seeder gone, the full progress seen below can only come from the files already on
    // disk.
    seeder.vanish();

    struct Case {
        const char* name;
        bool viaMagnet;
    };
    // Restore first: the magnet's session may save resume data with its tracker at shutdown.
    for (const Case& c : {Case{"restore", false}, Case{"magnet", true}}) {
        SCOPED_TRACE(c.name);
        RTSession session(folders.downloads, folders.state);
        std::shared_ptr<RTHandle> handle;
        if (c.viaMagnet) {
            // Carries tracker B; the resume file's tracker A must stay and come first.
            handle = session.addMagnet(seeder.magnet("&tr=" + encoded(kTrackerB)));
        } else {
            const auto restored = session.restoreSavedTorrents();
            ASSERT_EQ(restored.size(), 1u);
            handle = restored.front();
        }
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->infoHash(), key);
        EXPECT_TRUE(handle->hasMetadata()) << "the resume file carries the info dictionary";
        // Polled, since the pieces are checked again from disk after the add.
        EXPECT_TRUE(eventually([&] { return hasAllPieces(*handle); })) << "progress restored";
        const auto urls = trackerUrls(*handle);
        if (c.viaMagnet) {
            EXPECT_EQ(urls, (std::vector<std::string>{kTrackerA, kTrackerB}));
        } else {
            EXPECT_EQ(urls, std::vector<std::string>{kTrackerA});
        }
        EXPECT_EQ(handle->savePath(), folders.downloads);
    }
}

TEST_F(SessionTest, ACorruptResumeFileIsIgnored) {
    const std::string key = "0123456789abcdef0123456789abcdef01234567";
    {
        std::ofstream out(folders.state + "/" + key + ".resume", std::ios::binary);
        // A truncated bencoded dictionary under a valid key name: it cannot be parsed, so the
        // restore skips it.
        out << "d4:junk";
    }
    // A file without the .resume extension, which the restore must pass over.
    std::ofstream(folders.state + "/notes.txt") << "not a resume file";
    RTSession session(folders.downloads, folders.state);
    EXPECT_TRUE(session.restoreSavedTorrents().empty());
    auto handle = session.addMagnet(kUnknownMagnet + "&tr=" + encoded(kTrackerB));
    ASSERT_TRUE(handle);
    // The magnet starts from nothing: only its own tracker is there, and no metadata came from the
    // broken file.
    EXPECT_EQ(trackerUrls(*handle), std::vector<std::string>{kTrackerB});
    EXPECT_FALSE(handle->hasMetadata());
}

TEST_F(SessionTest, RemovingDeletesDataAndResumeFileAndAReAddStartsFromNothing) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    RTSession session(folders.downloads, folders.state);
    auto handle = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(eventually([&] { return hasAllPieces(*handle); }));
    const std::string key = handle->infoHash();
    const std::string data = folders.downloads + "/clip.mkv";
    // The resume file's path is derived from the hex key, so it is known before the file exists.
    const std::string resume = session.resumePathForHex(key);
    // The file is written only once libtorrent answers the request, so its appearance is polled.
    session.requestResumeDataForAllTorrents();
    ASSERT_TRUE(eventually([&] { return fs::exists(resume); }));
    ASSERT_TRUE(fs::exists(data));

    // The seeder goes first, so no peer remains that could bring the data back after the removal.
    seeder.vanish();
    session.removeTorrent(handle);
    // The resume file is gone as soon as removeTorrent returns, while deleting the data is polled
    // below.
    EXPECT_FALSE(fs::exists(resume));
    EXPECT_FALSE(session.handleForInfoHash(key));
    EXPECT_TRUE(eventually([&] { return !fs::exists(data); })) << "downloaded data deleted";
    // The old wrapper stays valid but is emptied: its key is now the empty string.
    EXPECT_EQ(handle->infoHash(), "");
    // A null handle is accepted and does nothing.
    session.removeTorrent(nullptr);

    // The same magnet again yields a new wrapper that must resolve its metadata anew.
    auto again = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(again);
    EXPECT_NE(again, handle);
    ASSERT_TRUE(eventually([&] {
        return again->handle().status().state == lt::torrent_status::downloading_metadata;
    })) << "resolving from nothing, as libtorrent reports it";
    EXPECT_FALSE(again->hasMetadata()) << "nothing of the old download came back";
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(SessionTest, DrainReturnsAtOnceWithoutTorrents) {
    RTSession session(folders.downloads, folders.state);
    // With nothing to save, shutdown must not wait for resume data; 1.5 s is the bound.
    const auto start = std::chrono::steady_clock::now();
    session.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// A libtorrent that never answers resume-data requests.
class SilentSession : public RTSession {
public:
    using RTSession::RTSession;
    // Atomic, so the count can be read safely whichever thread ran the hook.
    std::atomic<int> requests{0};

protected:
    void requestResumeData(const lt::torrent_handle&) override { ++requests; }
};

TEST_F(SessionTest, DrainGivesUpAfterTenSecondsWhenResumeDataNeverComes) {
    SilentSession session(folders.downloads, folders.state);
    auto handle = session.addTorrentData(makeTorrentWithoutData({{"a.mkv", 4 * MiB}}, 1 << 20));
    ASSERT_TRUE(handle);
    // Waits until the torrent needs saving, so that shutdown has a request to send.
    ASSERT_TRUE(eventually([&] { return handle->handle().need_save_resume_data(); }));
    const auto start = std::chrono::steady_clock::now();
    session.shutdown();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Exactly one request per torrent during the drain, with no retries.
    EXPECT_EQ(session.requests.load(), 1);
    // The drain gives up after ten seconds; the 14 s bound leaves room for a slow machine.
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_LT(elapsed, std::chrono::seconds(14));
    // No answer came, so no resume file was written.
    EXPECT_FALSE(fs::exists(session.resumePathForHex(handle->infoHash())));
}

TEST_F(SessionTest, ShutdownIsIdempotentAndLeavesAnInertSession) {
    auto session = std::make_unique<RTSession>(folders.downloads, folders.state);
    auto handle = session->addMagnet(kUnknownMagnet);
    ASSERT_TRUE(handle);
    session->shutdown();
    // A second shutdown must do nothing.
    session->shutdown();
    // After shutdown, adds return null and the other calls below return without effect.
    EXPECT_FALSE(
        session->addMagnet("magnet:?xt=urn:btih:1111111111111111111111111111111111111111"));
    EXPECT_FALSE(session->addTorrentData(makeTorrentWithoutData({{"a", 1 << 20}}, 1 << 20)));
    session->pause();
    session->resume();
    session->applySeedingEnabled(true);
    session->requestResumeDataForAllTorrents();
    session->postTorrentUpdates();
    EXPECT_EQ(session->listenPort(), 0);
    // Shutdown also emptied the wrappers it had handed out.
    EXPECT_EQ(handle->infoHash(), "") << "the torrents went with the session";
    // Destroying the session after a shutdown must not run the teardown twice.
    session.reset();  // destruction after shutdown
}

TEST_F(SessionTest, ResumeBuffersAreWrittenOnlyWithAKeyAndBytes) {
    RTSession session(folders.downloads, folders.state);
    const std::string bytes = "d4:testi1ee";
    // The path is "<state folder>/<key>.resume", whatever the key looks like.
    EXPECT_EQ(session.resumePathForHex("abc"), folders.state + "/abc.resume");
    // An empty key or an empty buffer writes nothing, which the empty folder confirms.
    session.writeResumeBuffer(bytes, "");
    session.writeResumeBuffer({}, "abc");
    EXPECT_TRUE(fs::is_empty(folders.state));
    session.writeResumeBuffer(bytes, "abc");
    std::ifstream in(folders.state + "/abc.resume", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, bytes);
}

TEST_F(SessionTest, ResumeDataSavePathStaysInsideTheDownloadsFolder) {
    // A sibling of the downloads folder, outside it.
    const std::string elsewhere = folders.root.path().toStdString() + "/elsewhere";
    struct Case {
        std::string saved;
        std::string expected;
    };
    // Only a folder inside downloads is kept. A path that merely starts with the same text
    // ("-evil"), a path that climbs out with "..", a relative path and an empty one all fall back
    // to downloads.
    const std::vector<Case> cases = {
        {folders.downloads + "/Shows", folders.downloads + "/Shows"},
        {elsewhere, folders.downloads},
        {folders.downloads + "-evil", folders.downloads},
        {"/etc", folders.downloads},
        {folders.root.path().toStdString() + "/downloads/../../etc", folders.downloads},
        {"relative/folder", folders.downloads},
        {"", folders.downloads},
    };
    // Each case's file gets its own name, so each case's torrent has its own info hash.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        RTSession session(folders.downloads, folders.state);
        lt::add_torrent_params params;
        const auto torrent =
            makeTorrentWithoutData({{"f" + std::to_string(n++), 1 << 20}}, 1 << 20);
        params.ti = std::make_shared<lt::torrent_info>(torrent, lt::from_span);
        params.save_path = c.saved;
        // The resume buffer is built with libtorrent's own writer, so only the save path differs
        // from a normal file.
        const std::vector<char> resume = lt::write_resume_data_buf(params);
        auto handle = session.addResumeData(resume);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->savePath(), c.expected);
    }
}

// A resume file is restored only under its own info hash, and never carries more priorities
// than its torrent has files and pieces.
TEST_F(SessionTest, RestoredResumeFilesAreCheckedAgainstTheirTorrent) {
    // Each file is 1 MiB in 1 MiB pieces, so a torrent with n files also has n pieces: two files
    // give two pieces and two file priorities.
    const auto paramsOf = [](const std::string& name, int files) {
        std::vector<SeedFile> list;
        for (int i = 0; i < files; ++i) list.push_back({name + std::to_string(i), 1 << 20});
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(makeTorrentWithoutData(list, 1 << 20),
                                                       lt::from_span);
        return params;
    };
    // Writes the buffer under whatever key it is given, so the file name and the content can
    // disagree.
    const auto write = [&](const std::string& key, const lt::add_torrent_params& params) {
        const std::vector<char> bytes = lt::write_resume_data_buf(params);
        std::ofstream(folders.state + "/" + key + ".resume", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    lt::add_torrent_params misnamed = paramsOf("misnamed", 1);
    // A key that is not the torrent's real hash: the restore must skip this file and leave it on
    // disk.
    const std::string misnamedKey(40, 'e');
    write(misnamedKey, misnamed);
    lt::add_torrent_params inflated = paramsOf("inflated", 2);
    // Two million priorities for a torrent of two files and two pieces; the restore must cut both
    // lists down to two.
    inflated.file_priorities.assign(2'000'000, lt::download_priority_t{1});
    inflated.piece_priorities.assign(2'000'000, lt::download_priority_t{1});
    // The file name here matches the real hash, so this one is restored.
    const std::string inflatedKey = infoHashKey(inflated.ti->info_hashes());
    write(inflatedKey, inflated);

    RTSession session(folders.downloads, folders.state);
    const auto restored = session.restoreSavedTorrents();
    ASSERT_EQ(restored.size(), 1u) << "the misnamed file is not restored";
    EXPECT_EQ(restored.front()->infoHash(), inflatedKey);
    EXPECT_EQ(restored.front()->handle().get_file_priorities().size(), 2u);
    EXPECT_EQ(restored.front()->handle().get_piece_priorities().size(), 2u);
    EXPECT_FALSE(session.handleForInfoHash(infoHashKey(misnamed.ti->info_hashes())));
    EXPECT_TRUE(fs::exists(folders.state + "/" + misnamedKey + ".resume")) << "left as it was";
}

// Played again, a magnet keeps its own peers and web seeds beside the resume file's: without a
// tracker they are the only way to the data.
TEST_F(SessionTest, AMagnetPlayedAgainKeepsItsPeersAndWebSeeds) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    lt::add_torrent_params saved;
    // A resume file with the info dictionary but no peers or web seeds, saved into downloads.
    saved.ti = std::make_shared<lt::torrent_info>(*seeder.torrentInfo());
    saved.save_path = folders.downloads;
    const std::vector<char> bytes = lt::write_resume_data_buf(saved);
    std::ofstream(folders.state + "/" + seeder.infoHash() + ".resume", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const std::string webSeed = "http://127.0.0.1:9/seed/";
    RTSession session(folders.downloads, folders.state);
    // The magnet adds a web seed next to its peer, and both must survive the restore from the
    // resume file.
    auto handle = session.addMagnet(seeder.magnet("&ws=" + encoded(webSeed)));
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->hasMetadata()) << "restored from the resume file";
    // The only web seed present is the one the magnet brought.
    EXPECT_EQ(handle->handle().url_seeds(), std::set<std::string>{webSeed});
    EXPECT_TRUE(eventually([&] { return hasAllPieces(*handle); })) << "the magnet's peer serves";
}

TEST_F(SessionTest, TorrentsWithOnlyAVersionTwoHashGetDistinctKeys) {
    RTSession session(folders.downloads, folders.state);
    std::set<std::string> keys;
    // Two content seeds give two different files, and so two different v2 hashes.
    for (const std::uint64_t seed : {1u, 2u}) {
        LoopbackSeeder maker(
            SeederOptions{{{"v2.mkv", 1 * MiB}}, 1 << 18, "content", TorrentKind::v2Only, 0, seed});
        ASSERT_TRUE(maker.torrentInfo());
        ASSERT_FALSE(maker.torrentInfo()->info_hashes().has_v1());
        auto handle = session.addTorrentData(maker.torrentData());
        ASSERT_TRUE(handle);
        // Even without a v1 hash, the key is 40 characters long and matches the seeder's own key.
        EXPECT_EQ(handle->infoHash().size(), 40u);
        EXPECT_NE(handle->infoHash(), std::string(40, '0'));
        EXPECT_EQ(handle->infoHash(), maker.infoHash());
        EXPECT_EQ(session.handleForInfoHash(handle->infoHash()), handle);
        keys.insert(handle->infoHash());
    }
    // Two distinct keys, so neither torrent replaced the other in the registry.
    EXPECT_EQ(keys.size(), 2u);
}

TEST_F(SessionTest, AlertsAreMappedAndStatusComesOnItsOwn) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    RTSession session(folders.downloads, folders.state);
    AlertLog log;
    log.attach(session);
    auto handle = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    const std::string key = seeder.infoHash();
    // Waits for the finished record; by then every piece record has been logged.
    ASSERT_TRUE(eventually([&] { return log.count(RTAlertTypeTorrentFinished, key) == 1; }));
    // Status records arrive about once a second without anyone asking.
    ASSERT_TRUE(eventually([&] { return log.count(RTAlertTypeStatus, key) >= 2; }, 10'000));
    EXPECT_EQ(log.count(RTAlertTypeTorrentAdded, key), 1);
    EXPECT_EQ(log.count(RTAlertTypeMetadataReceived, key), 1);
    // 13 pieces, as smallSeed's size works out, each reported once.
    EXPECT_EQ(log.count(RTAlertTypePieceFinished, key), 13);

    std::set<std::int64_t> pieces;
    for (const RTAlert& alert : log.snapshot()) {
        if (alert.type == RTAlertTypePieceFinished) pieces.insert(alert.pieceIndex);
        if (alert.type != RTAlertTypePieceFinished) {
            // Only piece records carry a piece index; every other record has -1.
            EXPECT_EQ(alert.pieceIndex, -1);
        }
        EXPECT_FALSE(alert.errorMessage);
    }
    EXPECT_EQ(pieces.size(), 13u);
    EXPECT_EQ(*pieces.begin(), 0);
    EXPECT_EQ(*pieces.rbegin(), 12);
    // The figures of those status updates are kept by the handle.
    session.postTorrentUpdates();
    EXPECT_TRUE(eventually(
        [&] {
            const RTTransferStatus transfer = handle->transfer();
            return transfer.progress == 1.0 && transfer.allTimeDownload >= 3 * MiB + 777 &&
                   transfer.receivedBytes >= 3 * MiB + 777;
        },
        10'000))
        << "last progress seen " << handle->transfer().progress;
}

// While a handle wants frequent status, its pieces begun are kept with the bytes received of
// each (a held start counts them); switched off, they are forgotten at once.
TEST_F(SessionTest, FrequentStatusKeepsThePiecesBegun) {
    SeederOptions options{{{"slow.mkv", 4 * MiB}}, static_cast<int>(1 * MiB)};
    // 4 MiB in 1 MiB pieces at 512 KiB/s means a piece every two seconds, so some piece stays half
    // received long enough to be seen.
    options.uploadRateLimit = static_cast<int>(512 * KiB);  // a piece every two seconds
    LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());
    RTSession session(folders.downloads, folders.state);
    auto handle = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    handle->setFrequentStatus(true);
    RTTorrentStatus status;
    // Polled until some partial piece reports received bytes.
    ASSERT_TRUE(eventually([&] {
        status = handle->status();
        return std::any_of(status.partialPieces.begin(), status.partialPieces.end(),
                           [](const RTPartialPiece& partial) { return partial.receivedBytes > 0; });
    }));
    std::int64_t received = 0;
    for (const RTPartialPiece& partial : status.partialPieces) {
        // A piece listed as partial must not also be complete.
        EXPECT_FALSE(status.hasPiece(partial.piece)) << partial.piece << " is complete";
        EXPECT_LE(partial.receivedBytes, 1 * MiB) << partial.piece;
        // Received bytes are counted in whole 16 KiB blocks.
        EXPECT_EQ(partial.receivedBytes % (16 * KiB), 0) << "whole blocks, " << partial.piece;
        received += partial.receivedBytes;
    }
    // The partial bytes are part of everything received, so their sum cannot exceed the total.
    EXPECT_LE(received, status.transfer.receivedBytes);
    handle->setFrequentStatus(false);
    // Checked with no wait: switching frequent status off clears the list at once.
    EXPECT_TRUE(handle->partialPieces().empty());
}

TEST_F(SessionTest, FileErrorsAreReportedWithTheirMessage) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    // The download folder is a regular file: libtorrent cannot create the data file inside it.
    const std::string blocker = folders.root.path().toStdString() + "/not-a-folder";
    // A regular file created where the download folder should be.
    std::ofstream(blocker) << "x";
    RTSession session(blocker, folders.state);
    AlertLog log;
    log.attach(session);
    auto handle = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    const std::string key = seeder.infoHash();
    ASSERT_TRUE(eventually([&] {
        // Either error type will do; the test checks only that whichever arrives carries a
        // message.
        return log.count(RTAlertTypeFileError, key) + log.count(RTAlertTypeTorrentError, key) > 0;
    }));
    for (const RTAlert& alert : log.snapshot()) {
        if (alert.type == RTAlertTypeFileError || alert.type == RTAlertTypeTorrentError) {
            // Every error record must hold a message that is not empty.
            ASSERT_TRUE(alert.errorMessage);
            EXPECT_FALSE(alert.errorMessage->empty());
        }
    }
}

// Torrents whose names meet in the downloads folder would share a file on disk: a later one
// goes into a folder of its own, chosen at the add; a name freed by a removal is free again.
TEST_F(SessionTest, ATorrentWhoseNameIsTakenGetsAFolderOfItsOwn) {
    RTSession session(folders.downloads, folders.state);
    // The same file name with a different size gives a different torrent, and so a different hash.
    const auto torrent = [](std::int64_t size) {
        return makeTorrentWithoutData({{"same.mkv", size}}, 1 << 20);
    };
    // A torrent's own folder is the downloads folder plus its hex key.
    const auto own = [&](const std::shared_ptr<RTHandle>& handle) {
        return folders.downloads + "/" + handle->infoHash();
    };
    auto first = session.addTorrentData(torrent(1 << 20));
    auto second = session.addTorrentData(torrent(2 << 20));
    auto named = session.addMagnet("magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=same.mkv");
    // A magnet with no display name gets a folder of its own at the add, as the case list below
    // expects.
    auto unnamed = session.addMagnet("magnet:?xt=urn:btih:" + std::string(40, 'b'));
    auto other = session.addTorrentData(makeTorrentWithoutData({{"other.mkv", 1 << 20}}, 1 << 20));
    ASSERT_TRUE(first && second && named && unnamed && other);
    struct Case {
        const char* name;
        std::shared_ptr<RTHandle> handle;
        std::string expected;
    };
    for (const Case& c :
         {Case{"first", first, folders.downloads}, Case{"second", second, own(second)},
          Case{"magnet named alike", named, own(named)},
          Case{"magnet without a name", unnamed, own(unnamed)},
          Case{"another name", other, folders.downloads}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.handle->savePath(), c.expected);
    }
    // Removing the first torrent and the named magnet frees "same.mkv" at the top of downloads.
    // The second torrent keeps its own folder and does not claim the name there.
    session.removeTorrent(first);
    session.removeTorrent(named);
    auto third = session.addTorrentData(torrent(3 << 20));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->savePath(), folders.downloads) << "the name is free again";
}

// A magnet whose real name is taken, where its folder of its own cannot be made: it says why,
// writes nothing, and settles in that folder when it is resumed once the way is clear.
TEST_F(SessionTest, AFolderOfItsOwnThatCannotBeMadeIsAFileErrorAndTriedAgainOnResume) {
    LoopbackSeeder seeder(smallSeed());
    ASSERT_TRUE(seeder.ok());
    RTSession session(folders.downloads, folders.state);
    AlertLog log;
    log.attach(session);
    // This torrent holds "clip.mkv" at the top of downloads before the seeder's torrent of the
    // same file name is added.
    const auto owner =
        session.addTorrentData(makeTorrentWithoutData({{"clip.mkv", 1 << 20}}, 1 << 20));
    ASSERT_TRUE(owner);
    const std::string key = seeder.infoHash();
    const std::string own = folders.downloads + "/" + key;
    // A regular file at the path of the magnet's own folder, so that folder cannot be created.
    std::ofstream(own) << "in the way";
    std::string magnet = seeder.magnet();
    const std::string dn = "&dn=clip.mkv";
    ASSERT_NE(magnet.find(dn), std::string::npos);
    // A display name that is free at the add. The real name, clip.mkv, arrives with the metadata,
    // clashes with the owner's file, and calls for the folder that cannot be made.
    magnet.replace(magnet.find(dn), dn.size(), "&dn=trailer.mkv");
    const auto handle = session.addMagnet(magnet);
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->savePath(), folders.downloads) << "its display name is free";

    // Exactly one file error for the magnet, carrying the system's message.
    ASSERT_TRUE(eventually([&] { return log.count(RTAlertTypeFileError, key) == 1; }));
    for (const RTAlert& alert : log.snapshot()) {
        if (alert.type == RTAlertTypeFileError) {
            EXPECT_EQ(alert.errorMessage, std::string("Not a directory"));
        }
    }
    // In upload mode the torrent requests no pieces, so nothing is written to the other torrent's
    // file.
    EXPECT_TRUE(handle->handle().flags() & lt::torrent_flags::upload_mode) << "asks for nothing";
    EXPECT_FALSE(fs::exists(folders.downloads + "/clip.mkv")) << "the other's file untouched";

    // Clears the way; the pause and resume then make it try to create its own folder again.
    fs::remove(own);
    handle->pause();
    handle->resume();
    ASSERT_TRUE(eventually([&] { return hasAllPieces(*handle); }));
    EXPECT_EQ(handle->savePath(), own);
    // The whole file, 3 MiB + 777 bytes, lies in the magnet's own folder.
    EXPECT_EQ(fs::file_size(own + "/clip.mkv"), static_cast<std::uintmax_t>(3 * MiB + 777));
    EXPECT_FALSE(fs::exists(folders.downloads + "/clip.mkv"));
}

// Three releases of one file name with different content, from real seeders: each completes
// into its own file, and a restart keeps each on its own file. The third is a magnet whose
// display name is another: its real name is known only once its metadata comes.
TEST_F(SessionTest, TorrentsOfOneFileNameDownloadIntoTheirOwnFiles) {
    const std::int64_t size = 3 * MiB + 777;
    // Each content seed gives the same file name with different bytes, and so a different hash.
    const auto seeder = [&](std::uint64_t contentSeed) {
        return std::make_unique<LoopbackSeeder>(SeederOptions{
            {{"movie.mkv", size}}, 256 * KiB, "content", TorrentKind::hybrid, 0, contentSeed});
    };
    const auto a = seeder(1), b = seeder(2), c = seeder(3);
    ASSERT_TRUE(a->ok() && b->ok() && c->ok());
    ASSERT_NE(a->infoHash(), b->infoHash());
    // Without its peer: the metadata must not come before the folder at the add is checked.
    std::string otherName = c->magnet();
    const std::string dn = "&dn=movie.mkv";
    ASSERT_NE(otherName.find(dn), std::string::npos);
    otherName.replace(otherName.find(dn), dn.size(), "&dn=trailer.mkv");
    // erase with one argument cuts from the first "&x.pe=" to the end of the string, so the magnet
    // carries no peer. Its metadata can only come through the connect made after the add.
    otherName.erase(otherName.find("&x.pe="));
    const auto onDisk = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    std::map<std::string, std::string> savePaths;
    {
        RTSession session(folders.downloads, folders.state);
        // Added from torrent data, so "movie.mkv" is taken at the top of downloads before either
        // magnet arrives.
        auto first = session.addTorrentData(a->torrentData());
        ASSERT_TRUE(first && waitUntilChecked(first));
        first->resume();
        first->handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                       static_cast<unsigned short>(a->port())));
        // This magnet's display name is movie.mkv, so it gets a folder of its own at the add.
        auto second = session.addMagnet(b->magnet());
        auto third = session.addMagnet(otherName);
        ASSERT_TRUE(second && third);
        ASSERT_NE(first->savePath(), second->savePath());
        ASSERT_EQ(third->savePath(), folders.downloads) << "its display name is free";
        // The peer is connected only after the add, so the third torrent's folder choice at the
        // add rests on its display name alone.
        third->handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                       static_cast<unsigned short>(c->port())));
        const std::initializer_list<std::pair<std::shared_ptr<RTHandle>, LoopbackSeeder*>> all = {
            {first, a.get()}, {second, b.get()}, {third, c.get()}};
        // Every one complete before any file is compared: a late writer into another's file
        // would otherwise go unseen.
        for (const auto& [handle, source] : all)
            ASSERT_TRUE(eventually([&] { return hasAllPieces(*handle); })) << handle->savePath();
        // Once its metadata showed the real name movie.mkv, the third torrent moved to a folder of
        // its own.
        EXPECT_EQ(third->savePath(), folders.downloads + "/" + third->infoHash());
        for (const auto& [handle, source] : all) {
            // Each file on disk must hold exactly its own seeder's bytes.
            EXPECT_EQ(onDisk(handle->savePath() + "/movie.mkv"), source->fileBytes(0, 0, size))
                << handle->savePath();
            savePaths[handle->infoHash()] = handle->savePath();
        }
    }
    // With every seeder gone, the restored progress below can come only from each torrent's own
    // file.
    for (auto* source : {a.get(), b.get(), c.get()}) source->vanish();
    RTSession session(folders.downloads, folders.state);
    const auto restored = session.restoreSavedTorrents();
    ASSERT_EQ(restored.size(), 3u);
    for (const auto& handle : restored) {
        // After the restart, each torrent keeps the folder it downloaded into.
        EXPECT_EQ(handle->savePath(), savePaths[handle->infoHash()]);
        EXPECT_TRUE(eventually([&] { return hasAllPieces(*handle); })) << handle->savePath();
    }
    const auto removed = session.handleForInfoHash(b->infoHash());
    ASSERT_TRUE(removed);
    session.removeTorrent(removed);
    // Removing the second torrent deletes its own folder, while the first torrent's file stays.
    EXPECT_TRUE(eventually([&] { return !fs::exists(savePaths[b->infoHash()]); }))
        << "the folder of its own goes with the torrent";
    EXPECT_TRUE(fs::exists(savePaths[a->infoHash()] + "/movie.mkv"));
}

}  // namespace
}  // namespace rillow::test
