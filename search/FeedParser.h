#pragma once
// Reads the items of one RSS or Atom document, with Torznab and Newznab attribute elements and
// the ezRSS `torrent` namespace, and tells an indexer's error answer from a feed.
//
// Pure and synchronous; any thread. A parser holds the state of one document only: make a new
// one for each document.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QXmlStreamAttributes;

namespace rillow {

// An address an item offers, with the media type it claims (empty when it claims none).
struct FeedLink {
    QString url;
    QString type;

    bool operator==(const FeedLink&) const = default;
};

struct FeedItem {
    QString title;
    // RSS `link` text and Atom `link` elements whose `rel` is "alternate" (or absent).
    QList<FeedLink> links;
    QString guid;
    // RSS `enclosure` elements and Atom `link` elements whose `rel` is "enclosure".
    QList<FeedLink> enclosures;
    QString magnet;        // the Torznab or Newznab "magneturl" attribute
    QString magnetURI;     // ezRSS `magnetURI`
    QString infoHash;      // the Torznab or Newznab "infohash" attribute, or ezRSS `infoHash`
    QStringList trackers;  // ezRSS `trackers`
    std::optional<qint64> sizeBytes;
    std::optional<qint64> seeders;

    bool operator==(const FeedItem&) const = default;
};

// A Torznab or Newznab error answer: `<error code="…" description="…"/>` as the document.
struct FeedError {
    QString code;
    QString description;

    bool operator==(const FeedError&) const = default;
};

class FeedParser {
public:
    // The items finished before the end of the document, before a malformed spot, or before a
    // document type declaration: a DTD can define entities that expand quadratically, so the
    // reader never goes past one.
    QList<FeedItem> parse(const QByteArray& data);

    // After `parse`: the indexer's error, when the document is one.
    const std::optional<FeedError>& error() const { return error_; }
    // After `parse`: whether the document is an RSS, RDF or Atom feed (by its root element).
    bool isFeed() const { return isFeed_; }

private:
    void startElement(const QString& name, const QXmlStreamAttributes& attributes);
    void endElement(const QString& name);

    QList<FeedItem> items_;
    std::optional<FeedItem> current_;
    QString text_;
    int depth_ = 0;
    std::optional<FeedError> error_;
    bool isFeed_ = false;
    // The open `title` of an item, while its text is taken whole: an XHTML title's text lies
    // in child elements. `titleDepth_` counts the elements open inside it.
    QString titleType_;
    int titleDepth_ = 0;
};

// Plain text of an escaped-HTML title (Atom `type="html"`): tags dropped, character references
// decoded, runs of white space made one space.
QString htmlToPlainText(const QString& html);

}  // namespace rillow
