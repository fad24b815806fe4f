// A subtitle addon's answers: its manifest and its subtitle lists, read as the client reads them.
#include "fuzz/FuzzTarget.h"
#include "search/TextRules.h"
#include "subtitles/SubtitleAddonClient.h"

#include <QSet>

using namespace rillow;

RILLOW_FUZZ_TARGET(subtitle_addon) {
    if (static_cast<qint64>(size) > SubtitleAddonClient::sessionOptions().maxBodyBytes) return 0;
    const QByteArray body = fuzz::bytesOf(data, size);
    const QString base = QStringLiteral("http://127.0.0.1:9/addon");

    const SubtitleAddonValidation manifest = SubtitleAddonClient::readManifest(body, base);
    if (const auto* info = std::get_if<SubtitleAddonInfo>(&manifest)) {
        FUZZ_CHECK(info->baseURL == base);
        FUZZ_CHECK(!info->name.isEmpty());  // at worst the host
    } else {
        const auto& error = std::get<SubtitleAddonError>(manifest);
        FUZZ_CHECK(!error.message().isEmpty());
    }

    const QList<SubtitleCandidate> candidates = SubtitleAddonClient::parseCandidates(body);
    QSet<QString> ids;
    int lastOrder = -1;
    for (const SubtitleCandidate& c : candidates) {
        // Subtitle addresses are web addresses, nothing else.
        FUZZ_CHECK(isWebURL(c.url));
        FUZZ_CHECK(!ids.contains(c.id));
        ids.insert(c.id);
        FUZZ_CHECK(c.order > lastOrder);
        lastOrder = c.order;
        if (c.fps) FUZZ_CHECK(*c.fps > 0);
        if (c.season) FUZZ_CHECK(*c.season >= 1);
        if (c.episode) FUZZ_CHECK(*c.episode >= 1);
    }

    // The same bytes as an address the user pasted into the settings.
    if (const auto address = SubtitleAddonClient::normalizedAddonBaseURL(QString::fromUtf8(body)))
        FUZZ_CHECK(address->startsWith(QLatin1String("http://")) ||
                   address->startsWith(QLatin1String("https://")));
    return 0;
}
