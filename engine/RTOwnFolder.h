#pragma once
// Moving a torrent whose files are named alike another torrent's into a folder of its own,
// without touching the other torrent's files. Called on the session's alert thread; blocks on
// small file-system calls.

#include <libtorrent/fwd.hpp>
#include <string>
#include <system_error>

namespace rillow {

// Creates every file of `files` (pad files aside) in `folder`, as an empty sparse file of its
// length, unless something is there already. libtorrent moves storage by file path, so a move
// from a folder where another torrent owns those paths would carry that torrent's files along;
// with a file in place at each target and `lt::move_flags_t::dont_replace`, the move leaves the
// source alone and checks what is at the target. The first failure when a file could not be
// made (then the move must not happen), else no error.
std::error_code preparePlaceholders(const lt::file_storage& files, const std::string& folder);

}  // namespace rillow
