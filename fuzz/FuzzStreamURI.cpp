// The stream URI mpv hands to the stream protocol ("rillow://<info hash>/<file index>").
#include "engine/RTStreamProtocol.h"
#include "fuzz/FuzzTarget.h"

using namespace rillow;

RILLOW_FUZZ_TARGET(stream_uri) {
    const std::string uri(reinterpret_cast<const char*>(data), size);
    const auto parsed = RTStreamProtocol::parseURI(uri);
    if (!parsed) return 0;
    FUZZ_CHECK(!parsed->infoHash.empty());
    FUZZ_CHECK(parsed->infoHash.find('/') == std::string::npos);
    FUZZ_CHECK(std::none_of(parsed->infoHash.begin(), parsed->infoHash.end(),
                            [](char c) { return c >= 'A' && c <= 'Z'; }));
    // What the player builds from a parsed URI names the same file.
    FUZZ_CHECK(RTStreamProtocol::parseURI(
                   RTStreamProtocol::uriFor(parsed->infoHash, parsed->fileIndex)) == parsed);
    return 0;
}
