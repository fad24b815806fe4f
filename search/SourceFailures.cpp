/*
 * Turns the ways a search source can fail into SourceFailure records, and writes those records to
 * the log. Each record carries the source's id and name, a kind, and the one sentence the search
 * bar shows. Every builder goes through sourceFailure. Only rejection takes its sentence from the
 * source's own answer, and shortLine shortens that first.
 */
#include "search/SourceFailures.h"

#include "platform/DisplayText.h"
#include "platform/Log.h"

namespace rillow {

namespace {

// Text from a server as one short line: safe to show and to log, never a whole page.
QString shortLine(const QString& text, qsizetype maxLength) {
    // simplified() folds every run of white space, line breaks included, into one space, so a
    // description spread over many lines becomes a single line.
    QString line = displayText(text).simplified();
    if (line.size() > maxLength) {
        // Keeps maxLength - 1 characters so the ellipsis brings the line back to maxLength: with
        // 300, that is 299 characters plus "…". A high surrogate left at the end would be half a
        // character, so it goes too.
        line.truncate(maxLength - 1);
        if (line.back().isHighSurrogate()) line.chop(1);
        line += QChar(0x2026);
    }
    return line;
}

}  // namespace

SourceFailure sourceFailure(const SearchSource& source, SourceFailure::Kind kind, QString message) {
    return SourceFailure{source.id, source.name, kind, std::move(message)};
}

SourceFailure transportFailure(const SearchSource& source, HttpError error) {
    using Kind = SourceFailure::Kind;
    switch (error) {
        case HttpError::timedOut:
            return sourceFailure(source, Kind::unreachable,
                                 QStringLiteral("The source didn't answer in time."));
        case HttpError::tooLarge:
            return sourceFailure(source, Kind::badAnswer,
                                 QStringLiteral("The source's answer was too large."));
        case HttpError::truncated:
        case HttpError::malformed:
            return sourceFailure(source, Kind::badAnswer,
                                 QStringLiteral("The source's answer was incomplete or damaged."));
        case HttpError::badRedirect:
            return sourceFailure(source, Kind::badAnswer,
                                 QStringLiteral("The source sent the search somewhere unsafe."));
        case HttpError::invalidUrl: return invalidAddress(source);
        // These cases, and any value not listed, leave the switch and get the generic unreachable
        // sentence below it.
        case HttpError::notAllowed:
        case HttpError::none:
        case HttpError::network:
        case HttpError::cancelled: break;
    }
    return sourceFailure(source, Kind::unreachable, QStringLiteral("Couldn't reach the source."));
}

SourceFailure statusFailure(const SearchSource& source, int status) {
    return sourceFailure(source, SourceFailure::Kind::badAnswer,
                         QStringLiteral("The source answered with HTTP status %1.").arg(status));
}

SourceFailure unreadableAnswer(const SearchSource& source) {
    return sourceFailure(source, SourceFailure::Kind::badAnswer,
                         source.kind == SearchSource::Kind::feed
                             ? QStringLiteral("The source's answer isn't a feed.")
                             : QStringLiteral("The source's answer isn't a list of streams."));
}

SourceFailure rejection(const SearchSource& source, const FeedError& error) {
    // The description comes from elsewhere: one line, no terminal controls, not a whole page.
    QString message = shortLine(error.description, 300);
    // A description that is empty, or only white space, falls back to the code, cut to 20
    // characters. A blank code also gives the generic sentence.
    if (message.isEmpty())
        message =
            error.code.trimmed().isEmpty()
                ? QStringLiteral("The source reported an error.")
                : QStringLiteral("The source reported error %1.").arg(shortLine(error.code, 20));
    return sourceFailure(source, SourceFailure::Kind::rejected, std::move(message));
}

SourceFailure invalidAddress(const SearchSource& source) {
    return sourceFailure(source, SourceFailure::Kind::invalidAddress,
                         QStringLiteral("The source's address isn't a web address."));
}

void logFailure(const SourceFailure& failure) {
    // The source name is written as the record holds it. The message is fixed text, or a line
    // already shortened by shortLine.
    log(QStringLiteral("search source “%1” failed: %2").arg(failure.sourceName, failure.message));
}

}  // namespace rillow
