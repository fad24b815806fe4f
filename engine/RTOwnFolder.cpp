/*
 * Creates a full-length placeholder for each non-pad file missing under the folder, creating its
 * parent folders, and stops at the first error.
 */
#include "engine/RTOwnFolder.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <libtorrent/file_storage.hpp>

namespace rillow {

std::error_code preparePlaceholders(const lt::file_storage& files, const std::string& folder) {
    namespace fs = std::filesystem;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index)) continue;
        const fs::path path = fs::path(folder) / files.file_path(index);
        std::error_code error;
        // An existing path, possibly another torrent's file, is left untouched. If the check
        // itself fails, `error` is set but the file is still attempted, because create_directories
        // overwrites `error`.
        if (fs::exists(path, error)) continue;
        fs::create_directories(path.parent_path(), error);
        if (error) return error;
        // Cleared first so that a failed open that sets no errno is reported as io_error rather
        // than as a stale code.
        errno = 0;
        if (!std::ofstream(path, std::ios::binary))
            return errno != 0 ? std::error_code(errno, std::generic_category())
                              : std::make_error_code(std::errc::io_error);
        // Full length, as libtorrent makes its own files: a short one reads as truncated.
        fs::resize_file(path, static_cast<std::uintmax_t>(files.file_size(index)), error);
        if (error) return error;
    }
    return {};
}

}  // namespace rillow
