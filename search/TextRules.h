#pragma once
// Small text rules shared by the feed, catalog and addon clients. Pure functions, any thread.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace rillow {

// Percent-encodes a search query for a URL's query or path: ASCII letters and digits and
// - . _ ~ ! $ ' ( ) * , ; : @ stay, everything else becomes its UTF-8 bytes as %XX (upper-case
// hexadecimal). Text that is not valid UTF-16 is returned unchanged.
QString encodeQuery(const QString& query);

// Percent-encodes with the full query character set (RFC 3986 unreserved, sub-delims, ":", "@",
// "/", "?"), so "&" and "=" stay. Text that is not valid UTF-16 is returned unchanged.
QString encodeQueryComponent(const QString& text);

// An optional "+" or "-" then one or more ASCII digits and nothing else; overflow gives nothing.
std::optional<qint64> parseDecimalInteger(QStringView text);

// Trims white space and line breaks from both ends.
QString trimmed(const QString& text);

// An absolute URL (it has a scheme) that parses strictly, else nothing.
std::optional<QUrl> parseURL(const QString& text);

// Links from outside are only what they claim: an http or https address with a host (scheme in
// any letter case), else nothing. `javascript:`, `file:`, `data:` and the rest never pass.
std::optional<QUrl> parseWebURL(const QString& text);
bool isWebURL(const QUrl& url);

// A magnet link ("magnet:?" in any letter case, spelled "magnet:" on the way out), else nothing.
std::optional<QString> normalizedMagnet(const QString& text);

// A BitTorrent version 1 info hash: 40 hexadecimal digits (lower-cased) or 32 base32 characters
// (upper-cased), surrounding white space ignored; else nothing.
std::optional<QString> normalizedInfoHash(const QString& text);

// A tracker address a magnet may carry: http, https or udp with a host; else nothing.
std::optional<QString> normalizedTracker(const QString& text);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", then "&tr=<tracker>" for each tracker (encoded with
// `encodeQuery`, so "&" and "=" inside cannot end the value), then "&so=<index>" (BEP 53: the
// file to open) when given. The name is encoded with `encodeQueryComponent`.
QString magnetLink(const QString& infoHash, const QString& name, const QStringList& trackers = {},
                   std::optional<int> fileIndex = std::nullopt);

}  // namespace rillow
