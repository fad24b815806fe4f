/*
 * Reads one RSS, RDF or Atom document with a streaming XML reader and collects its items, also
 * recording whether the root marks a feed or an indexer error. parse drives the reader: it tracks
 * the element depth to find the root, and passes each start and end tag to startElement and
 * endElement. Those fill the item that is open in current_. Character data collects in text_;
 * startElement clears it, so at an end tag it holds the text of the last leaf. htmlToPlainText,
 * with its entity tables, flattens titles that are escaped HTML.
 */
#include "search/FeedParser.h"

#include "search/TextRules.h"

#include <QHash>
#include <QXmlStreamReader>
#include <array>
#include <utility>

namespace rillow {

namespace {

// Attribute names are matched exactly as written; with namespace processing off the qualified
// name is the name as it appears in the document.
std::optional<QString> attribute(const QXmlStreamAttributes& attributes, QLatin1String name) {
    // Only the first attribute with the name counts, and names are compared case-sensitively, so
    // "URL" does not match "url".
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == name) return a.value().toString();
    return std::nullopt;
}

// The name without its prefix: ezRSS elements come as "torrent:magnetURI" or with any prefix
// the feed chose for that namespace.
QStringView localName(const QString& name) {
    // The last colon counts, so "a:b:c" gives "c"; a name without a colon comes back whole.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView(name) : QStringView(name).mid(colon + 1);
}

// An Atom `rel`: absent means "alternate"; the IANA registry's full IRIs mean the short names.
QString atomRelation(const QXmlStreamAttributes& attributes) {
    static const QLatin1String iana("http://www.iana.org/assignments/relation/");
    // A missing rel and one that is only white space both end up empty here, and both become
    // "alternate". A rel written as the registry's full IRI loses its prefix, so the full form of
    // "enclosure" matches the short name.
    QString rel = attribute(attributes, QLatin1String("rel")).value_or(QString()).trimmed();
    if (rel.startsWith(iana, Qt::CaseInsensitive)) rel = rel.mid(iana.size());
    return rel.isEmpty() ? QStringLiteral("alternate") : rel.toLower();
}

// HTML 4's named character references: Latin-1 (U+00A0 to U+00FF, in order) and the special
// and typographic ones that occur in titles.
constexpr std::array<const char*, 96> kLatin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

const QHash<QString, char32_t>& namedEntities() {
    // The table is built once on first use; each Latin-1 name maps to U+00A0 plus its index, so
    // "nbsp" (index 0) gives U+00A0 and "yuml" (index 95) gives U+00FF.
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> t = {
            {"quot", 34},     {"amp", 38},      {"apos", 39},     {"lt", 60},
            {"gt", 62},       {"OElig", 338},   {"oelig", 339},   {"Scaron", 352},
            {"scaron", 353},  {"Yuml", 376},    {"circ", 710},    {"tilde", 732},
            {"ensp", 8194},   {"emsp", 8195},   {"thinsp", 8201}, {"ndash", 8211},
            {"mdash", 8212},  {"lsquo", 8216},  {"rsquo", 8217},  {"sbquo", 8218},
            {"ldquo", 8220},  {"rdquo", 8221},  {"bdquo", 8222},  {"dagger", 8224},
            {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240},
            {"prime", 8242},  {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},
            {"trade", 8482},
        };
        for (size_t i = 0; i < kLatin1Entities.size(); ++i)
            t.insert(QString::fromLatin1(kLatin1Entities[i]), char32_t(0xA0 + i));
        return t;
    }();
    return table;
}

// The character a reference between "&" and ";" stands for; nothing when it names none.
std::optional<char32_t> characterReference(QStringView body) {
    // Numeric references: "#x41" reads hex digits "41", and "#65" reads decimal; a bare "#" or
    // "#x" leaves no digits and is rejected.
    if (body.startsWith(u'#')) {
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const QStringView digits = body.mid(hex ? 2 : 1);
        bool ok = false;
        const uint value = digits.toUInt(&ok, hex ? 16 : 10);
        // A sign is rejected explicitly, so "#+65" and "#-1" stay text.
        if (!ok || digits.isEmpty() || digits[0] == u'+' || digits[0] == u'-') return std::nullopt;
        // What HTML turns invalid references into.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return char32_t(0xFFFD);
        return char32_t(value);
    }
    // Named references are matched case-sensitively: "Eacute" and "eacute" are different
    // characters, and "AMP" names nothing.
    const auto found = namedEntities().constFind(body.toString());
    if (found == namedEntities().constEnd()) return std::nullopt;
    return *found;
}

// Elements whose text is no text a reader sees.
bool isHiddenElement(QStringView tag) {
    return tag.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0 ||
           tag.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0;
}

// The longest text between "&" and ";" read as a reference ("#x10FFFF", "thinsp" and the like).
constexpr qsizetype kMaxReferenceLength = 11;

bool breaksLine(QStringView tag) {
    // Each of these tags, opening or closing, adds one space so that words from separate blocks do
    // not run together; simplified later merges repeated spaces.
    for (const char* name :
         {"br", "p", "div", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "hr"})
        if (tag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QString htmlToPlainText(const QString& html) {
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    // While this holds a name, every character and every tag is skipped until the matching closing
    // tag arrives.
    QString hiddenUntil;  // the closing tag that ends a script or style element
    while (i < html.size()) {
        const QChar c = html[i];
        // As in HTML, "<" starts a tag only before a letter, "/" or "!"; otherwise it is text.
        const QChar next = i + 1 < html.size() ? html[i + 1] : QChar();
        // A "<" followed by a space or digit, as in "a < b", is copied as text.
        if (c == u'<' && (next.isLetter() || next == u'/' || next == u'!')) {
            const qsizetype close = html.indexOf(u'>', i + 1);
            // Everything from an unclosed "<" to the end of the input is dropped.
            if (close < 0) break;  // an unfinished tag runs to the end
            // A comment or declaration ends at its first ">", and its name is empty, so it adds
            // nothing.
            QStringView tag = QStringView(html).mid(i + 1, close - i - 1).trimmed();
            const bool closing = tag.startsWith(u'/');
            if (closing) tag = tag.mid(1);
            qsizetype nameEnd = 0;
            while (nameEnd < tag.size() && tag[nameEnd].isLetterOrNumber()) ++nameEnd;
            const QStringView tagName = tag.left(nameEnd);
            if (!hiddenUntil.isEmpty()) {
                if (closing && tagName.compare(hiddenUntil, Qt::CaseInsensitive) == 0)
                    hiddenUntil.clear();
            } else if (!closing && isHiddenElement(tagName) && !tag.endsWith(u'/')) {
                hiddenUntil = tagName.toString();
            } else if (breaksLine(tagName)) {
                out += u' ';
            }
            i = close + 1;
            continue;
        }
        if (!hiddenUntil.isEmpty()) {
            ++i;
            continue;
        }
        if (c == u'&') {
            // References are short; a lone "&" is text. The ";" is looked for only as far as the
            // longest reference reaches: a title of ampersands costs no more than its length.
            const QStringView window = QStringView(html).mid(i + 1, kMaxReferenceLength + 1);
            const qsizetype semicolon = window.indexOf(u';');
            if (semicolon > 0) {
                if (const auto ch = characterReference(window.left(semicolon))) {
                    out += QString::fromUcs4(&*ch, 1);
                    // This skips the "&", the body and the ";": for "&amp;" the semicolon is at 3,
                    // so i moves on by 5.
                    i += semicolon + 2;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    // U+00A0 counts as a space in titles too.
    out.replace(QChar(0xA0), u' ');
    return out.simplified();
}

QList<FeedItem> FeedParser::parse(const QByteArray& data) {
    // All state is reset first, so nothing from an earlier document reaches the new one.
    items_.clear();
    current_.reset();
    text_.clear();
    depth_ = 0;
    error_.reset();
    isFeed_ = false;
    titleType_.clear();
    titleDepth_ = 0;

    QXmlStreamReader reader(data);
    // With namespace processing off, prefixes stay part of the name; names are then lowercased, so
    // matching ignores case and prefixed names are compared as written.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QString name = reader.qualifiedName().toString().toLower();
                // Only the first start element, the root, decides isFeed and error; an error
                // element deeper in a feed is ordinary markup.
                if (depth_++ == 0) {
                    const QStringView root = localName(name);
                    isFeed_ = root == QLatin1String("rss") || root == QLatin1String("feed") ||
                              root == QLatin1String("rdf");
                    if (root == QLatin1String("error")) {
                        const QXmlStreamAttributes attributes = reader.attributes();
                        error_ = FeedError{
                            attribute(attributes, QLatin1String("code")).value_or(QString()),
                            trimmed(attribute(attributes, QLatin1String("description"))
                                        .value_or(QString()))};
                    }
                }
                // Elements inside an XHTML title are not passed to startElement, so text_ is not
                // cleared and their text adds up into the title. In "<title type="xhtml"><div>A
                // <b>B</b></div></title>", titleDepth_ goes 1, 2, 3, then back down to 1.
                if (titleDepth_ > 0) {
                    ++titleDepth_;  // markup inside an XHTML title: its text belongs to the title
                    break;
                }
                startElement(name, reader.attributes());
                break;
            }
            case QXmlStreamReader::EndElement:
                --depth_;
                // Only the title's own closing tag, with titleDepth_ at 1, or any tag outside a
                // title reaches endElement; titleDepth_ is reset to 0 first.
                if (titleDepth_ > 1) {
                    --titleDepth_;
                    break;
                }
                titleDepth_ = 0;
                endElement(reader.qualifiedName().toString().toLower());
                break;
            // Text arrives in pieces (around entities and CDATA), so it is appended rather than
            // assigned.
            case QXmlStreamReader::Characters: text_.append(reader.text()); break;
            case QXmlStreamReader::DTD: return items_;
            case QXmlStreamReader::Invalid:
                return items_;  // malformed: keep what was finished before the fault
            default: break;
        }
    }
    return items_;
}

void FeedParser::startElement(const QString& name, const QXmlStreamAttributes& attributes) {
    // Clearing here makes text_ at an end tag hold only the text since the latest start tag.
    text_.clear();
    if (name == QLatin1String("item") || name == QLatin1String("entry")) {
        current_ = FeedItem{};
        return;
    }
    // Elements outside an item or entry, such as the channel's own title and links, are ignored.
    if (!current_) return;
    if (name == QLatin1String("title")) {
        titleType_ = attribute(attributes, QLatin1String("type")).value_or(QString()).toLower();
        if (titleType_ == QLatin1String("xhtml")) titleDepth_ = 1;
        return;
    }
    if (name == QLatin1String("enclosure")) {
        const auto url = attribute(attributes, QLatin1String("url"));
        // An enclosure whose url is missing or blank is skipped; the stored url is trimmed, while
        // its type is kept as written.
        if (url && !trimmed(*url).isEmpty())
            current_->enclosures.append(
                {trimmed(*url), attribute(attributes, QLatin1String("type")).value_or(QString())});
        return;
    }
    if (name == QLatin1String("link") || name == QLatin1String("atom:link")) {
        // An Atom link: the address is the href; its rel says what the address is.
        const auto href = attribute(attributes, QLatin1String("href"));
        // A link without an href is left for endElement, which reads it as an RSS link by its
        // text.
        if (!href || trimmed(*href).isEmpty()) return;
        const FeedLink link{trimmed(*href),
                            attribute(attributes, QLatin1String("type")).value_or(QString())};
        const QString rel = atomRelation(attributes);
        // Links with other relations, such as "self" or "related", are dropped.
        if (rel == QLatin1String("enclosure"))
            current_->enclosures.append(link);
        else if (rel == QLatin1String("alternate"))
            current_->links.append(link);
        return;
    }
    if (name == QLatin1String("torznab:attr") || name == QLatin1String("newznab:attr")) {
        const auto attrName = attribute(attributes, QLatin1String("name"));
        const auto value = attribute(attributes, QLatin1String("value"));
        if (!attrName || !value) return;
        const QString key = attrName->toLower();
        // These attribute values overwrite what is already set, while the matching elements in
        // endElement only fill empty fields. The attributes win unless they come before the
        // element.
        if (key == QLatin1String("seeders"))
            current_->seeders = parseDecimalInteger(*value);
        else if (key == QLatin1String("size"))
            current_->sizeBytes = parseDecimalInteger(*value);
        else if (key == QLatin1String("magneturl"))
            current_->magnet = *value;
        else if (key == QLatin1String("infohash"))
            current_->infoHash = trimmed(*value);
    }
}

void FeedParser::endElement(const QString& name) {
    // Both forms are needed: plain titles and other fields use the trimmed text, while HTML titles
    // use the raw text.
    const QString value = trimmed(text_);
    // Taking the text also clears it, so text from a closed element does not carry into its
    // parent's end.
    const QString raw = std::exchange(text_, QString());
    if (!current_) return;
    const QStringView local = localName(name);
    // The item's own tag is matched by full name, so a prefixed "foo:item" does not close an item.
    if (name == QLatin1String("item") || name == QLatin1String("entry")) {
        items_.append(std::move(*current_));
        current_.reset();
    } else if (name == QLatin1String("title")) {
        // An HTML title is escaped markup, so the reader has already decoded it once;
        // htmlToPlainText then removes the tags.
        if (titleType_ == QLatin1String("html"))
            current_->title = htmlToPlainText(raw);
        else if (titleType_ == QLatin1String("xhtml"))
            current_->title = raw.simplified();
        else
            current_->title = value;
        titleType_.clear();
    } else if (name == QLatin1String("link") || name == QLatin1String("atom:link")) {
        if (!value.isEmpty()) current_->links.append({value, {}});
    } else if (name == QLatin1String("guid") || name == QLatin1String("id")) {
        current_->guid = value;
    } else if (name == QLatin1String("size") || local == QLatin1String("contentlength")) {
        if (!current_->sizeBytes) current_->sizeBytes = parseDecimalInteger(value);
    } else if (local == QLatin1String("magneturi")) {
        current_->magnetURI = value;
    } else if (local == QLatin1String("infohash")) {
        // An info hash already taken from a Torznab or Newznab attribute is kept.
        if (current_->infoHash.isEmpty()) current_->infoHash = value;
    } else if (local == QLatin1String("seeds")) {
        if (!current_->seeders) current_->seeders = parseDecimalInteger(value);
    } else if (local == QLatin1String("tracker")) {
        // Each tracker element adds one entry; empty ones are skipped and repeats are kept here.
        if (!value.isEmpty()) current_->trackers.append(value);
    }
}

}  // namespace rillow
