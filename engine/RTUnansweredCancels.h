#pragma once
// The session plugin that asks again for blocks a peer never answered the cancel of (see the
// source for why). Installed once into the session; libtorrent calls it on its network thread.

#include <libtorrent/extensions.hpp>
#include <memory>

namespace rillow {

struct UnansweredCancelsPlugin final : lt::plugin {
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override;
};

}  // namespace rillow
