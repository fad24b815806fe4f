// gzip and DEFLATE unpacking: the HTTP session's content decoder and the subtitle archive's
// gunzip and raw inflate. The first byte picks the declared encoding and how the body is split
// into the pieces a transfer delivers; the rest is the body.
#include "fuzz/FuzzTarget.h"
#include "platform/ContentDecoder.h"
#include "platform/HttpSession.h"
#include "subtitles/SubtitleArchive.h"

using namespace rillow;

namespace {

struct Decoded {
    ContentDecoder::Outcome outcome;
    QByteArray out;
};

// Feeds `body` in pieces of `piece` bytes (all at once for 0), then finishes.
Decoded decode(const QByteArray& encoding, QByteArrayView body, qsizetype piece, qint64 cap) {
    ContentDecoder decoder(encoding, cap);
    Decoded d{ContentDecoder::Outcome::ok, {}};
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += step) {
        d.outcome = decoder.feed(body.data() + at, std::min(step, body.size() - at), d.out);
        if (d.outcome != ContentDecoder::Outcome::ok) return d;
    }
    d.outcome = decoder.finish();
    return d;
}

}  // namespace

RILLOW_FUZZ_TARGET(inflate) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const QByteArrayView body(reinterpret_cast<const char*>(data + 1),
                              static_cast<qsizetype>(size - 1));
    const qint64 cap = HttpOptions{}.maxBodyBytes;
    if (body.size() > cap) return 0;

    static const QByteArray encodings[] = {"gzip", "deflate", "x-gzip", "gzip, identity"};
    const QByteArray& encoding = encodings[mode & 3];
    // How a transfer splits a body must not change what it decodes to.
    static const qsizetype pieces[] = {1, 2, 3, 7, 64, 1000, 4096, 65536};
    const Decoded whole = decode(encoding, body, 0, cap);
    const Decoded split = decode(encoding, body, pieces[(mode >> 2) & 7], cap);
    FUZZ_CHECK(whole.outcome == split.outcome);
    if (whole.outcome == ContentDecoder::Outcome::ok) FUZZ_CHECK(whole.out == split.out);
    FUZZ_CHECK(whole.out.size() <= cap + 1);

    using namespace SubtitleTranscoder;
    if (body.size() <= kMaxInputBytes) {
        const auto gunzipped = gunzip(body);
        if (const auto* out = std::get_if<QByteArray>(&gunzipped))
            FUZZ_CHECK(out->size() <= kMaxInflatedBytes);
        const qsizetype rawCap = (mode & 0x20) ? 4096 : kMaxInflatedBytes;
        const auto inflated = inflateRaw(body, rawCap);
        if (const auto* out = std::get_if<QByteArray>(&inflated)) FUZZ_CHECK(out->size() <= rawCap);
    }
    return 0;
}
