#pragma once
// The session plugin that, after a seek, prompts a peer whose answer to the new requests is late
// (see the source for why). Installed once into the session; libtorrent calls it, and runs its
// timers, on its network thread.

#include <libtorrent/extensions.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/io_context.hpp>
#include <memory>

namespace rillow {

struct SeekNudgePlugin final : lt::plugin {
    void added(const lt::session_handle& session) override;
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override;

private:
    lt::io_context* io_ = nullptr;  // the session's; set once in added(), before any torrent
};

}  // namespace rillow
