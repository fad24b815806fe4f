/*
 * Checks displayText, which cleans text before it is shown, through one table of inputs and their
 * exact expected outputs. C0 and C1 controls, DEL, and the bidirectional embeddings, overrides,
 * isolates and marks are dropped. Line breaks, the next-line code and the line and paragraph
 * separators become a space inside the text and vanish at either end. Other scripts, emoji with
 * their joiners, and ordinary spaces stay, and an empty string stays empty.
 */
#include "platform/DisplayText.h"

#include <gtest/gtest.h>

using namespace rillow;

TEST(DisplayText, DropsControlAndBidiCharactersAndKeepsTheRest) {
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    // A high surrogate with no low surrogate after it is not valid UTF-16. The case expects it to
    // become U+FFFD while the following x stays.
    const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("x");
    // In the escape-sequence case only ESC and BEL are removed, so the printable rest stays
    // visible as plain text.
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("Film.2020.1080p"), QStringLiteral("Film.2020.1080p")},
        {"other scripts and emoji", QStringLiteral("Ünïcødé 日本語 🎬 👨‍👩‍👧"),
         QStringLiteral(
             "Ünïcødé 日本語 🎬 👨‍👩‍👧")},  // the joiners of the family stay
        {"escape sequences", QStringLiteral("\x1b[2J\x1b[31mRED\x1b]0;title\x07"),
         QStringLiteral("[2J[31mRED]0;title")},
        {"forged lines", QStringLiteral("name\nRillow: stopped\r\n"),
         QStringLiteral("name Rillow: stopped")},
        {"white space controls at the ends", QStringLiteral("\t\n name \v\f"),
         QStringLiteral(" name ")},  // spaces of the name itself stay
        {"other C0 and DEL",
         QStringLiteral("a") + QChar(0) +
             QStringLiteral("b\x01\x7f"
                            "c"),
         QStringLiteral("abc")},
        {"C1: next line and CSI", QStringLiteral("a\u0085b\u009bc"), QStringLiteral("a bc")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"),
         QStringLiteral("a b c")},
        {"right-to-left override", QStringLiteral("clip\u202Evkm.exe"),
         QStringLiteral("clipvkm.exe")},
        {"embeddings, isolates and marks",
         QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069h\u200Ei\u200Fj"
                        "\u061Ck"),
         QStringLiteral("abcdefghijk")},
        {"lone surrogate", loneSurrogate, QStringLiteral("\uFFFDx")},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(displayText(c.text), c.shown) << c.name;
}
