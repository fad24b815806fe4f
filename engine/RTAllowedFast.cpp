#include "engine/RTAllowedFast.h"

#include <libtorrent/peer_connection_handle.hpp>

namespace rillow {

namespace {

// A peer that chokes a newcomer may offer it a few pieces all the same, chosen from the
// newcomer's address and the info hash, and while choked libtorrent asks for those before
// anything else, whatever the priorities say. For a stream they are pieces far from the read:
// a libtorrent seeder that unchokes a moment later sends them first, ahead of the file's head
// (at 1.2 times the bit rate, one 1 MiB piece far off took the whole rate for 1.5 s and the first
// frame came 1.4 s later). Turned down, the requests are what the piece scheduler ranks.
class IgnoreAllowedFast final : public lt::peer_plugin {
public:
    lt::string_view type() const override { return "rillow_ignore_allowed_fast"; }
    bool on_allowed_fast(lt::piece_index_t) override { return true; }
};

struct IgnoreAllowedFastTorrent final : lt::torrent_plugin {
    std::shared_ptr<lt::peer_plugin> new_connection(
        const lt::peer_connection_handle& peer) override {
        if (peer.type() != lt::connection_type::bittorrent) return nullptr;
        return std::make_shared<IgnoreAllowedFast>();
    }
};

}  // namespace

std::shared_ptr<lt::torrent_plugin> IgnoreAllowedFastPlugin::new_torrent(const lt::torrent_handle&,
                                                                         lt::client_data_t) {
    return std::make_shared<IgnoreAllowedFastTorrent>();
}

}  // namespace rillow
