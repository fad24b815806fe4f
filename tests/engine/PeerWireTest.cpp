// The session on the wire, against a scripted peer: what it sends a seeder that offers every
// piece and answers nothing. After a seek, such a peer is prompted again and again while it stays
// silent (a seeder that looks at its upload limit only when a message arrives would otherwise
// hold the new position's blocks until its own timer).
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/seeder/ExternalSeeder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <thread>

namespace rillow::test {
namespace {

constexpr std::uint8_t kUnchoke = 1;
constexpr std::uint8_t kInterested = 2;
constexpr std::uint8_t kBitfield = 5;
constexpr std::uint8_t kRequest = 6;
constexpr std::uint8_t kCancel = 8;

// Is dialled by the session, offers every piece, unchokes it and sends nothing more; records the
// messages it is sent, in order. A thread of its own, blocking on its socket.
class SilentPeer {
public:
    SilentPeer(const lt::sha1_hash& infoHash, int pieceCount) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([=, this] { run(infoHash, pieceCount); });
    }
    ~SilentPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
            closing_ = true;
        }
        thread_.join();
        ::close(listener_);
        if (socket_ >= 0) ::close(socket_);
    }

    int port() const { return port_; }

    struct Message {
        std::uint8_t id;
        int piece;  // of a request or a cancel; else -1
    };
    // The messages received so far, in order (keep-alives left out).
    std::vector<Message> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    bool sendAll(const std::string& bytes) const {
        return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool receiveAll(char* out, std::size_t size) const {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::recv(socket_, out + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    static std::string message(std::uint8_t id, const std::string& payload) {
        const auto length = static_cast<std::uint32_t>(payload.size() + 1);
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (24 - 8 * i));
        return out + static_cast<char>(id) + payload;
    }

    void run(const lt::sha1_hash& infoHash, int pieceCount) {
        const int accepted = ::accept(listener_, nullptr, nullptr);
        if (accepted < 0) return;
        {
            std::lock_guard lock(mutex_);
            socket_ = accepted;
            if (closing_) return;
        }
        std::array<char, 68> hello{};
        if (!receiveAll(hello.data(), hello.size()) || hello[0] != 19) return;
        // No reserved bits: no extensions, no fast extension (so no rejects either).
        std::string handshake =
            std::string(1, '\x13') + "BitTorrent protocol" + std::string(8, '\0');
        handshake.append(infoHash.data(), infoHash.size());
        handshake += "-ZZ0001-silentpeer01";
        std::string bitfield(static_cast<std::size_t>((pieceCount + 7) / 8), '\0');
        for (int piece = 0; piece < pieceCount; ++piece)
            bitfield[static_cast<std::size_t>(piece / 8)] |= static_cast<char>(0x80 >> (piece % 8));
        if (!sendAll(handshake)) return;
        if (!sendAll(message(kBitfield, bitfield) + message(kUnchoke, {}))) return;
        for (;;) {
            std::array<unsigned char, 4> prefix{};
            if (!receiveAll(reinterpret_cast<char*>(prefix.data()), prefix.size())) return;
            const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) |
                                         (std::uint32_t{prefix[1]} << 16) |
                                         (std::uint32_t{prefix[2]} << 8) | prefix[3];
            if (length == 0) continue;
            if (length > 1 << 20) return;
            std::string body(length, '\0');
            if (!receiveAll(body.data(), body.size())) return;
            Message received{static_cast<std::uint8_t>(body[0]), -1};
            if ((received.id == kRequest || received.id == kCancel) && body.size() >= 5)
                received.piece = (int{static_cast<unsigned char>(body[1])} << 24) |
                                 (int{static_cast<unsigned char>(body[2])} << 16) |
                                 (int{static_cast<unsigned char>(body[3])} << 8) |
                                 static_cast<unsigned char>(body[4]);
            std::lock_guard lock(mutex_);
            received_.push_back(received);
        }
    }

    const int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
    mutable std::mutex mutex_;
    int socket_ = -1;                // guarded by mutex_ (written; read on the peer's thread)
    bool closing_ = false;           // guarded by mutex_
    std::vector<Message> received_;  // guarded by mutex_
    std::thread thread_;
};

// How many `id` messages came after the first `mark` message (none when no `mark` came).
std::ptrdiff_t countAfter(const std::vector<SilentPeer::Message>& messages, std::uint8_t mark,
                          std::uint8_t id) {
    const auto first = std::find_if(messages.begin(), messages.end(),
                                    [&](const SilentPeer::Message& m) { return m.id == mark; });
    return std::count_if(first, messages.end(),
                         [&](const SilentPeer::Message& m) { return m.id == id; });
}

// A seek cancels the requests in flight and asks for the new position's blocks (libtorrent does
// so when a deadline is set with none set before); the peer still sends nothing. It is prompted
// with "interested" again and again, and not before the seek: libtorrent itself says it once.
TEST(PeerWireTest, APeerSilentAfterASeekIsPromptedWhileItStaysSilent) {
    QTemporaryDir content;
    ASSERT_TRUE(content.isValid());
    constexpr int kPieceSize = 256 * KiB;
    constexpr int kPieces = 64;
    const std::string file = content.filePath(QStringLiteral("clip.bin")).toStdString();
    ASSERT_TRUE(writeGeneratedFile(file, std::int64_t{kPieces} * kPieceSize, 7, 0));
    const std::vector<char> torrent = makeTorrentOfFile(file, kPieceSize);
    const lt::sha1_hash infoHash =
        lt::torrent_info(lt::span<const char>(torrent), lt::from_span).info_hashes().v1;

    SessionFolders folders;
    RTSession session(folders.downloads, folders.state);
    // The scripted peer speaks the plain protocol only.
    lt::settings_pack plain;
    plain.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_disabled);
    session.applySettings(plain);
    const auto handle = session.addTorrentData(torrent);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntilChecked(handle));
    const lt::torrent_handle native = handle->handle();

    SilentPeer peer(infoHash, kPieces);
    ASSERT_GT(peer.port(), 0);
    native.connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(peer.port())));
    const auto count = [&](std::uint8_t id) { return countAfter(peer.received(), id, id); };
    ASSERT_TRUE(eventually([&] { return count(kRequest) > 0; }));
    std::set<int> requested;
    for (const SilentPeer::Message& m : peer.received())
        if (m.id == kRequest) requested.insert(m.piece);
    int target = kPieces / 2;
    while (requested.count(target)) ++target;
    EXPECT_EQ(count(kInterested), 1);

    native.set_piece_deadline(lt::piece_index_t(target), 0);
    ASSERT_TRUE(eventually([&] { return countAfter(peer.received(), kCancel, kRequest) > 0; }))
        << "no cancel followed by a request";
    EXPECT_TRUE(
        eventually([&] { return countAfter(peer.received(), kCancel, kInterested) >= 3; }, 10'000))
        << countAfter(peer.received(), kCancel, kInterested) << " prompts after the seek";
    session.shutdown();
}

}  // namespace
}  // namespace rillow::test
