/*
 * Turns free-form language labels into BCP 47 codes and derives primary subtags, display names,
 * letter sets, fonts and preference lists from them. Every public function starts from
 * `normalizedLanguage`. It consults three tables built once in `tables()`: unknown markers, fixed
 * aliases and English names taken from ICU. Only then does it hand the label to ICU for
 * canonicalisation. `primaryLanguage` cuts the result to its first subtag, and `languageLetters`,
 * `subtitleFont` and `preferredLanguages` key on that subtag.
 */
#include "subtitles/Languages.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <string>

namespace rillow {
namespace {

// Every key in the three tables is lower case, matching the lower-cased label used for lookup.
struct LanguageTables {
    QSet<QString> unknownMarkers;
    QHash<QString, QString> aliases;
    QHash<QString, QString> names;  // English name, lower-cased -> code
};

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

const LanguageTables& tables() {
    // Built on the first call as a function-local static, which C++ initialises once even with
    // concurrent callers; read-only afterwards.
    static const LanguageTables t = [] {
        LanguageTables out;
        for (const char* m : {"und", "unk", "mis", "mul", "zxx", "xx", "none", "unknown", "n/a"})
            out.unknownMarkers.insert(QString::fromLatin1(m));
        const std::pair<const char*, const char*> aliases[] = {
            {"pob", "pt-BR"},   {"pb", "pt-BR"},    {"pom", "pt-MZ"},   {"zht", "zh-Hant"},
            {"cht", "zh-Hant"}, {"zhs", "zh-Hans"}, {"chs", "zh-Hans"}, {"zhe", "zh"},
            {"ze", "zh"},       {"spn", "es-ES"},   {"spl", "es-419"},  {"ea", "es-419"},
            {"mol", "ro"},      {"mo", "ro"},       {"mne", "cnr"}};
        for (const auto& [label, code] : aliases)
            out.aliases.insert(QString::fromLatin1(label), QString::fromLatin1(code));

        const icu::Locale english("en");
        // Only two-letter codes are named, so each English name maps to a two-letter code; when
        // two codes share a name, the one ICU lists first keeps it.
        for (const char* const* code = uloc_getISOLanguages(); *code; ++code) {
            if (std::char_traits<char>::length(*code) != 2) continue;
            icu::UnicodeString display;
            icu::Locale(*code).getDisplayLanguage(english, display);
            const QString name = fromIcu(display).toLower();
            // ICU echoes the code when it has no English name.
            if (name.isEmpty() || name == QLatin1String(*code)) continue;
            if (!out.names.contains(name)) out.names.insert(name, QString::fromLatin1(*code));
        }
        // These are inserted after the ICU names, and insert replaces an existing key, so they win
        // over an identical ICU name.
        out.names.insert(QStringLiteral("portuguese (brazil)"), QStringLiteral("pt-BR"));
        out.names.insert(QStringLiteral("brazilian portuguese"), QStringLiteral("pt-BR"));
        out.names.insert(QStringLiteral("chinese (traditional)"), QStringLiteral("zh-Hant"));
        out.names.insert(QStringLiteral("chinese (simplified)"), QStringLiteral("zh-Hans"));
        out.names.insert(QStringLiteral("persian"), QStringLiteral("fa"));
        out.names.insert(QStringLiteral("farsi"), QStringLiteral("fa"));
        return out;
    }();
    return t;
}

// BCP 47 canonical form through ICU: three-letter codes to two letters where one exists,
// deprecated codes replaced, region upper-case, script title-case. Empty when ill-formed.
QString canonicalTag(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The caller has already turned underscores into hyphens, the separator language tags use.
    icu::Locale locale = icu::Locale::forLanguageTag(text.toStdString(), status);
    if (U_FAILURE(status) || locale.isBogus()) return {};
    locale.canonicalize(status);
    if (U_FAILURE(status)) return {};
    const std::string tag = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status)) return {};
    return QString::fromStdString(tag);
}

QString unknownLanguageText() {
    return QCoreApplication::translate("rillow::Subtitles", "Unknown Language");
}

}  // namespace

// Checks run in a fixed order and the first hit wins: unknown markers, aliases, English names,
// then ICU. "pob" stops at the alias table as "pt-BR", and "English" stops at the name table as
// "en". "pt_BR" becomes "pt-BR", skips the name table because of its hyphen, and is canonicalised
// by ICU.
std::optional<QString> normalizedLanguage(const std::optional<QString>& label) {
    if (!label) return std::nullopt;
    QString text = label->trimmed();
    if (text.isEmpty()) return std::nullopt;
    text.replace(u'_', u'-');
    const QString key = text.toLower();
    const LanguageTables& t = tables();
    if (t.unknownMarkers.contains(key)) return std::nullopt;
    if (auto it = t.aliases.constFind(key); it != t.aliases.constEnd()) return *it;
    // Names are tried only for labels of four or more characters with no hyphen, so codes such as
    // "de" or "eng" go on to ICU instead of being matched as names.
    if (text.size() >= 4 && !text.contains(u'-')) {
        if (auto it = t.names.constFind(key); it != t.names.constEnd()) return *it;
    }
    const QString canonical = canonicalTag(text);
    // "und" is what ICU makes of a tag without a language.
    if (canonical.isEmpty() || canonical == u"und") return std::nullopt;
    // The canonical form is checked against the aliases again, so a label that ICU turns into an
    // alias key still gets the alias's code.
    if (auto it = t.aliases.constFind(canonical.toLower()); it != t.aliases.constEnd()) return *it;
    return canonical;
}

std::optional<QString> primaryLanguage(const std::optional<QString>& label) {
    const auto code = normalizedLanguage(label);
    if (!code) return std::nullopt;
    // SkipEmptyParts keeps a leading hyphen from producing an empty first subtag.
    const QStringList parts = code->split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    return parts.first().toLower();
}

bool isTraditionalChinese(const std::optional<QString>& label) {
    const auto code = normalizedLanguage(label);
    if (!code) return false;
    const QString c = code->toLower();
    // The code is lower-cased first, so both "zh-TW" and "zh-Hant" match: traditional script, or
    // the region TW, HK or MO.
    return c.contains(u"hant") || c.endsWith(u"-tw") || c.endsWith(u"-hk") || c.endsWith(u"-mo");
}

QString languageDisplayName(const std::optional<QString>& label, const QString& localeTag) {
    const auto code = normalizedLanguage(label);
    if (!code) return unknownLanguageText();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale language = icu::Locale::forLanguageTag(code->toStdString(), status);
    QString name;
    if (U_SUCCESS(status)) {
        UErrorCode displayStatus = U_ZERO_ERROR;
        const icu::Locale display =
            localeTag.isEmpty()
                ? icu::Locale::getDefault()
                : icu::Locale::forLanguageTag(localeTag.toStdString(), displayStatus);
        icu::UnicodeString out;
        // A locale tag that fails to parse falls back to ICU's default locale instead of giving no
        // name.
        language.getDisplayName(U_SUCCESS(displayStatus) ? display : icu::Locale::getDefault(),
                                out);
        name = fromIcu(out);
    }
    // When ICU gives no name, the normalised code itself is shown.
    if (name.isEmpty()) name = *code;
    // Upper-case the first character only (a code point, which may be a surrogate pair).
    const qsizetype first = name[0].isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first).toUpper() + name.mid(first);
}

QString languageDisplayName(const std::optional<QString>& label) {
    return languageDisplayName(label, QString());
}

std::optional<QString> languageLetters(const std::optional<QString>& label) {
    const auto primary = primaryLanguage(label);
    if (!primary) return std::nullopt;
    // Built once on the first call; each `add` maps every listed primary subtag to the same letter
    // string.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        auto add = [&](std::initializer_list<const char*> languages, const char* letters) {
            for (const char* l : languages)
                t.insert(QString::fromLatin1(l), QString::fromUtf8(letters));
        };
        const char* serbianCyrillic = "абвгдђежзијклљмнњопрстћуфхцчџш";
        add({"lt"}, "ąčęėįšųūž");
        add({"lv"}, "āčēģīķļņšūž");
        add({"et"}, "äöõüšž");
        add({"pl"}, "ąćęłńóśźż");
        add({"cs"}, "áčďéěíňóřšťúůýž");
        add({"sk"}, "áäčďéíĺľňóôŕšťúýž");
        add({"hu"}, "áéíóöőúüű");
        // Legacy Romanian text has the cedilla forms; they are mended after decoding.
        add({"ro"}, "ăâîșțşţ");
        add({"hr", "bs"}, "čćđšž");
        add({"sl"}, "čšžćđ");
        add({"sq"}, "çë");
        add({"tr"}, "çğıöşüâîûİ");
        add({"az"}, "çəğıöşüİ");
        add({"de"}, "äöüß");
        add({"fr"}, "àâæçéèêëîïôœùûüÿ");
        add({"es"}, "áéíñóúü");
        add({"pt"}, "áâãàçéêíóôõú");
        add({"it"}, "àèéìíîòóùú");
        add({"nl"}, "áàéèëíïóöúü");
        add({"ca"}, "àçèéíïòóúü");
        add({"sv"}, "åäöé");
        add({"da", "no", "nb", "nn"}, "æøåé");
        add({"fi"}, "äöåšž");
        add({"is"}, "áðéíóúýþæö");
        add({"ru"}, "абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
        add({"uk"}, "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя");
        add({"be"}, "абвгдеёжзійклмнопрстуўфхцчшыьэюя");
        add({"bg"}, "абвгдежзийклмнопрстуфхцчшщъьюяѝ");
        add({"mk"}, "абвгдѓежзѕијклљмнњопрстќуфхцчџш");
        // Serbian and Montenegrin are written in both scripts.
        t.insert(QStringLiteral("sr"),
                 QString::fromUtf8(serbianCyrillic) + QString::fromUtf8("čćđšž"));
        t.insert(QStringLiteral("cnr"),
                 QString::fromUtf8(serbianCyrillic) + QString::fromUtf8("čćđšžśź"));
        return t;
    }();
    // Only the primary subtag is looked up, so "pt-BR" gets the "pt" letters.
    if (auto it = table.constFind(*primary); it != table.constEnd()) return *it;
    return std::nullopt;
}

std::optional<QString> subtitleFont(const std::optional<QString>& label) {
    const auto primary = primaryLanguage(label);
    if (!primary) return std::nullopt;
    // The primary subtag alone cannot tell traditional from simplified, so the full label decides
    // the Chinese font.
    if (*primary == u"zh")
        return isTraditionalChinese(label) ? QStringLiteral("Noto Sans CJK TC")
                                           : QStringLiteral("Noto Sans CJK SC");
    if (*primary == u"ja") return QStringLiteral("Noto Sans CJK JP");
    return std::nullopt;
}

// The stored label comes first so it outranks the system list. Each entry is cut to its primary
// subtag and only its first occurrence is kept: stored "pt_BR" with system "pt-PT", "en-US" gives
// "pt", "en".
QStringList preferredLanguages(const std::optional<QString>& stored, const QStringList& system) {
    QStringList all;
    if (stored) all.append(*stored);
    all.append(system);
    QStringList out;
    for (const QString& label : std::as_const(all)) {
        const auto primary = primaryLanguage(label);
        if (primary && !out.contains(*primary)) out.append(*primary);
    }
    return out;
}

QStringList systemPreferredLanguages() {
    // Qt's UI languages for the system locale, in its order of preference.
    return QLocale::system().uiLanguages();
}

}  // namespace rillow
