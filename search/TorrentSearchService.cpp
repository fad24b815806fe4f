/*
 * Runs one trimmed query against many sources at once and merges what comes back. Each feed source
 * becomes its own task. All addon sources share a single task, which first looks the query up in
 * the catalog and then asks every addon about the titles it found. Every task is wrapped as a
 * one-element list of `SearchOutcome` so `gatherInFinishOrder` can await them together.
 * `mergeSources` then joins results and failures, sorts results by seeders and failures by the
 * caller's source order, and logs each failure. `search` is `searchOutcome` with the failures
 * dropped.
 */
#include "search/TorrentSearchService.h"

#include "search/FeedSearch.h"
#include "search/Gather.h"
#include "search/SourceFailures.h"
#include "search/TextRules.h"

namespace rillow {

namespace {

// Each task gives what its sources gave; the addon task answers for every addon source at once.
QCoro::Task<SearchOutcome> fromAnswer(QCoro::Task<SourceAnswer> task) {
    SourceAnswer answer = co_await std::move(task);
    // A source answer carries at most one failure, so each partial holds zero or one failure
    // entry.
    SearchOutcome partial{std::move(answer.results), {}};
    if (answer.failure) partial.failures.append(std::move(*answer.failure));
    co_return partial;
}

// One task's part as a list of one, for `gatherInFinishOrder`.
QCoro::Task<QList<SearchOutcome>> asList(QCoro::Task<SearchOutcome> task) {
    SearchOutcome part = co_await std::move(task);
    QList<SearchOutcome> list;
    list.append(std::move(part));
    co_return list;
}

QCoro::Task<SearchOutcome> addonResults(CinemetaClient cinemeta, AddonClient addon, QString query,
                                        QList<SearchSource> sources, CancelToken token) {
    const QList<MediaMeta> metas = co_await cinemeta.search(query, token);
    // With no catalog title there is nothing to ask the addons about, so addon sources then give
    // neither results nor failures.
    if (metas.isEmpty() || token.isCancelled()) co_return SearchOutcome{};
    std::vector<QCoro::Task<QList<SearchOutcome>>> tasks;
    for (const SearchSource& source : sources)
        tasks.push_back(asList(fromAnswer(addon.answer(metas, source, token))));
    SearchOutcome merged;
    // Parts arrive in finish order; that order is harmless here because `mergeSources` re-sorts
    // both results and failures.
    for (SearchOutcome& part : co_await gatherInFinishOrder(std::move(tasks))) {
        merged.results.append(std::move(part.results));
        merged.failures.append(std::move(part.failures));
    }
    co_return merged;
}

QCoro::Task<SearchOutcome> mergeSources(std::vector<QCoro::Task<QList<SearchOutcome>>> tasks,
                                        QList<QUuid> sourceOrder, CancelToken token) {
    const QList<SearchOutcome> parts = co_await gatherInFinishOrder(std::move(tasks));
    // A search cancelled while in flight drops everything, failures included, and logs nothing.
    if (token.isCancelled()) co_return SearchOutcome{};
    SearchOutcome outcome;
    for (const SearchOutcome& part : parts) {
        outcome.results.append(part.results);
        outcome.failures.append(part.failures);
    }
    sortBySeeders(outcome.results);
    // Failures follow each source's position in `sourceOrder`: with order [A, B, C], failures from
    // C then A come out A, C. The stable sort keeps finish order among failures of equal position.
    std::stable_sort(outcome.failures.begin(), outcome.failures.end(),
                     [&sourceOrder](const SourceFailure& a, const SourceFailure& b) {
                         return sourceOrder.indexOf(a.sourceID) < sourceOrder.indexOf(b.sourceID);
                     });
    // Logged after sorting, so the log follows the caller's source order.
    for (const SourceFailure& failure : outcome.failures) logFailure(failure);
    co_return outcome;
}

QCoro::Task<QList<SearchResult>> onlyResults(QCoro::Task<SearchOutcome> task) {
    co_return (co_await std::move(task)).results;
}

}  // namespace

HttpOptions TorrentSearchServiceOptions::feedSessionOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 12'000;
    options.resourceTimeoutMs = 30'000;  // a search never waits longer for any feed
    return options;
}

TorrentSearchService::TorrentSearchService(TorrentSearchServiceOptions options)
    : feedSessions_(std::make_shared<HttpSessionPool>(options.feed)),
      cinemeta_(std::make_shared<HttpSession>(options.catalog), options.catalogBaseAddress,
                CinemetaClient::defaultMaxMetasPerCatalog),
      addon_(std::make_shared<HttpSessionPool>(options.addon), AddonClient::defaultPerMetaLimit,
             options.addonPerTitleTimeLimit) {}

QCoro::Task<QList<SearchResult>> TorrentSearchService::search(QString query,
                                                              QList<SearchSource> sources,
                                                              CancelToken token) const {
    return onlyResults(searchOutcome(std::move(query), std::move(sources), std::move(token)));
}

QCoro::Task<SearchOutcome> TorrentSearchService::searchOutcome(QString query,
                                                               QList<SearchSource> sources,
                                                               CancelToken token) const {
    // Trimmed before the emptiness check, so a query of only white space sends no request.
    const QString text = trimmed(query);
    std::vector<QCoro::Task<QList<SearchOutcome>>> tasks;
    QList<QUuid> order;
    // An empty query or an already cancelled token leaves `tasks` and `order` empty;
    // `mergeSources` still runs and yields an empty outcome.
    if (!text.isEmpty() && !token.isCancelled()) {
        QList<SearchSource> addons;
        for (const SearchSource& source : sources) {
            // Every source, addons included, enters `order` as given, so that failures can later
            // be sorted by it.
            order.append(source.id);
            if (source.kind == SearchSource::Kind::feed)
                tasks.push_back(asList(fromAnswer(
                    searchFeed(source, text, perSourceLimit, feedSessions_->next(), token))));
            else
                addons.append(source);
        }
        // Addons are grouped into one task so the catalog is searched once per query.
        // `addonResults` takes both clients by value, so the coroutine holds its own copies rather
        // than references into the service.
        if (!addons.isEmpty())
            tasks.push_back(
                asList(addonResults(cinemeta_, addon_, text, std::move(addons), token)));
    }
    return mergeSources(std::move(tasks), std::move(order), std::move(token));
}

}  // namespace rillow
