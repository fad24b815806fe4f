#pragma once
// The session plugin that asks again for blocks a peer never answered the cancel of (see the
// source for why). Installed once into the session; libtorrent calls it on its network thread.

#include <libtorrent/extensions.hpp>
#include <libtorrent/fwd.hpp>
#include <memory>

namespace rillow {

struct UnansweredCancelsPlugin final : lt::plugin {
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override;

    // Whether the peer is known to leave cancels unanswered (by its client, or learned on this
    // connection): cancelling its requests frees nothing, since they are asked again, and the
    // blocks' places stay taken in libtorrent's queue for that peer until they arrive. Any thread;
    // takes a lock of its own.
    static bool leavesCancelsUnanswered(const lt::peer_info& peer);
};

}  // namespace rillow
