// The "rillow" stream protocol against a real session and a loopback seeder: URI parsing,
// which opens succeed, the bounded metadata wait and independent readers.
#include "engine/RTStreamProtocol.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <libtorrent/address.hpp>
#include <libtorrent/socket.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace rillow {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::KiB;
using test::LoopbackSeeder;
using test::SeederOptions;
using test::SessionFolders;

using URI = RTStreamProtocol::StreamURI;
// A key of 40 characters, the length of a hex info-hash.
const std::string kKey(40, 'a');

TEST(StreamURITest, ParsesKeyAndIndex) {
    // Upper-case keys read as lower-case, text after the index is ignored, a non-numeric index
    // reads as 0, leading digits and a sign are taken, the scheme is optional, and a missing key
    // or index segment gives no URI.
    const std::pair<std::string, std::optional<URI>> cases[] = {
        {"rillow://" + kKey + "/3", URI{kKey, 3}},
        {"rillow://" + std::string(40, 'A') + "/1", URI{kKey, 1}},
        {"rillow://" + kKey + "/2/Film.mkv", URI{kKey, 2}},
        {"rillow://" + kKey + "/x", URI{kKey, 0}},
        {"rillow://" + kKey + "/7abc", URI{kKey, 7}},
        {"rillow://" + kKey + "/ -4", URI{kKey, -4}},
        {kKey + "/5", URI{kKey, 5}},
        {"rillow://" + kKey + "/", std::nullopt},
        {"rillow://" + kKey, std::nullopt},
        {"rillow:///3", std::nullopt},
        {"rillow://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(RTStreamProtocol::parseURI(text), expected) << text;
    EXPECT_EQ(RTStreamProtocol::uriFor(kKey, 12), "rillow://" + kKey + "/12");
    // The default metadata timeout is 30 s, even for a protocol made with no session.
    EXPECT_EQ(RTStreamProtocol(nullptr).metadataTimeout(), 30.0);
}

class StreamProtocolTest : public ::testing::Test {
protected:
    // Two files, each a whole number of pieces (no pad files between them).
    SeederOptions options() const {
        // 320 KiB is five pieces and 192 KiB three, so file b starts exactly at piece 5.
        SeederOptions o;
        o.files = {{"a.mkv", 320 * KiB}, {"b.mkv", 192 * KiB}};
        o.pieceSize = 64 * KiB;
        return o;
    }
    SessionFolders folders;
    std::shared_ptr<RTSession> session =
        std::make_shared<RTSession>(folders.downloads, folders.state);
    RTStreamProtocol protocol{session};
};

TEST_F(StreamProtocolTest, OpensTheFileTheURINames) {
    LoopbackSeeder seeder(options());
    ASSERT_TRUE(seeder.ok());
    auto handle = session->addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    protocol.setMetadataTimeout(30);
    const std::string key = seeder.infoHash();
    std::string upper = key;
    // The upper-cased key checks that opens match the hash regardless of case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // "x" parses as index 0 and opens file a; index 2 is past the last file, and an unknown key
    // has no torrent, so those opens fail.
    const std::pair<std::string, int64_t> cases[] = {
        // URI, expected size (0: the open fails)
        {"rillow://" + key + "/1", 192 * KiB},
        {"rillow://" + upper + "/0", 320 * KiB},
        {"rillow://" + key + "/1/b.mkv", 192 * KiB},
        {"rillow://" + key + "/x", 320 * KiB},
        {"rillow://" + key + "/", 0},
        {"rillow://" + key, 0},
        {"rillow://" + key + "/2", 0},
        {"rillow://" + key + "/-1", 0},
        {"rillow://" + std::string(40, 'b') + "/0", 0},
    };
    for (const auto& [uri, size] : cases) {
        const auto reader = protocol.openReaderForURI(uri);
        EXPECT_EQ(reader ? reader->size() : 0, size) << uri;
    }
    // Each reader was held only by the loop's variable, so none is alive once the loop ends.
    EXPECT_EQ(protocol.liveReaderCount(), 0) << "each reader died with its last owner";
}

TEST_F(StreamProtocolTest, MetadataWaitIsBoundedByTheTimeout) {
    LoopbackSeeder seeder(options());
    ASSERT_TRUE(seeder.ok());
    // A magnet without the seeder's address: no metadata until the test hands over the peer.
    // (Pausing the seeder instead makes the download back off its reconnects for a minute.)
    const auto handle = session->addMagnet("magnet:?xt=urn:btih:" + seeder.infoHash());
    ASSERT_TRUE(handle);
    const std::string uri = RTStreamProtocol::uriFor(seeder.infoHash(), 0);

    protocol.setMetadataTimeout(0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(protocol.openReaderForURI(uri));
    // With a timeout of 0 the open checks for metadata once and fails without waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "timeout 0 checks once";

    protocol.setMetadataTimeout(0.3);
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(protocol.openReaderForURI(uri));
    const auto waited = std::chrono::steady_clock::now() - started;
    // With 0.3 s the open waits the whole timeout but not much longer.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1000ms);

    protocol.setMetadataTimeout(60);
    // The open runs on another thread with a 60 s timeout; still pending after 500 ms shows it is
    // waiting.
    auto open = std::async(std::launch::async, [&] { return protocol.openReaderForURI(uri); });
    EXPECT_EQ(open.wait_for(500ms), std::future_status::timeout) << "waits for the metadata";
    // Handing the seeder's address to the torrent lets metadata arrive, which should complete the
    // waiting open.
    handle->handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(seeder.port())));
    ASSERT_EQ(open.wait_for(30s), std::future_status::ready);
    const auto reader = open.get();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 320 * KiB);
}

// A torrent removed while an open waits for its metadata ends the wait at once.
TEST_F(StreamProtocolTest, RemovingTheTorrentEndsAMetadataWait) {
    // No seeder exists for this key, so metadata never arrives and only removal can end the wait.
    const std::string key(40, 'c');
    const auto handle = session->addMagnet("magnet:?xt=urn:btih:" + key);
    ASSERT_TRUE(handle);
    protocol.setMetadataTimeout(60);
    auto open = std::async(std::launch::async, [&] {
        return protocol.openReaderForURI(RTStreamProtocol::uriFor(key, 0));
    });
    // Confirms the open is waiting before the torrent is removed.
    ASSERT_EQ(open.wait_for(300ms), std::future_status::timeout);
    const auto removed = std::chrono::steady_clock::now();
    session->removeTorrent(handle);
    ASSERT_EQ(open.wait_for(5s), std::future_status::ready) << "the open kept waiting";
    EXPECT_FALSE(open.get());
    // Under a second from removal, far short of the 60 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 1s);
}

TEST_F(StreamProtocolTest, TwoOpensOfOneFileAreIndependentReadersBothWokenByPieces) {
    SeederOptions slow = options();
    // At 128 KiB/s the 512 KiB torrent takes about four seconds to arrive.
    slow.uploadRateLimit = static_cast<int>(128 * KiB);
    LoopbackSeeder seeder(slow);
    ASSERT_TRUE(seeder.ok());
    ASSERT_TRUE(session->addMagnet(seeder.magnet()));
    protocol.setMetadataTimeout(30);
    const std::string uri = RTStreamProtocol::uriFor(seeder.infoHash(), 0);
    const auto first = protocol.openReaderForURI(uri);
    const auto second = protocol.openReaderForURI(uri);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(protocol.liveReaderCount(), 2);

    // Both wait on the last piece of the file, which the throttled seeder sends last or so (a
    // read may return the piece's written blocks before the whole piece: both read on to 64 KiB).
    const int64_t at = 256 * KiB;
    auto readA = std::async(std::launch::async,
                            [&] { return test::readRange(*first, at, 64 * KiB, 30'000); });
    auto readB = std::async(std::launch::async,
                            [&] { return test::readRange(*second, at, 64 * KiB, 30'000); });
    const std::vector<char> a = readA.get();
    const std::vector<char> b = readB.get();
    const std::vector<char> expected = seeder.fileBytes(0, at, 64 * KiB);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    // Each reader's position moved past exactly the 64 KiB it read.
    EXPECT_EQ(first->position(), at + 64 * KiB);
    EXPECT_EQ(second->position(), at + 64 * KiB);
}

}  // namespace
}  // namespace rillow
