#pragma once
// Undoes an HTTP response's Content-Encoding, strictly.
//
// We ask for "gzip, deflate" only and decode here rather than in the transport, because a
// stream that stops before its end (a half gzip member with a correct Content-Length) must be a
// failure, and the output must stop at the body cap however much a small input expands to.
// Any thread; one decoder per response; not thread-safe.

#include <QByteArray>
#include <memory>

namespace rillow {

class ContentDecoder {
public:
    enum class Outcome { ok, tooLarge, corrupt, unsupported };

    // `contentEncoding` is the response's header value ("" or "identity": no decoding).
    ContentDecoder(const QByteArray& contentEncoding, qint64 maxOutputBytes);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Appends the decoded form of `length` received bytes to `out`. `tooLarge` as soon as `out`
    // would pass the cap (at most one inflate step past it is ever held); `unsupported` for an
    // encoding we did not ask for.
    Outcome feed(const char* data, qsizetype length, QByteArray& out);
    // After the last byte: `corrupt` when a compressed stream did not reach its end (an empty
    // body, as for HEAD or 204, is complete).
    Outcome finish();

    static constexpr const char* kAcceptEncoding = "gzip, deflate";

private:
    struct Inflater;
    enum class Kind { identity, gzip, deflate, unsupported };
    Kind kind_;
    qint64 cap_;
    qint64 received_ = 0;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace rillow
