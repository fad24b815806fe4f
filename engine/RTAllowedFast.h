#pragma once
// The session plugin that turns down the pieces a choking peer offers (BitTorrent's allowed-fast
// set; see the source for why). Installed once into the session; libtorrent calls it on its
// network thread. It holds no state.

#include <libtorrent/extensions.hpp>
#include <libtorrent/fwd.hpp>
#include <memory>

namespace rillow {

struct IgnoreAllowedFastPlugin final : lt::plugin {
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override;
};

}  // namespace rillow
