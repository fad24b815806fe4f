/*
 * Implements the client for one Stremio subtitle addon. `validate` fetches `<base>/manifest.json`
 * and hands the body to `readManifest`, which reports the addon or why it cannot be used.
 * `candidates` fetches a list address built by `subtitlesURL`. `parseCandidates` turns each JSON
 * entry into a `SubtitleCandidate` through `readCandidate` and the key-lookup helpers, and
 * `download` fetches one candidate's file. Each network method checks `mayContact` first and
 * copies `session_` into a local before awaiting. Failures come back as values: an error kind, an
 * empty list or a `SubtitleDownload` without bytes.
 */
#include "subtitles/SubtitleAddonClient.h"

#include "search/Gather.h"
#include "search/NetworkGuard.h"
#include "search/StremioParsing.h"
#include "search/TextRules.h"
#include "subtitles/IcuText.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleArchive.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace rillow {

namespace {

// All error messages share the "rillow::Subtitles" translation context.
QString tr(const char* text) {
    return QCoreApplication::translate("rillow::Subtitles", text);
}

// Qt's trimmed() removes white space and line breaks alike.
QString trimmedText(const QString& text) {
    return text.trimmed();
}

// ---- Lookups over one subtitle entry -------------------------------------------------------

using Keys = std::initializer_list<const char*>;

// The decimal text of a JSON number: integers without a fraction, others as short as exact.
QString numberText(double value) {
    // Whole numbers print as plain integers, so 100000000.0 gives "100000000" rather than an
    // exponent form. The 9e15 bound stays below 2^53, where every integer is exact as a double and
    // the cast to qint64 cannot overflow.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Keys are tried in order. A blank or whitespace-only string falls through to the next key, but a
// number stops the search and returns its text. Null, bool, array and object values are skipped.
std::optional<QString> stringLookup(const QJsonObject& entry, Keys keys) {
    for (const char* key : keys) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isString()) {
            const QString text = trimmedText(value.toString());
            if (!text.isEmpty()) return text;
        } else if (value.isDouble()) {
            return numberText(value.toDouble());
        }
    }
    return std::nullopt;
}

// An optional sign, then decimal digits only, within 64 bits.
std::optional<qint64> strictInteger(const QString& text) {
    // "12" and "+7" pass, while "", "-", " 7", "7.0" and "0x7" give nothing. Digits that overflow
    // 64 bits are caught by toLongLong's ok flag.
    qsizetype at = 0;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
    if (at == text.size()) return std::nullopt;
    for (qsizetype i = at; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A number counts only when finite and whole, so 2.5 is skipped and the next key is tried. Strings
// must pass strictInteger.
std::optional<qint64> integerLookup(const QJsonObject& entry, Keys keys) {
    for (const char* key : keys) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isDouble()) {
            const double number = value.toDouble();
            if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15)
                return static_cast<qint64>(number);
        } else if (value.isString()) {
            if (const auto number = strictInteger(value.toString())) return number;
        }
    }
    return std::nullopt;
}

// Returns true as soon as any key says true. A false or unrecognised value does not stop the
// search, and string values compare case-insensitively, so "TRUE" and "Yes" both count.
bool flagLookup(const QJsonObject& entry, Keys keys) {
    for (const char* key : keys) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isBool() && value.toBool()) return true;
        // Addons that write "1" for true also write 1.
        if (value.isDouble() && value.toDouble() == 1.0) return true;
        if (value.isString()) {
            const QString text = value.toString().toLower();
            if (text == u"true" || text == u"1" || text == u"yes") return true;
        }
    }
    return false;
}

// Case-insensitive. It matches phrases such as "machine translated", "AI-translation" and "auto
// translated", or a bracketed tag such as "[AI]" or "(mt)".
const QString& machineTranslationPattern() {
    static const QString pattern = QStringLiteral(
        "(?i)(\\b(?:ai|machine)[ _-]?translat|[\\[(]\\s*(?:ai|mt)\\s*[\\])]|\\bauto[ "
        "_-]?translat)");
    return pattern;
}

// Matches one bracketed or parenthesised run. Used with replaceAll, it strips every such run, so
// "English [AI]" becomes "English " before trimming.
const QString& bracketedPattern() {
    static const QString pattern = QStringLiteral("[\\[(][^\\])]*[\\])]");
    return pattern;
}

// Season and episode values of 0, negative values, and values beyond int range are treated as
// absent.
std::optional<int> positive(std::optional<qint64> value) {
    if (!value || *value < 1 || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*value);
}

// An entry without a usable http or https "url" yields no candidate. `order` is the entry's
// position in the addon's list.
std::optional<SubtitleCandidate> readCandidate(const QJsonObject& entry, int order) {
    const auto urlText = stringLookup(entry, {"url"});
    if (!urlText) return std::nullopt;
    const QUrl url(*urlText);
    if (!isWebURL(url)) return std::nullopt;

    SubtitleCandidate c;
    c.url = url;
    c.order = order;
    c.rawLanguage = stringLookup(entry, {"lang", "language"}).value_or(QString());
    const auto label = stringLookup(entry, {"label", "title", "name"});

    // An entry is marked machine-translated by its language text, its label, or any explicit flag
    // key.
    c.isAITranslated = icutext::contains(machineTranslationPattern(), c.rawLanguage) ||
                       (label && icutext::contains(machineTranslationPattern(), *label)) ||
                       flagLookup(entry, {"aiTranslated", "ai_translated", "machineTranslated",
                                          "machine_translated"});

    // Bracketed tags are removed before normalising, so "eng (AI)" is read as "eng". A language
    // that is empty after stripping leaves `language` unset.
    const QString bare =
        icutext::replaceAll(bracketedPattern(), c.rawLanguage, QString()).trimmed();
    c.language = bare.isEmpty() ? std::nullopt : normalizedLanguage(bare);

    // Without an "id", the URL text serves as the id, so such entries are deduplicated by URL.
    c.id = stringLookup(entry, {"id"}).value_or(*urlText);
    c.releaseName = stringLookup(entry, {"movieReleaseName", "releaseName", "release"});
    // When no release key is present, the label stands in as the release name.
    if (!c.releaseName) c.releaseName = label;
    c.fileName = stringLookup(entry, {"subtitleFileName", "fileName", "filename", "file_name"});
    c.releaseGroup = stringLookup(entry, {"releaseGroup", "release_group", "group"});
    c.encodingHint = stringLookup(entry, {"SubEncoding", "subEncoding", "encoding"});

    // A "m" field equal to "h" counts as a hash match, alongside the explicit flag keys.
    c.isHashMatch = stringLookup(entry, {"m"}) == QStringLiteral("h") ||
                    flagLookup(entry, {"hashMatch", "moviehashMatch", "moviehash_match",
                                       "matchedByHash", "isHashMatch"});

    // Precedence: explicit flags first, then a release group of "SDH" in any case, and only then
    // the words of the release and file names.
    if (flagLookup(entry, {"hearingImpaired", "hearing_impaired", "hi", "sdh"})) {
        c.isHearingImpaired = true;
    } else if (c.releaseGroup && c.releaseGroup->toUpper() == u"SDH") {
        c.isHearingImpaired = true;
    } else {
        const QStringList words = icutext::words(c.releaseName.value_or(QString()) + u' ' +
                                                 c.fileName.value_or(QString()));
        c.isHearingImpaired = words.contains(u"sdh") || words.contains(u"hi");
    }

    // fpsMilli takes precedence, so 23976 gives 23.976. Otherwise only a positive numeric "fps" is
    // used; a string fps is ignored.
    if (const auto milli = integerLookup(entry, {"fpsMilli"}); milli && *milli >= 1) {
        c.fps = double(*milli) / 1000.0;
    } else if (const QJsonValue fps = entry.value(QLatin1String("fps"));
               fps.isDouble() && fps.toDouble() > 0) {
        c.fps = fps.toDouble();
    }
    c.season = positive(integerLookup(entry, {"season"}));
    c.episode = positive(integerLookup(entry, {"episode"}));
    return c;
}

// ---- Manifest ------------------------------------------------------------------------------

bool providesSubtitles(const QJsonArray& resources) {
    // Manifest resources may be plain strings or objects carrying a "name".
    for (const QJsonValue& resource : resources) {
        if (resource.isString() && resource.toString() == u"subtitles") return true;
        if (resource.isObject()) {
            const QJsonValue name = resource.toObject().value(QLatin1String("name"));
            if (name.isString() && name.toString() == u"subtitles") return true;
        }
    }
    return false;
}

}  // namespace

// ---- Errors --------------------------------------------------------------------------------

QString SubtitleAddonError::message() const {
    // Only the two addon-specific kinds insert the addon's name into the message.
    switch (kind_) {
        case Kind::notSubtitleAddon:
            return tr("“%1” doesn't provide subtitles — it looks like a stream or catalog addon.")
                .arg(name_);
        case Kind::needsConfiguration:
            return tr("“%1” needs to be configured first. Open its configure page, choose your "
                      "languages, and paste the URL it gives you.")
                .arg(name_);
        case Kind::invalidURL:
            return tr("That isn't a web address. Paste the addon's manifest URL.");
        case Kind::unreachable:
            return tr("Couldn't reach the addon. Check the URL and your connection.");
        case Kind::notAnAddon: return tr("That address doesn't serve a Stremio addon manifest.");
    }
    // Reached only for a value outside the enumerated kinds.
    return {};
}

// ---- Client --------------------------------------------------------------------------------

HttpOptions SubtitleAddonClient::sessionOptions() {
    HttpOptions options;
    // 12 s for the request timeout and 30 s for the resource timeout.
    options.requestTimeoutMs = 12'000;
    options.resourceTimeoutMs = 30'000;
    // Nothing larger can be converted, so a larger answer is not worth receiving.
    options.maxBodyBytes = SubtitleTranscoder::kMaxInputBytes;
    return options;
}

// A null session is replaced by a fresh one, so session_ is never null.
SubtitleAddonClient::SubtitleAddonClient(std::shared_ptr<HttpSession> session)
    : session_(session ? std::move(session) : std::make_shared<HttpSession>(sessionOptions())) {}

std::optional<QString> SubtitleAddonClient::normalizedAddonBaseURL(const QString& text) {
    QString address = trimmedText(text);
    static const QString stremio = QStringLiteral("stremio://");
    if (address.startsWith(stremio, Qt::CaseInsensitive))
        address = QStringLiteral("https://") + address.mid(stremio.size());
    return normalizeBaseURL(address);
}

QCoro::Task<SubtitleAddonValidation> SubtitleAddonClient::validate(QString text,
                                                                   CancelToken token) const {
    const auto base = normalizedAddonBaseURL(text);
    // Malformed input is rejected before any network use.
    if (!base) co_return SubtitleAddonError::invalidURL();
    const QUrl manifestURL(*base + QStringLiteral("/manifest.json"));
    if (!isWebURL(manifestURL)) co_return SubtitleAddonError::invalidURL();
    // A host refused by mayContact is reported as unreachable, the same as a connection failure.
    if (!mayContact(manifestURL)) co_return SubtitleAddonError::unreachable();

    // The local copy keeps the session alive across the suspension even if the client is destroyed
    // meanwhile.
    const std::shared_ptr<HttpSession> session = session_;
    const HttpResult result = co_await session->get(manifestURL, token);
    // Transport failure means unreachable, while an HTTP error status means the address is not an
    // addon.
    if (!result.ok()) co_return SubtitleAddonError::unreachable();
    if (!result.response->isSuccess()) co_return SubtitleAddonError::notAnAddon();
    const QByteArray body = result.response->body;
    const QString baseURL = *base;
    // The lambda captures copies of the body and base, so the reading work does not depend on this
    // coroutine's locals.
    auto read = [body, baseURL] { return readManifest(body, baseURL); };
    SubtitleAddonValidation validation = co_await readAnswer(body.size(), std::move(read));
    co_return validation;
}

QString SubtitleAddonClient::contentType(std::optional<int> season, std::optional<int> episode) {
    return (season || episode) ? QStringLiteral("series") : QStringLiteral("movie");
}

QString SubtitleAddonClient::videoID(const QString& imdbID, std::optional<int> season,
                                     std::optional<int> episode) {
    // Both parts are needed; with a season but no episode the plain IMDb id is used. Season 2,
    // episode 5 gives "<id>:2:5".
    if (!season || !episode) return imdbID;
    return imdbID + u':' + QString::number(*season) + u':' + QString::number(*episode);
}

QString SubtitleAddonClient::encodeComponent(const QString& value) {
    // Unicode letters and digits pass unencoded, unlike in plain ASCII encoders. So ":" becomes
    // "%3A", a space becomes "%20", "é" stays as is, and a four-byte emoji becomes four %XX
    // groups.
    static const QString kept = QStringLiteral("-_.!~*'()");
    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    encoded.reserve(value.size());
    icutext::forEachCodePoint(value, [&](char32_t c) {
        const QString character = QString::fromUcs4(&c, 1);
        if (icutext::isLetterOrNumber(c) || (c < 0x80 && kept.contains(character))) {
            encoded += character;
        } else {
            for (const char byte : character.toUtf8()) {
                encoded += QChar(u'%');
                encoded += QChar(hex[uchar(byte) >> 4]);
                encoded += QChar(hex[uchar(byte) & 0xF]);
            }
        }
        // Returning true keeps the iteration going over every code point.
        return true;
    });
    return encoded;
}

std::optional<QUrl> SubtitleAddonClient::subtitlesURL(const QString& baseURL,
                                                      const QString& contentType,
                                                      const QString& videoID,
                                                      const std::optional<QString>& fingerprint,
                                                      std::optional<qint64> fileSize,
                                                      const QString& fileName) {
    // The video id is encoded whole, so "<id>:2:5" becomes "<id>%3A2%3A5". With fingerprint "abc",
    // size 100 and file name "a b.mkv", the path ends
    // "/videoHash=abc&videoSize=100&filename=a%20b.mkv.json".
    QString text =
        baseURL + QStringLiteral("/subtitles/") + contentType + u'/' + encodeComponent(videoID);
    QStringList extra;
    if (fingerprint) {
        extra.append(QStringLiteral("videoHash=") + encodeComponent(*fingerprint));
        if (fileSize)
            extra.append(QStringLiteral("videoSize=") +
                         encodeComponent(QString::number(*fileSize)));
    }
    // A blank file name adds no part, and without a fingerprint the size is dropped too.
    if (const QString name = trimmedText(fileName); !name.isEmpty())
        extra.append(QStringLiteral("filename=") + encodeComponent(name));
    if (!extra.isEmpty()) text += u'/' + extra.join(u'&');
    text += QStringLiteral(".json");
    const QUrl url(text);
    if (!isWebURL(url)) return std::nullopt;
    return url;
}

SubtitleAddonValidation SubtitleAddonClient::readManifest(const QByteArray& body,
                                                          const QString& baseURL) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Bytes that are not valid JSON, or JSON that is not an object, mean notAnAddon.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return SubtitleAddonError::notAnAddon();
    const QJsonObject manifest = document.object();
    const QJsonValue id = manifest.value(QLatin1String("id"));
    const QJsonValue resources = manifest.value(QLatin1String("resources"));
    // A manifest needs a string "id" and an array "resources"; other fields are optional.
    if (!id.isString() || !resources.isArray()) return SubtitleAddonError::notAnAddon();

    QString name;
    if (const QJsonValue value = manifest.value(QLatin1String("name")); value.isString())
        name = trimmedText(value.toString());
    // The display name falls back from the trimmed name to the trimmed id, then to the host.
    if (name.isEmpty()) name = trimmedText(id.toString());
    // A blank id with no name still needs something the user recognises in the message.
    if (name.isEmpty()) name = QUrl(baseURL).host();

    // The subtitles check comes first, so a stream addon that also requires configuration reports
    // notSubtitleAddon.
    if (!providesSubtitles(resources.toArray())) return SubtitleAddonError::notSubtitleAddon(name);
    const QJsonValue hints = manifest.value(QLatin1String("behaviorHints"));
    if (hints.isObject()) {
        const QJsonValue required = hints.toObject().value(QLatin1String("configurationRequired"));
        if (required.isBool() && required.toBool())
            return SubtitleAddonError::needsConfiguration(name);
    }
    // The id is kept untrimmed, while the name is trimmed.
    return SubtitleAddonInfo{baseURL, id.toString(), name};
}

QList<SubtitleCandidate> SubtitleAddonClient::parseCandidates(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Any parse failure yields an empty list rather than an error.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonValue list = document.object().value(QLatin1String("subtitles"));
    if (!list.isArray()) return {};
    const QJsonArray entries = list.toArray();
    // A single non-object entry rejects the whole answer, not just that entry.
    for (const QJsonValue& entry : entries)
        if (!entry.isObject()) return {};

    QList<SubtitleCandidate> candidates;
    QSet<QString> seen;
    // The list order is kept, and for a repeated id the first entry wins.
    for (qsizetype index = 0; index < entries.size(); ++index) {
        auto candidate = readCandidate(entries.at(index).toObject(), int(index));
        if (!candidate || seen.contains(candidate->id)) continue;
        seen.insert(candidate->id);
        candidates.append(std::move(*candidate));
    }
    return candidates;
}

QCoro::Task<QList<SubtitleCandidate>> SubtitleAddonClient::candidates(QUrl url,
                                                                      CancelToken token) const {
    // Any failure, including cancellation after the body arrived, gives an empty list.
    if (!isWebURL(url) || !mayContact(url)) co_return {};
    const std::shared_ptr<HttpSession> session = session_;
    const HttpResult result = co_await session->get(url, token);
    const auto body = result.successBody();
    if (!body || token.isCancelled()) co_return {};
    const QByteArray bytes = *body;
    auto read = [bytes] { return parseCandidates(bytes); };
    QList<SubtitleCandidate> list = co_await readAnswer(bytes.size(), std::move(read));
    co_return list;
}

QCoro::Task<SubtitleDownload> SubtitleAddonClient::download(SubtitleCandidate candidate,
                                                            CancelToken token) const {
    SubtitleDownload outcome;
    // A refused host is reported like a network transport error, with status left at 0.
    if (!mayContact(candidate.url)) {
        outcome.failure = SubtitleDownload::Failure::transport;
        outcome.transportError = HttpError::network;
        co_return outcome;
    }
    const std::shared_ptr<HttpSession> session = session_;
    const HttpResult result = co_await session->get(candidate.url, token);
    if (!result.ok()) {
        outcome.failure = SubtitleDownload::Failure::transport;
        outcome.transportError = result.error;
        co_return outcome;
    }
    // The status is recorded before the success check, so a failed answer still reports it.
    outcome.status = result.response->status;
    if (!result.response->isSuccess()) {
        outcome.failure = SubtitleDownload::Failure::badServerResponse;
        co_return outcome;
    }
    // Bytes are set only on the success path, which keeps `ok()` and `bytes` in step.
    outcome.bytes = result.response->body;
    co_return outcome;
}

}  // namespace rillow
