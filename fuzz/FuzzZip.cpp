// The ZIP reader of downloaded subtitles, and the layered unpacking around it (ZIP in gzip, gzip
// in ZIP), with the transcoder's input and output caps.
#include "fuzz/FuzzTarget.h"
#include "subtitles/SubtitleArchive.h"

using namespace rillow;
using namespace rillow::SubtitleTranscoder;

RILLOW_FUZZ_TARGET(zip) {
    if (static_cast<qsizetype>(size) > kMaxInputBytes) return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const Outcome<Unpacked> member = unzip(bytes);
    if (const auto* unpacked = std::get_if<Unpacked>(&member)) {
        FUZZ_CHECK(unpacked->payload.size() <= kMaxInflatedBytes);
        // The member taken is a subtitle by its name, and only its last path component is kept:
        // nothing of an archive's paths ("../../x.srt") survives.
        FUZZ_CHECK(unpacked->memberName.has_value());
        FUZZ_CHECK(!unpacked->memberName->contains(QLatin1Char('/')));
        FUZZ_CHECK(extensionRank(*unpacked->memberName).has_value());
    }

    const Outcome<Unpacked> layers = unpack(bytes);
    if (const auto* unpacked = std::get_if<Unpacked>(&layers)) {
        FUZZ_CHECK(unpacked->payload.size() <= std::max(kMaxInflatedBytes, bytes.size()));
        if (unpacked->memberName) FUZZ_CHECK(!unpacked->memberName->contains(QLatin1Char('/')));
    }
    return 0;
}
