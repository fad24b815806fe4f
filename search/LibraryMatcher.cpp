/*
 * Matches names against a pattern regardless of case and Unicode composition. The constructor
 * resolves the locale once and stores the pattern folded, so matches only has to fold the name.
 * matchesFolded is a plain substring search on two strings that are already folded.
 */
#include "search/LibraryMatcher.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <QLocale>

namespace rillow {

namespace {

// Turkish and Azerbaijani fold I to dotless ı and İ to i; everyone else folds I to i.
bool turkicCase(const QString& locale) {
    // Keeps only the language part, so "tr_TR" and "tr-TR" both give "tr".
    const QString language = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    return language == QLatin1String("tr") || language == QLatin1String("az");
}

}  // namespace

LibraryMatcher::LibraryMatcher(const QString& pattern, const QString& locale)
    : locale_(locale.isEmpty() ? QLocale::system().name() : locale),
      pattern_(fold(pattern, locale_)) {}

bool LibraryMatcher::matchesFolded(const QString& foldedName) const {
    return pattern_.isEmpty() || foldedName.contains(pattern_);
}

QString LibraryMatcher::fold(const QString& text, const QString& locale) {
    if (text.isEmpty()) return text;
    const QString name = locale.isEmpty() ? QLocale::system().name() : locale;
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()),
                               static_cast<int32_t>(text.size()));
    unicode.foldCase(turkicCase(name) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU cannot provide or apply NFC, the case-folded text is returned without normalization.
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = nfc->normalize(unicode, status);
        if (U_SUCCESS(status)) unicode = normal;
    }
    // Both sides count UTF-16 code units, so the length passes straight through.
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

}  // namespace rillow
