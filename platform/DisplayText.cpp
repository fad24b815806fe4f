/*
 * Walks the UTF-16 string once, joining each valid surrogate pair into one code point and turning
 * a lone surrogate into U+FFFD, then asks ICU's category and properties whether to keep, drop or
 * count the character as a break. A break only sets a pending flag, so a run of them yields at
 * most one space, written before the next kept character and only when something was kept before
 * it.
 */
#include "platform/DisplayText.h"

#include <unicode/uchar.h>

namespace rillow {

namespace {

enum class Treatment { keep, drop, space };

Treatment treatmentOf(char32_t c) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool separator = type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    if (type == U_CONTROL_CHAR || separator)
        return u_isUWhiteSpace(static_cast<UChar32>(c)) ? Treatment::space : Treatment::drop;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL)) return Treatment::drop;
    return Treatment::keep;
}

}  // namespace

QString displayText(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        bool pair = false;
        if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            pair = true;
        } else if (unit.isSurrogate()) {
            c = QChar::ReplacementCharacter;
        }
        switch (treatmentOf(c)) {
            case Treatment::drop: break;
            case Treatment::space: pendingSpace = true; break;
            case Treatment::keep:
                if (pendingSpace && !out.isEmpty()) out += QLatin1Char(' ');
                pendingSpace = false;
                // A pair is copied as its two original units; a single unit, U+FFFD included, is
                // written from c.
                if (pair) {
                    out += unit;
                    out += text.at(i + 1);
                } else {
                    out += QChar(static_cast<char16_t>(c));
                }
                break;
        }
        if (pair) ++i;
    }
    return out;
}

void printDisplayLine(std::FILE* stream, const QString& line) {
    std::fputs(displayText(line).toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace rillow
