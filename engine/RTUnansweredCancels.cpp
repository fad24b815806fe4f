#include "engine/RTUnansweredCancels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/peer_request.hpp>
#include <mutex>
#include <set>
#include <vector>

namespace rillow {

namespace {

// Connections that were learned to leave cancels unanswered, by their remote end.
std::mutex learnedLock;
std::multiset<lt::tcp::endpoint> learned;  // guarded by learnedLock

// Its peer id's Azureus-style prefix.
bool isTransmission(const lt::peer_id& id) {
    return id[0] == '-' && id[1] == 'T' && id[2] == 'R';
}

// A cancelled request is answered by the block or, under the fast extension, by a reject; until
// then libtorrent keeps it in the peer's request queue, counted against its depth. transmission
// answers a cancel with nothing at all: every cancel (a seek, a piece whose priority fell) then
// holds a place in that queue for as long as the connection lives, and after a few seeks the
// queue holds nothing else and the peer is asked for nothing more. A peer that leaves the cancels
// of kCancelAnswerWait unanswered is asked for those blocks again, and for every block cancelled
// later: they come, libtorrent drops them as unwanted, and their places are free. A peer that
// answers a cancel with a reject is left alone.
class UnansweredCancels final : public lt::peer_plugin {
public:
    static constexpr auto kCancelAnswerWait = std::chrono::seconds(2);
    // Blocks of 16 KiB: 2 MiB, what a transmission throttled to 4 MiB/s sends in one of its
    // bandwidth periods (half a second, each sending what was asked before it began): 64 held such
    // a peer at 2 MiB/s. A transmission throttled above 4 MiB/s is held at that rate.
    static constexpr std::int64_t kRequestQueueCap = 128;

    explicit UnansweredCancels(lt::peer_connection_handle peer) : peer_(std::move(peer)) {}
    ~UnansweredCancels() override {
        if (!registered_) return;
        std::lock_guard lock(learnedLock);
        learned.erase(learned.find(remote_));
    }

    lt::string_view type() const override { return "rillow_unanswered_cancels"; }

    void sent_cancel(const lt::peer_request& request) override {
        if (answersCancels_) return;
        // transmission is known to leave them unanswered: waiting to learn it would hold its
        // whole request queue empty for kCancelAnswerWait at the first seek.
        if (!dropsCancels_ && isTransmission()) dropsCancels_ = true;
        if (dropsCancels_) {
            requestAgain(request);
            return;
        }
        pending_.push_back({request, lt::clock_type::now()});
    }

    // While a peer's rate still grows, libtorrent doubles its request queue up to what the peer's
    // extended handshake offers (reqq). transmission offers 512 and its rate grows for seconds on
    // its own throttle: 8 MiB were queued, four seconds of transfer that a seek waited behind,
    // since cancels free nothing there. libtorrent reads the offer right after this call, from the
    // buffer the node views; the cap is written over it, in as many digits.
    bool on_extension_handshake(const lt::bdecode_node& handshake) override {
        if (isTransmission()) capRequestQueue(handshake);
        return true;
    }

    bool on_reject(const lt::peer_request& request) override {
        if (forget(request)) {
            answersCancels_ = true;
            pending_.clear();
        }
        return false;
    }

    bool on_piece(const lt::peer_request& piece, lt::span<const char>) override {
        forget(piece);
        return false;
    }

    // About once a second, on libtorrent's network thread like every call here.
    void tick() override {
        if (answersCancels_ || pending_.empty()) return;
        if (lt::clock_type::now() - pending_.front().sent < kCancelAnswerWait) return;
        learn();
        for (const Pending& cancelled : pending_) requestAgain(cancelled.request);
        pending_.clear();
    }

private:
    struct Pending {
        lt::peer_request request;
        lt::time_point sent;
    };

    // Its peer id's Azureus-style prefix.
    bool isTransmission() const { return rillow::isTransmission(peer_.pid()); }

    void learn() {
        dropsCancels_ = true;
        std::lock_guard lock(learnedLock);
        remote_ = peer_.remote();
        learned.insert(remote_);
        registered_ = true;
    }

    static void capRequestQueue(const lt::bdecode_node& handshake) {
        if (handshake.type() != lt::bdecode_node::dict_t) return;
        const lt::bdecode_node offer = handshake.dict_find_int("reqq");
        if (!offer || offer.int_value() <= kRequestQueueCap) return;
        // "i<digits>e": the digits, right-aligned with leading zeros.
        const lt::span<const char> token = offer.data_section();
        if (token.size() < 3) return;
        char* digits = const_cast<char*>(token.data()) + 1;
        const auto count = static_cast<std::ptrdiff_t>(token.size()) - 2;
        std::int64_t value = kRequestQueueCap;
        for (std::ptrdiff_t i = count - 1; i >= 0; --i, value /= 10)
            digits[i] = static_cast<char>('0' + value % 10);
    }

    bool forget(const lt::peer_request& request) {
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Pending& p) { return p.request == request; });
        if (it == pending_.end()) return false;
        pending_.erase(it);
        return true;
    }

    // A plain REQUEST message; the connection encrypts it like any other.
    void requestAgain(const lt::peer_request& request) {
        std::array<char, 17> message{};
        char* out = message.data();
        const auto put = [&out](std::uint32_t value) {
            for (int shift = 24; shift >= 0; shift -= 8)
                *out++ = static_cast<char>((value >> shift) & 0xff);
        };
        put(13);
        *out++ = 6;
        put(static_cast<std::uint32_t>(static_cast<int>(request.piece)));
        put(static_cast<std::uint32_t>(request.start));
        put(static_cast<std::uint32_t>(request.length));
        peer_.send_buffer(message.data(), static_cast<int>(message.size()));
    }

    lt::peer_connection_handle peer_;
    std::vector<Pending> pending_;
    bool answersCancels_ = false;
    bool dropsCancels_ = false;
    bool registered_ = false;
    lt::tcp::endpoint remote_;
};

struct UnansweredCancelsTorrent final : lt::torrent_plugin {
    std::shared_ptr<lt::peer_plugin> new_connection(
        const lt::peer_connection_handle& peer) override {
        if (peer.type() != lt::connection_type::bittorrent) return nullptr;
        return std::make_shared<UnansweredCancels>(peer);
    }
};

}  // namespace

bool UnansweredCancelsPlugin::leavesCancelsUnanswered(const lt::peer_info& peer) {
    if (isTransmission(peer.pid)) return true;
    std::lock_guard lock(learnedLock);
    return learned.count(peer.ip) > 0;
}

std::shared_ptr<lt::torrent_plugin> UnansweredCancelsPlugin::new_torrent(const lt::torrent_handle&,
                                                                         lt::client_data_t) {
    return std::make_shared<UnansweredCancelsTorrent>();
}

}  // namespace rillow
