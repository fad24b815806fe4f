#include "engine/RTSeekNudge.h"

#include <array>
#include <chrono>
#include <libtorrent/deadline_timer.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session_handle.hpp>

namespace rillow {

namespace {

// A seeder under an upload limit may look at its limit only when something happens on the
// connection or on a timer of its own: aria2 re-reads it when a message arrives and otherwise
// once a second, then sends whatever the limit has allowed since. After a seek the blocks for the
// new position wait for that second even when the limit would let them go a moment after the
// requests, and when the limit let through only part of the piece, they wait for another second
// (seeks of 2.1 s against the 0.1 s of one that meets its budget). For a short while after a seek
// a peer that has sent no block for kInterval is sent an "interested" again. It leaves the
// connection's state as it was (libtorrent answers it with a redundant unchoke), aria2 does not
// count it against flooding as it does keep-alives (two in five seconds and the peer is dropped),
// and it makes such a seeder look at its limit again. Peers that send steadily, or are choking
// us, are left alone.
class SeekNudge final : public lt::peer_plugin, public std::enable_shared_from_this<SeekNudge> {
public:
    static constexpr auto kInterval = std::chrono::milliseconds(100);
    // A seek's piece from a seeder at its limit comes within two of its seconds.
    static constexpr auto kSpan = std::chrono::seconds(2);

    SeekNudge(lt::peer_connection_handle peer, lt::io_context& io)
        : peer_(std::move(peer)), timer_(io) {}

    lt::string_view type() const override { return "rillow_seek_nudge"; }

    void sent_cancel(const lt::peer_request&) override { cancelled_ = true; }

    // The first request after cancels: a seek (or a fall in priority) asked for other blocks.
    void sent_request(const lt::peer_request&) override {
        if (!cancelled_) return;
        cancelled_ = false;
        const auto now = lt::clock_type::now();
        until_ = now + kSpan;
        lastBlock_ = now;
        if (!waiting_) wait();
    }

    bool on_piece(const lt::peer_request&, lt::span<const char>) override {
        lastBlock_ = lt::clock_type::now();
        return false;
    }

    void on_disconnect(const lt::error_code&) override { timer_.cancel(); }

private:
    void wait() {
        waiting_ = true;
        timer_.expires_after(kInterval);
        timer_.async_wait([weak = weak_from_this()](const lt::error_code& error) {
            if (error) return;
            if (const auto self = weak.lock()) self->fire();
        });
    }

    void fire() {
        waiting_ = false;
        const auto now = lt::clock_type::now();
        if (now >= until_ || peer_.is_disconnecting()) return;
        if (now - lastBlock_ >= kInterval && peer_.is_interesting() && !peer_.has_peer_choked()) {
            static constexpr std::array<char, 5> kInterested = {0, 0, 0, 1, 2};
            peer_.send_buffer(kInterested.data(), static_cast<int>(kInterested.size()));
        }
        wait();
    }

    lt::peer_connection_handle peer_;
    lt::deadline_timer timer_;
    bool cancelled_ = false;
    bool waiting_ = false;
    lt::time_point until_;
    lt::time_point lastBlock_;
};

struct SeekNudgeTorrent final : lt::torrent_plugin {
    explicit SeekNudgeTorrent(lt::io_context& io) : io_(io) {}
    std::shared_ptr<lt::peer_plugin> new_connection(
        const lt::peer_connection_handle& peer) override {
        if (peer.type() != lt::connection_type::bittorrent) return nullptr;
        return std::make_shared<SeekNudge>(peer, io_);
    }
    lt::io_context& io_;
};

}  // namespace

void SeekNudgePlugin::added(const lt::session_handle& session) {
    // get_context() is not const; the copy is a handle to the same session.
    lt::session_handle handle = session;
    io_ = &handle.get_context();
}

std::shared_ptr<lt::torrent_plugin> SeekNudgePlugin::new_torrent(const lt::torrent_handle&,
                                                                 lt::client_data_t) {
    if (!io_) return nullptr;
    return std::make_shared<SeekNudgeTorrent>(*io_);
}

}  // namespace rillow
