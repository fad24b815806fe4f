#include "engine/RTStreamProtocol.h"

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace rillow {

namespace {

// One stream mpv has open: a strong reference to the reader and the protocol's count of bytes
// delivered (shared, so that it outlives neither side's use).
struct OpenStream {
    std::shared_ptr<RTPieceReader> reader;
    std::shared_ptr<std::atomic<std::int64_t>> delivered;
};

// mpv's cookie is a number naming an entry of this table, not memory: mpv can still call a
// stream's cancel_fn from its core thread while (or after) the demuxer thread closes it, and a
// late cancel must find nothing rather than freed memory. Callbacks copy the entry out and call
// the reader without the lock held (a read blocks).
class OpenStreams {
public:
    void* add(OpenStream stream) {
        std::lock_guard lock(mutex_);
        const std::uintptr_t id = next_++;
        streams_.emplace(id, std::make_shared<OpenStream>(std::move(stream)));
        return reinterpret_cast<void*>(id);
    }
    std::shared_ptr<OpenStream> find(void* cookie) {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(reinterpret_cast<std::uintptr_t>(cookie));
        return it == streams_.end() ? nullptr : it->second;
    }
    void remove(void* cookie) {
        std::shared_ptr<OpenStream> closing;  // released after the lock
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(reinterpret_cast<std::uintptr_t>(cookie));
        if (it == streams_.end()) return;
        closing = std::move(it->second);
        streams_.erase(it);
    }

private:
    std::mutex mutex_;
    // Guarded by mutex_.
    std::uintptr_t next_ = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OpenStream>> streams_;
};

OpenStreams& openStreams() {
    // Never destroyed: mpv threads may call in while the process exits.
    static auto* streams = new OpenStreams;
    return *streams;
}

int64_t readStream(void* cookie, char* buffer, uint64_t length) {
    const auto stream = openStreams().find(cookie);
    if (!stream) return -1;
    const uint64_t capped = std::min<uint64_t>(length, std::numeric_limits<int64_t>::max());
    const int64_t count = stream->reader->read(buffer, static_cast<int64_t>(capped));
    if (count > 0) stream->delivered->fetch_add(count);
    return count;
}

int64_t seekStream(void* cookie, int64_t offset) {
    const auto stream = openStreams().find(cookie);
    const int64_t position = stream ? stream->reader->seekTo(offset) : -1;
    return position < 0 ? int64_t{MPV_ERROR_GENERIC} : position;
}

int64_t streamSize(void* cookie) {
    const auto stream = openStreams().find(cookie);
    const int64_t size = stream ? stream->reader->size() : 0;
    return size < 1 ? int64_t{MPV_ERROR_UNSUPPORTED} : size;
}

void closeStream(void* cookie) {
    openStreams().remove(cookie);
}

void cancelStream(void* cookie) {
    if (const auto stream = openStreams().find(cookie)) stream->reader->cancel();
}

int openStream(void* userData, char* uri, mpv_stream_cb_info* info) {
    const auto* protocol = static_cast<const RTStreamProtocol*>(userData);
    std::shared_ptr<RTPieceReader> reader =
        protocol && uri ? protocol->openReaderForURI(uri) : nullptr;
    if (!reader) return MPV_ERROR_LOADING_FAILED;
    info->cookie = openStreams().add({std::move(reader), protocol->deliveredCounter()});
    info->read_fn = &readStream;
    info->seek_fn = &seekStream;
    info->size_fn = &streamSize;
    info->close_fn = &closeStream;
    info->cancel_fn = &cancelStream;
    return 0;
}

}  // namespace

RTStreamProtocol::RTStreamProtocol(std::shared_ptr<RTSession> session)
    : _session(std::move(session)) {}

bool RTStreamProtocol::registerProtocolOnMPVHandle(mpv_handle* mpv) {
    if (!mpv) return false;
    return mpv_stream_cb_add_ro(mpv, kScheme, this, &openStream) >= 0;
}

std::optional<RTStreamProtocol::StreamURI> RTStreamProtocol::parseURI(const std::string& uri) {
    std::string rest = uri;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string key = rest.substr(0, slash);
    const size_t indexEnd = rest.find('/', slash + 1);
    const std::string indexText = rest.substr(
        slash + 1, indexEnd == std::string::npos ? std::string::npos : indexEnd - slash - 1);
    if (key.empty() || indexText.empty()) return std::nullopt;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // strtoll: leading white space and a sign allowed, trailing text ignored, no number is 0.
    const long long index = std::strtoll(indexText.c_str(), nullptr, 10);
    return StreamURI{std::move(key), static_cast<std::int64_t>(index)};
}

std::string RTStreamProtocol::uriFor(const std::string& infoHash, std::int64_t fileIndex) {
    return std::string(kScheme) + "://" + infoHash + "/" + std::to_string(fileIndex);
}

std::shared_ptr<RTPieceReader> RTStreamProtocol::openReaderForURI(const std::string& uri) const {
    if (!_session || uri.empty()) return nullptr;
    const std::optional<StreamURI> parsed = parseURI(uri);
    if (!parsed) return nullptr;
    const std::shared_ptr<RTHandle> handle = _session->handleForInfoHash(parsed->infoHash);
    if (!handle) return nullptr;

    const double timeout = metadataTimeout();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeout > 0 ? timeout : 0.0));
    // Woken by the metadata's arrival, or by the torrent leaving the session (which will never
    // bring its metadata).
    if (!handle->waitForMetadata(limit)) return nullptr;
    const auto fileCount = static_cast<std::int64_t>(handle->files().size());
    if (parsed->fileIndex < 0 || parsed->fileIndex >= fileCount) return nullptr;
    auto reader = std::make_shared<RTPieceReader>(handle, parsed->fileIndex);
    _session->registerPieceReader(reader);
    {
        std::lock_guard guard(_readersLock);
        std::erase_if(_readers, [](const auto& weak) { return weak.expired(); });
        _readers.push_back(reader);
    }
    return reader;
}

}  // namespace rillow

namespace rillow {

int RTStreamProtocol::liveReaderCount() const {
    std::lock_guard guard(_readersLock);
    return static_cast<int>(std::count_if(_readers.begin(), _readers.end(),
                                          [](const auto& weak) { return !weak.expired(); }));
}

int RTStreamProtocol::blockedReaderCount() const {
    std::vector<std::shared_ptr<RTPieceReader>> live;
    {
        std::lock_guard guard(_readersLock);
        for (const auto& weak : _readers)
            if (auto reader = weak.lock()) live.push_back(std::move(reader));
    }
    // The readers' own locks are taken outside the list's.
    return static_cast<int>(std::count_if(live.begin(), live.end(), [](const auto& reader) {
        return reader->waitingForPiece() >= 0;
    }));
}

}  // namespace rillow
