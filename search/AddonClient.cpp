/*
 * Asks one addon for the streams of several titles and merges them into one list. answer starts
 * one titleResults coroutine per title that has a stream URL, each on the pool's next session.
 * mergeTitles awaits them in title order, drops repeated result ids and keeps the first failure. A
 * failure is reported only when nothing came back and no title returned a stream list. results
 * drops the failure.
 */
#include "search/AddonClient.h"

#include "search/Gather.h"
#include "search/NetworkGuard.h"
#include "search/SourceFailures.h"
#include "search/TextRules.h"

#include <QSet>

namespace rillow {

namespace {

// One title's streams, or why the title gave no stream list.
QCoro::Task<SourceAnswer> titleResults(std::shared_ptr<HttpSession> session, QUrl url,
                                       MediaMeta meta, SearchSource source, int limit,
                                       std::chrono::milliseconds timeLimit, CancelToken token) {
    // No request is made for a URL that mayContact refuses; it counts as a network failure.
    if (!mayContact(url)) co_return SourceAnswer{{}, transportFailure(source, HttpError::network)};
    const HttpResult result = co_await getWithin(session, url, timeLimit, token);
    // A cancelled search gives an empty answer with no failure, so cancellation never shows as a
    // source problem.
    if (token.isCancelled()) co_return SourceAnswer{};
    if (!result.ok()) {
        // The per-title timer ends the request as cancelled: to the user it did not answer.
        const HttpError error =
            result.error == HttpError::cancelled ? HttpError::timedOut : result.error;
        co_return SourceAnswer{{}, transportFailure(source, error)};
    }
    // Named locals, not temporaries inside the co_await (see FeedSearch.cpp).
    const QByteArray body = result.response->body;
    const int status = result.response->status;
    // Captures copies, so the lambda does not depend on this coroutine's frame wherever readAnswer
    // runs it.
    auto read = [body, status, meta, source, limit] {
        SourceAnswer answer;
        bool isStreamList = false;
        for (const AddonStream& stream : parseStreams(body, &isStreamList))
            answer.results.append(streamResult(stream, meta, source));
        sortBySeeders(answer.results);
        // Sorting comes first, so with limit 8 and 20 streams the 8 with the most seeders are
        // kept.
        if (answer.results.size() > limit) answer.results.resize(limit);
        // The status is not looked at when the body is a stream list.
        if (!isStreamList)
            answer.failure = (status < 200 || status > 299) ? statusFailure(source, status)
                                                            : unreadableAnswer(source);
        return answer;
    };
    SourceAnswer answer = co_await readAnswer(body.size(), std::move(read));
    co_return answer;
}

QCoro::Task<SourceAnswer> mergeTitles(std::vector<QCoro::Task<SourceAnswer>> tasks,
                                      std::optional<SourceFailure> noTitles) {
    SourceAnswer merged;
    QSet<QString> seen;
    bool anyList = false;
    std::optional<SourceFailure> firstFailure;
    // Awaited in title order: the earlier title keeps a torrent that several list.
    for (auto& task : tasks) {
        SourceAnswer title = co_await std::move(task);
        if (title.failure) {
            if (!firstFailure) firstFailure = title.failure;
        } else {
            // A title whose stream list was empty still sets anyList, so the merged answer then
            // has no failure.
            anyList = true;
        }
        for (SearchResult& result : title.results) {
            if (seen.contains(result.id)) continue;
            seen.insert(result.id);
            merged.results.append(std::move(result));
        }
    }
    // Example: title A times out and B lists nothing, so there is no failure. If both fail, A's
    // timeout is reported. noTitles is used only when no title ran.
    if (merged.results.isEmpty() && !anyList)
        merged.failure = firstFailure ? firstFailure : noTitles;
    co_return merged;
}

QCoro::Task<QList<SearchResult>> onlyResults(QCoro::Task<SourceAnswer> task) {
    // Any failure in the answer is discarded here.
    co_return (co_await std::move(task)).results;
}

}  // namespace

HttpOptions AddonClient::sessionOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 30'000;
    options.resourceTimeoutMs = 30'000;  // searches cut each title at 5 s anyway
    return options;
}

AddonClient::AddonClient(std::shared_ptr<HttpSessionPool> sessions, int perMetaLimit,
                         std::chrono::milliseconds perTitleTimeLimit)
    : sessions_(std::move(sessions)),
      perMetaLimit_(perMetaLimit),
      perTitleTimeLimit_(perTitleTimeLimit) {}

QCoro::Task<QList<SearchResult>> AddonClient::results(QList<MediaMeta> metas, SearchSource source,
                                                      CancelToken token) const {
    return onlyResults(answer(std::move(metas), std::move(source), std::move(token)));
}

QCoro::Task<SourceAnswer> AddonClient::answer(QList<MediaMeta> metas, SearchSource source,
                                              CancelToken token) const {
    const auto base = normalizeBaseURL(source.baseURL);
    std::vector<QCoro::Task<SourceAnswer>> tasks;
    std::optional<SourceFailure> noTitles;
    // A base URL that normalizeBaseURL rejects leaves no tasks, so mergeTitles reports
    // invalidAddress without any request.
    if (!base) {
        noTitles = invalidAddress(source);
    } else if (!metas.isEmpty()) {
        for (const MediaMeta& meta : metas) {
            const auto url = streamURL(*base, meta);
            // A title with no stream URL is skipped quietly; the address is called invalid only
            // when no title has one.
            if (!url) continue;
            tasks.push_back(titleResults(sessions_->next(), *url, meta, source, perMetaLimit_,
                                         perTitleTimeLimit_, token));
        }
        if (tasks.empty()) noTitles = invalidAddress(source);
    }
    return mergeTitles(std::move(tasks), std::move(noTitles));
}

}  // namespace rillow
