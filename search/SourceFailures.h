#pragma once
// The failures a search source can end with, and the one sentence the search bar shows for
// each. Pure functions, any thread.

#include "platform/HttpSession.h"
#include "search/FeedParser.h"
#include "search/SearchResult.h"
#include "search/SearchSource.h"

namespace rillow {

SourceFailure sourceFailure(const SearchSource& source, SourceFailure::Kind kind, QString message);

// A request that brought no usable answer (`error` is not `none`).
SourceFailure transportFailure(const SearchSource& source, HttpError error);
// An answer with a status outside 200...299.
SourceFailure statusFailure(const SearchSource& source, int status);
// An answer that is not what the source should send (not a feed, not a stream list).
SourceFailure unreadableAnswer(const SearchSource& source);
// The source's own error answer: its description, else its code.
SourceFailure rejection(const SearchSource& source, const FeedError& error);
// The source's address does not make a web address.
SourceFailure invalidAddress(const SearchSource& source);

// Writes "search source “name” failed: message" to the log.
void logFailure(const SourceFailure& failure);

}  // namespace rillow
