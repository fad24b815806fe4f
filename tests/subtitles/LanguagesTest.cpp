// Language labels to codes, primary subtags, display names, fonts and preferred languages.
#include "subtitles/Languages.h"
#include "tests/subtitles/Printers.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace rillow;

namespace {
// Wraps a UTF-8 literal as an engaged optional, so expectations compare directly with the
// functions' optional results. An empty literal gives an empty string, not nullopt.
std::optional<QString> s(const char* text) {
    return QString::fromUtf8(text);
}

// Pins ICU's process-wide default locale to en_US for each test, so display names do not depend on
// the machine. The previous default is restored afterwards, because DisplayNames changes it.
class Languages : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        saved_ = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }
    icu::Locale saved_;
};
}  // namespace

TEST_F(Languages, Normalization) {
    // An empty expected code means the label must give nullopt. The cases include case folding,
    // surrounding whitespace, English names, legacy codes and full tags.
    const std::pair<const char*, const char*> cases[] = {
        {"pt_BR", "pt-BR"},
        {"PT_br", "pt-BR"},
        {"pob", "pt-BR"},
        {"POB", "pt-BR"},
        {"pb", "pt-BR"},
        {"pom", "pt-MZ"},
        {"zht", "zh-Hant"},
        {"chs", "zh-Hans"},
        {"ze", "zh"},
        {"spl", "es-419"},
        {"ea", "es-419"},
        {"spn", "es-ES"},
        {"mol", "ro"},
        {"mne", "cnr"},
        {"English", "en"},
        {"  german\n", "de"},
        {"Chinese (Traditional)", "zh-Hant"},
        {"chinese (simplified)", "zh-Hans"},
        {"Brazilian Portuguese", "pt-BR"},
        {"Portuguese (Brazil)", "pt-BR"},
        {"Farsi", "fa"},
        {"Persian", "fa"},
        {"eng", "en"},  // three-letter codes to two letters
        {"fre", "fr"},
        {"ger", "de"},
        {"rum", "ro"},
        {"iw", "he"},  // deprecated code replaced
        {"en", "en"},
        {"zh-tw", "zh-TW"},
        {"zh_hant", "zh-Hant"},
        {"sr-latn-rs", "sr-Latn-RS"},
        {"xx", ""},
        {"n/a", ""},
        {"N/A", ""},
        {"und", ""},
        {"Unknown", ""},
        {"", ""},
        {"   ", ""},
        {"Français", ""},  // not an English name and not a tag
        {"12", ""},
    };
    for (const auto& [label, code] : cases) {
        SCOPED_TRACE(label);
        // *code is zero only for the empty expected string.
        if (*code)
            EXPECT_EQ(normalizedLanguage(s(label)), s(code));
        else
            EXPECT_EQ(normalizedLanguage(s(label)), std::nullopt);
    }
    EXPECT_EQ(normalizedLanguage(std::nullopt), std::nullopt);
}

TEST_F(Languages, PrimaryAndTraditional) {
    EXPECT_EQ(primaryLanguage(s("pt-BR")), s("pt"));
    EXPECT_EQ(primaryLanguage(s("zh-Hant")), s("zh"));
    EXPECT_EQ(primaryLanguage(s("pob")), s("pt"));
    EXPECT_EQ(primaryLanguage(s("English")), s("en"));
    EXPECT_EQ(primaryLanguage(s("xx")), std::nullopt);
    // Traditional means the Hant script, a Taiwan, Hong Kong or Macau region, or a label that maps
    // to one of these.
    for (const char* yes : {"zh-Hant", "zht", "zh-TW", "zh_HK", "zh-MO", "Chinese (Traditional)"})
        EXPECT_TRUE(isTraditionalChinese(s(yes))) << yes;
    // "mo" is rejected because it is a language label, not a region; LanguageLetters treats it as
    // Romanian.
    for (const char* no : {"zh", "zh-Hans", "zh-CN", "ja", "", "mo"})
        EXPECT_FALSE(isTraditionalChinese(s(no))) << no;
}

TEST_F(Languages, DisplayNames) {
    EXPECT_EQ(languageDisplayName(s("en")), QStringLiteral("English"));
    EXPECT_EQ(languageDisplayName(s("pob")), QStringLiteral("Portuguese (Brazil)"));
    // Unrecognised labels and a missing label both fall back to the same fixed English text.
    EXPECT_EQ(languageDisplayName(s("n/a")), QStringLiteral("Unknown Language"));
    EXPECT_EQ(languageDisplayName(std::nullopt), QStringLiteral("Unknown Language"));
    // In the user's locale, first letter upper-cased.
    EXPECT_EQ(languageDisplayName(s("en"), QStringLiteral("de")), QStringLiteral("Englisch"));
    EXPECT_EQ(languageDisplayName(s("de"), QStringLiteral("fr")), QStringLiteral("Allemand"));
    UErrorCode status = U_ZERO_ERROR;
    // Without that argument the ICU default is used, so changing it here changes the result.
    // TearDown puts it back.
    icu::Locale::setDefault(icu::Locale("es"), status);
    EXPECT_EQ(languageDisplayName(s("en")), QStringLiteral("Inglés"));
}

TEST_F(Languages, SubtitleFonts) {
    // Traditional-Chinese labels get the TC font, other Chinese the SC font, and Japanese the JP
    // font. Languages outside these, such as Korean, get none.
    EXPECT_EQ(subtitleFont(s("zh-TW")), s("Noto Sans CJK TC"));
    EXPECT_EQ(subtitleFont(s("zht")), s("Noto Sans CJK TC"));
    EXPECT_EQ(subtitleFont(s("zh")), s("Noto Sans CJK SC"));
    EXPECT_EQ(subtitleFont(s("zh-Hans")), s("Noto Sans CJK SC"));
    EXPECT_EQ(subtitleFont(s("ja")), s("Noto Sans CJK JP"));
    EXPECT_EQ(subtitleFont(s("ko")), std::nullopt);
    EXPECT_EQ(subtitleFont(std::nullopt), std::nullopt);
}

TEST_F(Languages, LanguageLetters) {
    // Labels reach their language's table; languages without one have none.
    const std::pair<const char*, const char*> cases[] = {
        {"Lithuanian", "ė"}, {"lit", "ų"}, {"lv_LV", "ķ"},   {"et", "õ"}, {"pol", "ł"},
        {"mo", "ț"},         {"tr", "ı"},  {"sr-Latn", "đ"}, {"sr", "ђ"}, {"pob", "ã"},
    };
    for (const auto& [label, letter] : cases) {
        // The letters come back as one QString, so contains checks a single character.
        const auto letters = languageLetters(s(label));
        ASSERT_TRUE(letters.has_value()) << label;
        EXPECT_TRUE(letters->contains(QString::fromUtf8(letter))) << label;
    }
    // Languages without a table, unknown codes and the empty label all give nullopt.
    for (const char* none : {"en", "ko", "xx", ""})
        EXPECT_EQ(languageLetters(s(none)), std::nullopt);
    // Every table holds only letters beyond ASCII (one typo would weigh a wrong decoding up).
    for (const char* code : {"lt", "lv", "et", "pl", "cs", "sk", "hu", "ro", "hr", "sl", "sq",
                             "tr", "az", "de", "fr", "es", "pt", "it", "nl", "ca", "sv", "da",
                             "fi", "is", "ru", "uk", "be", "bg", "mk", "sr", "cnr"}) {
        const auto letters = languageLetters(s(code));
        ASSERT_TRUE(letters.has_value()) << code;
        // Each character must be both a letter and outside ASCII.
        for (QChar c : *letters) EXPECT_TRUE(c.unicode() > 0x7F && c.isLetter()) << code;
    }
}

TEST_F(Languages, PreferredLanguages) {
    // The result is primary subtags without repeats, with the given language first. pob gives pt,
    // en-US gives en, pt-PT repeats pt and is dropped, xx is not a language, de_DE gives de, and
    // the final en is already there.
    EXPECT_EQ(preferredLanguages(
                  s("pob"), {QStringLiteral("en-US"), QStringLiteral("pt-PT"), QStringLiteral("xx"),
                             QStringLiteral("de_DE"), QStringLiteral("en")}),
              (QStringList{QStringLiteral("pt"), QStringLiteral("en"), QStringLiteral("de")}));
    // Without a subject language, only the listed locales' primaries remain.
    EXPECT_EQ(preferredLanguages(std::nullopt, {QStringLiteral("fr-CA")}),
              QStringList{QStringLiteral("fr")});
    EXPECT_TRUE(preferredLanguages(std::nullopt, {}).isEmpty());
}
