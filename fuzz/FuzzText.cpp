// Text decoding and transcoding of downloaded subtitles: the first byte picks the language and
// encoding the addon claims and the name hint; the rest is the download.
#include "fuzz/FuzzTarget.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleTranscoder.h"

using namespace rillow;
using namespace rillow::SubtitleTranscoder;

namespace {

const std::optional<QString> kLanguages[] = {
    std::nullopt,          QStringLiteral("en"), QStringLiteral("ru"),     QStringLiteral("ro"),
    QStringLiteral("ja"),  QStringLiteral("ko"), QStringLiteral("ar"),     QStringLiteral("zh"),
    QStringLiteral("pob"), QStringLiteral("el"), QStringLiteral("French"), QStringLiteral("xx"),
};
const std::optional<QString> kEncodings[] = {
    std::nullopt,
    QStringLiteral("CP1251"),
    QStringLiteral("utf8"),
    QStringLiteral("no such charset"),
};
const std::optional<QString> kNames[] = {
    std::nullopt,
    QStringLiteral("movie.ass"),
    QStringLiteral("movie.sub"),
    QStringLiteral("movie.txt"),
};

bool isKnownFormat(const QString& format) {
    for (const char* known : {"srt", "ass", "ssa", "vtt", "sub", "smi", "txt"})
        if (format == QLatin1String(known)) return true;
    return false;
}

}  // namespace

RILLOW_FUZZ_TARGET(text) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    const QByteArrayView body(reinterpret_cast<const char*>(data + 1),
                              static_cast<qsizetype>(size - 1));
    const auto& language = kLanguages[(choice & 0x0F) % std::size(kLanguages)];
    const auto& encoding = kEncodings[(choice >> 4) & 3];
    const auto& name = kNames[(choice >> 6) & 3];

    const Outcome<Result> outcome = transcode(body, language, encoding, name);
    if (const auto* result = std::get_if<Result>(&outcome)) {
        const SubtitleText& subtitle = result->subtitle;
        FUZZ_CHECK(isKnownFormat(subtitle.format));
        FUZZ_CHECK(!subtitle.text.trimmed().isEmpty());
        FUZZ_CHECK(!subtitle.text.contains(QChar(0)));
        // What is handed to the renderer is already within its bounds.
        FUZZ_CHECK(limitRenderCost(subtitle.text, subtitle.format) == subtitle.text);
        if (normalizedLanguage(language)) FUZZ_CHECK(!result->detectedLanguage);
    }

    // The bytes as text of each format: the bounds hold after one pass.
    const QString text = decodeText(body, language, encoding);
    for (const QString& format : {QStringLiteral("ass"), QStringLiteral("srt")}) {
        const QString limited = limitRenderCost(text, format);
        FUZZ_CHECK(limitRenderCost(limited, format) == limited);
        FUZZ_CHECK(limited.size() <= text.size());
    }
    FUZZ_CHECK(isKnownFormat(detectFormat(text, name)));
    return 0;
}
