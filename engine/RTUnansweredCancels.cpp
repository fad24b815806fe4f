#include "engine/RTUnansweredCancels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <vector>

namespace rillow {

namespace {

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

    explicit UnansweredCancels(lt::peer_connection_handle peer) : peer_(std::move(peer)) {}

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
        dropsCancels_ = true;
        for (const Pending& cancelled : pending_) requestAgain(cancelled.request);
        pending_.clear();
    }

private:
    struct Pending {
        lt::peer_request request;
        lt::time_point sent;
    };

    // Its peer id's Azureus-style prefix.
    bool isTransmission() const {
        const lt::peer_id& id = peer_.pid();
        return id[0] == '-' && id[1] == 'T' && id[2] == 'R';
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
};

struct UnansweredCancelsTorrent final : lt::torrent_plugin {
    std::shared_ptr<lt::peer_plugin> new_connection(
        const lt::peer_connection_handle& peer) override {
        if (peer.type() != lt::connection_type::bittorrent) return nullptr;
        return std::make_shared<UnansweredCancels>(peer);
    }
};

}  // namespace

std::shared_ptr<lt::torrent_plugin> UnansweredCancelsPlugin::new_torrent(const lt::torrent_handle&,
                                                                         lt::client_data_t) {
    return std::make_shared<UnansweredCancelsTorrent>();
}

}  // namespace rillow
