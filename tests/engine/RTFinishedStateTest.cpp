// A torrent libtorrent has wrongly called finished still gets the piece a stream wants.
//
// libtorrent counts a piece that passed its hash check but is not written yet both as passed
// and, when its priority drops to 0 meanwhile, as not wanted: it can call the torrent finished
// with a wanted piece missing, and once the write lands it stays finished, uninterested in every
// peer. Here the write completions of one piece are held so that this happens every time.
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <libtorrent/address.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

namespace rillow::test {
namespace {

// What the test and the disk subsystem share. Guarded by `lock`.
struct WriteHold {
    std::mutex lock;
    std::condition_variable changed;
    int piece = -1;                           // the piece whose write completions are held
    std::vector<std::function<void()>> held;  // completions, to run on the network thread
    bool hashed = false;                      // the piece's hash check has completed
    bool released = false;
    lt::io_context* context = nullptr;

    // Runs the held completions on the network thread, and those still to come at once.
    void release() {
        std::lock_guard guard(lock);
        released = true;
        for (auto& completion : held) boost::asio::post(*context, std::move(completion));
        held.clear();
    }
};

// libtorrent's own disk subsystem, except for the completions of the held piece's writes (the
// data is written at once) and a note when its hash check completes.
class HoldingDisk final : public lt::disk_interface {
public:
    HoldingDisk(lt::io_context& context, const lt::settings_interface& settings,
                lt::counters& counters, std::shared_ptr<WriteHold> hold)
        : _inner(lt::default_disk_io_constructor(context, settings, counters)),
          _hold(std::move(hold)) {
        std::lock_guard guard(_hold->lock);
        _hold->context = &context;
    }
    ~HoldingDisk() override { _hold->release(); }

    lt::storage_holder new_torrent(const lt::storage_params& p,
                                   const std::shared_ptr<void>& torrent) override {
        return _inner->new_torrent(p, torrent);
    }
    void remove_torrent(lt::storage_index_t s) override { _inner->remove_torrent(s); }
    void async_read(lt::storage_index_t s, const lt::peer_request& r,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> h,
                    lt::disk_job_flags_t f) override {
        _inner->async_read(s, r, std::move(h), f);
    }
    bool async_write(lt::storage_index_t s, const lt::peer_request& r, const char* buf,
                     std::shared_ptr<lt::disk_observer> o,
                     std::function<void(const lt::storage_error&)> h,
                     lt::disk_job_flags_t f) override {
        if (static_cast<int>(r.piece) != _hold->piece)
            return _inner->async_write(s, r, buf, std::move(o), std::move(h), f);
        return _inner->async_write(
            s, r, buf, std::move(o),
            [hold = _hold, h = std::move(h)](const lt::storage_error& e) {
                std::unique_lock guard(hold->lock);
                if (hold->released) {
                    guard.unlock();
                    h(e);
                    return;
                }
                hold->held.push_back([h, e] { h(e); });
            },
            f);
    }
    void async_hash(
        lt::storage_index_t s, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
        lt::disk_job_flags_t f,
        std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> h)
        override {
        _inner->async_hash(
            s, piece, v2, f,
            [hold = _hold, h = std::move(h)](lt::piece_index_t p, const lt::sha1_hash& hash,
                                             const lt::storage_error& e) {
                h(p, hash, e);
                std::lock_guard guard(hold->lock);
                if (static_cast<int>(p) != hold->piece) return;
                hold->hashed = true;
                hold->changed.notify_all();
            });
    }
    void async_hash2(
        lt::storage_index_t s, lt::piece_index_t piece, int offset, lt::disk_job_flags_t f,
        std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> h)
        override {
        _inner->async_hash2(s, piece, offset, f, std::move(h));
    }
    void async_move_storage(
        lt::storage_index_t s, std::string p, lt::move_flags_t f,
        std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> h)
        override {
        _inner->async_move_storage(s, std::move(p), f, std::move(h));
    }
    void async_release_files(lt::storage_index_t s, std::function<void()> h) override {
        _inner->async_release_files(s, std::move(h));
    }
    void async_check_files(lt::storage_index_t s, const lt::add_torrent_params* resume,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, const lt::storage_error&)> h) override {
        _inner->async_check_files(s, resume, std::move(links), std::move(h));
    }
    void async_stop_torrent(lt::storage_index_t s, std::function<void()> h) override {
        _inner->async_stop_torrent(s, std::move(h));
    }
    void async_rename_file(
        lt::storage_index_t s, lt::file_index_t index, std::string name,
        std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> h)
        override {
        _inner->async_rename_file(s, index, std::move(name), std::move(h));
    }
    void async_delete_files(lt::storage_index_t s, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> h) override {
        _inner->async_delete_files(s, options, std::move(h));
    }
    void async_set_file_priority(
        lt::storage_index_t s, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(const lt::storage_error&,
                           lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            h) override {
        _inner->async_set_file_priority(s, std::move(prio), std::move(h));
    }
    void async_clear_piece(lt::storage_index_t s, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> h) override {
        _inner->async_clear_piece(s, index, std::move(h));
    }
    void update_stats_counters(lt::counters& c) const override { _inner->update_stats_counters(c); }
    std::vector<lt::open_file_state> get_status(lt::storage_index_t s) const override {
        return _inner->get_status(s);
    }
    void abort(bool wait) override {
        _hold->release();
        _inner->abort(wait);
    }
    void submit_jobs() override { _inner->submit_jobs(); }
    void settings_updated() override { _inner->settings_updated(); }

private:
    std::unique_ptr<lt::disk_interface> _inner;
    std::shared_ptr<WriteHold> _hold;
};

// Holds libtorrent's network thread while alive, so that the commands queued meanwhile run back
// to back, with no deferred work of libtorrent's own in between.
class NetworkHold {
public:
    explicit NetworkHold(lt::torrent_handle handle) {
        handle.add_extension([opened = _open.get_future().share()](
                                 const lt::torrent_handle&,
                                 lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
            opened.wait();
            return nullptr;
        });
    }
    ~NetworkHold() { _open.set_value(); }

private:
    std::promise<void> _open;
};

TEST(FinishedStateTest, AStreamGetsItsPieceAfterLibtorrentCalledTheTorrentFinished) {
    SeederOptions options;
    // Piece 0 is the first file, piece 1 the second.
    options.files = {{"a-film.mkv", 256 * KiB}, {"b-film.srt", 20 * KiB}};
    options.pieceSize = static_cast<int>(256 * KiB);
    options.kind = TorrentKind::v1Only;
    LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());

    auto hold = std::make_shared<WriteHold>();
    hold->piece = 0;
    SessionFolders folders;
    RTSession session(folders.downloads, folders.state,
                      [hold](lt::io_context& context, const lt::settings_interface& settings,
                             lt::counters& counters) -> std::unique_ptr<lt::disk_interface> {
                          return std::make_unique<HoldingDisk>(context, settings, counters, hold);
                      });
    PieceLog log(session);
    auto handle = session.addTorrentData(seeder.torrentData());
    ASSERT_TRUE(handle && waitUntilChecked(handle));
    ASSERT_EQ(handle->pieceCount(), 2);

    // The first file alone is wanted; its piece passes its hash check and waits for its write.
    handle->scheduler().setFocusFile(0);
    handle->resume();
    handle->handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(seeder.port())));
    {
        std::unique_lock guard(hold->lock);
        ASSERT_TRUE(
            hold->changed.wait_for(guard, std::chrono::seconds(30), [&] { return hold->hashed; }));
    }
    // The second file is watched instead: piece 0 goes to priority 0 while counted as passed, so
    // libtorrent calls the torrent finished with piece 1 missing, before any peer is asked.
    {
        NetworkHold network(handle->handle());
        handle->scheduler().setFocusFile(1);
    }
    settle(*handle);
    const lt::torrent_status early = handle->handle().status();
    ASSERT_EQ(early.state, lt::torrent_status::finished);
    ASSERT_FALSE(early.pieces.get_bit(lt::piece_index_t(1)));
    // The write lands: libtorrent's count says piece 1 is wanted, its state stays finished.
    hold->release();

    EXPECT_TRUE(log.waitFor({0, 1})) << "pieces completed: " << log.order().size();
}

}  // namespace
}  // namespace rillow::test
