#include "platform/ContentDecoder.h"

#include <zlib.h>
#include <QList>
#include <algorithm>

namespace rillow {

namespace {

// Output is grown by at most this much per inflate call.
constexpr qsizetype kInflateStep = 64 * 1024;

}  // namespace

struct ContentDecoder::Inflater {
    z_stream stream{};
    bool initialized = false;
    bool ended = false;  // the stream (or the last gzip member so far) reached its end
    QByteArray sniffed;  // the first byte of a deflate body, until the second arrives

    ~Inflater() {
        if (initialized) inflateEnd(&stream);
    }
};

ContentDecoder::ContentDecoder(const QByteArray& contentEncoding, qint64 maxOutputBytes)
    : cap_(maxOutputBytes) {
    QList<QByteArray> codings;
    for (const QByteArray& part : contentEncoding.toLower().split(',')) {
        const QByteArray coding = part.trimmed();
        if (!coding.isEmpty() && coding != "identity") codings.append(coding);
    }
    if (codings.isEmpty())
        kind_ = Kind::identity;
    else if (codings.size() > 1)
        kind_ = Kind::unsupported;
    else if (codings.front() == "gzip" || codings.front() == "x-gzip")
        kind_ = Kind::gzip;
    else if (codings.front() == "deflate")
        kind_ = Kind::deflate;
    else
        kind_ = Kind::unsupported;
    if (kind_ == Kind::gzip || kind_ == Kind::deflate) inflater_ = std::make_unique<Inflater>();
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Outcome ContentDecoder::feed(const char* data, qsizetype length, QByteArray& out) {
    if (length <= 0) return Outcome::ok;
    received_ += length;
    if (kind_ == Kind::unsupported) return Outcome::unsupported;
    if (kind_ == Kind::identity) {
        if (out.size() + length > cap_) return Outcome::tooLarge;
        out.append(data, length);
        return Outcome::ok;
    }

    Inflater& in = *inflater_;
    QByteArray joined;
    if (!in.initialized) {
        int windowBits = 16 + MAX_WBITS;  // gzip only
        if (kind_ == Kind::deflate) {
            // "deflate" should be zlib-wrapped, but servers also send raw deflate; the zlib
            // header (a check value over its two bytes) tells them apart.
            in.sniffed.append(data, length);
            if (in.sniffed.size() < 2) return Outcome::ok;
            const auto b0 = static_cast<unsigned char>(in.sniffed[0]);
            const auto b1 = static_cast<unsigned char>(in.sniffed[1]);
            const bool zlibHeader = (b0 & 0x0F) == Z_DEFLATED && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibHeader ? MAX_WBITS : -MAX_WBITS;
            joined.swap(in.sniffed);
            data = joined.constData();
            length = joined.size();
        }
        if (inflateInit2(&in.stream, windowBits) != Z_OK) return Outcome::corrupt;
        in.initialized = true;
    }

    in.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    in.stream.avail_in = static_cast<uInt>(length);
    for (;;) {
        if (in.ended) {
            if (in.stream.avail_in == 0) return Outcome::ok;
            // Only gzip allows more after the end: another member.
            if (kind_ != Kind::gzip || inflateReset(&in.stream) != Z_OK) return Outcome::corrupt;
            in.ended = false;
        }
        // Never hold more than one byte past the cap: that byte is what says "too large".
        const qsizetype room = cap_ + 1 - out.size();
        if (room <= 0) return Outcome::tooLarge;
        const qsizetype step = std::min(room, kInflateStep);
        const qsizetype before = out.size();
        out.resize(before + step);
        in.stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        in.stream.avail_out = static_cast<uInt>(step);
        const int result = inflate(&in.stream, Z_NO_FLUSH);
        out.resize(before + step - in.stream.avail_out);
        if (out.size() > cap_) return Outcome::tooLarge;
        if (result == Z_STREAM_END) {
            in.ended = true;
            continue;
        }
        if (result == Z_OK) {
            if (in.stream.avail_in == 0 && in.stream.avail_out != 0) return Outcome::ok;
            continue;
        }
        if (result == Z_BUF_ERROR && in.stream.avail_in == 0) return Outcome::ok;
        return Outcome::corrupt;
    }
}

ContentDecoder::Outcome ContentDecoder::finish() {
    if (kind_ == Kind::identity || received_ == 0) return Outcome::ok;
    if (kind_ == Kind::unsupported) return Outcome::unsupported;
    return inflater_->ended ? Outcome::ok : Outcome::corrupt;
}

}  // namespace rillow
