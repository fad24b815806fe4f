/*
 * Runs each request as a coroutine that drives the transport one hop at a time: start a hop, await
 * its end, then either follow a redirect with a rewritten request or turn the hop into the result.
 * A deadline timer for the whole request and the caller's cancel token both go through endWith,
 * which records the first reason and aborts the running hop; cancelAll is noticed by comparing the
 * transport's abort-round count before and after each hop. Options pass through effective so no
 * request runs without a time and size limit.
 */
#include "platform/HttpSession.h"

#include "platform/HttpTransport.h"
#include "platform/NetworkGuard.h"

#include <QTimer>
#include <algorithm>

namespace rillow {

namespace {

const HttpOptions kDefaults;

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The limits a request really runs under: nothing unbounded, whatever the caller asked.
HttpOptions effective(HttpOptions options) {
    if (options.resourceTimeoutMs <= 0) options.resourceTimeoutMs = kDefaults.resourceTimeoutMs;
    options.resourceTimeoutMs = std::min(options.resourceTimeoutMs, kMaxResourceTimeoutMs);
    // A resource limit of R after clamping, with requestTimeoutMs 0 or above R, gives each hop R
    // as well.
    if (options.requestTimeoutMs <= 0 || options.requestTimeoutMs > options.resourceTimeoutMs)
        options.requestTimeoutMs = options.resourceTimeoutMs;
    if (options.maxBodyBytes <= 0) options.maxBodyBytes = kDefaults.maxBodyBytes;
    // maxRedirects ends between 0 and the default's count, so a caller can lower it but never
    // raise it.
    options.maxRedirects = std::clamp(options.maxRedirects, 0, kDefaults.maxRedirects);
    return options;
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The request of the next hop: 303, and 301 or 302 after anything but GET or HEAD, become a GET
// without a body (as browsers do); credentials stay with their origin.
HttpHopRequest redirected(HttpHopRequest request, int status, const QUrl& to) {
    // POST answered with 302 becomes GET without body or Content-Type; HEAD stays HEAD even on
    // 303; 307 and 308 keep method and body.
    const bool becomesGet = status == 303 || ((status == 301 || status == 302) &&
                                              request.method != "GET" && request.method != "HEAD");
    if (becomesGet && request.method != "HEAD") {
        request.method = "GET";
        request.body.clear();
        request.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    // Once Authorization and Cookie are dropped they stay dropped for every later hop, even one
    // back on the first origin.
    if (!sameOrigin(request.url, to)) {
        request.headers.removeIf([](const auto& header) {
            return header.first.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                   header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
        });
    }
    request.url = to;
    return request;
}

HttpResult failure(HttpError error) {
    return HttpResult{error, std::nullopt};
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

std::optional<QByteArray> HttpResult::successBody() const {
    if (!ok() || !response || !response->isSuccess()) return std::nullopt;
    return response->body;
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to) {
    if (!isWebAddress(to)) return false;
    // Any web address is allowed except a step down from https to http; http to https passes.
    return !(from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"));
}

HttpSession::HttpSession(HttpOptions options)
    : options_(options), transport_(std::make_shared<HttpTransport>()) {}

HttpSession::~HttpSession() {
    // Requests still awaited end with `cancelled`; their coroutines keep the transport alive.
    transport_->close();
}

void HttpSession::cancelAll() {
    transport_->abortAll();
}

QCoro::Task<HttpResult> HttpSession::get(QUrl url, CancelToken token) {
    HttpRequest request;
    request.url = std::move(url);
    co_return co_await send(std::move(request), std::move(token));
}

QCoro::Task<HttpResult> HttpSession::send(HttpRequest request, CancelToken token) {
    if (!isWebAddress(request.url)) co_return failure(HttpError::invalidUrl);
    if (!mayContact(request.url)) co_return failure(HttpError::notAllowed);
    if (token.isCancelled()) co_return failure(HttpError::cancelled);

    // `this` may be gone when a hop ends: everything used after an await is held here.
    const HttpOptions options = effective(options_);
    const std::shared_ptr<HttpTransport> transport = transport_;
    // A cancelAll while this request runs changes this count, and the loop turns that into
    // cancelled before it looks at the hop's own error.
    const int abortRound = transport->abortRounds();

    // The deadline and the caller's token end whichever hop is running; `ended` also covers the
    // moment between two hops.
    struct Run {
        std::shared_ptr<HttpHop> hop;
        HttpError ended = HttpError::none;
    };
    const auto run = std::make_shared<Run>();
    const auto endWith = [run, transport](HttpError error) {
        // Only the first reason is kept: a timeout arriving after a cancel still ends the request
        // as cancelled.
        if (run->ended == HttpError::none) run->ended = error;
        if (run->hop) transport->abort(*run->hop, error);
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % late
    QObject::connect(&deadline, &QTimer::timeout, [endWith] { endWith(HttpError::timedOut); });
    // Covers all hops and redirects together; each hop also gets its own requestTimeoutMs from the
    // transport.
    deadline.start(options.resourceTimeoutMs);
    const int cancelId = token.onCancel([endWith] { endWith(HttpError::cancelled); });

    HttpHopRequest hopRequest{request.url, request.method, request.headers, request.body};
    QList<QUrl> visited{request.url};
    HttpResult result;
    for (;;) {
        run->hop = transport->start(hopRequest, options.requestTimeoutMs, options.maxBodyBytes);
        co_await HttpHopEnd{run->hop.get()};
        // Taken out of run first, so a timeout or cancel that fires later finds no hop to abort.
        const std::shared_ptr<HttpHop> hop = std::exchange(run->hop, nullptr);
        if (run->ended == HttpError::none && transport->abortRounds() != abortRound)
            run->ended = HttpError::cancelled;
        if (run->ended != HttpError::none) {
            result = failure(run->ended);
            break;
        }
        if (hop->error != HttpError::none) {
            result = failure(hop->error);
            break;
        }
        const QByteArray location = hop->header("Location");
        // A redirect status without Location is returned as an ordinary response.
        if (isFollowedRedirect(hop->status) && !location.isEmpty()) {
            // A relative Location resolves against the current hop's URL; TolerantMode accepts
            // characters the server did not encode.
            const QUrl next =
                hopRequest.url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
            // visited holds the first URL plus each followed one: with maxRedirects 2, the first
            // two redirects pass (sizes 1 and 2) and the third is refused at size 3; with 0 the
            // first is refused.
            if (!isAllowedRedirect(hopRequest.url, next) || visited.contains(next) ||
                visited.size() > options.maxRedirects) {
                result = failure(HttpError::badRedirect);
                break;
            }
            if (!mayContact(next)) {
                result = failure(HttpError::notAllowed);
                break;
            }
            visited.append(next);
            hopRequest = redirected(std::move(hopRequest), hop->status, next);
            continue;
        }
        HttpResponse response;
        response.status = hop->status;
        response.body = std::move(hop->body);
        // The URL of the last hop, after any redirects.
        response.url = hopRequest.url;
        response.headers = std::move(hop->headers);
        result = HttpResult{HttpError::none, std::move(response)};
        break;
    }
    // Every break of the loop leads here, so the cancel callback is removed and the timer stopped
    // on every exit.
    token.removeOnCancel(cancelId);
    deadline.stop();
    co_return result;
}

const char* httpErrorName(HttpError error) {
    switch (error) {
        case HttpError::none: return "none";
        case HttpError::invalidUrl: return "invalidUrl";
        case HttpError::notAllowed: return "notAllowed";
        case HttpError::badRedirect: return "badRedirect";
        case HttpError::timedOut: return "timedOut";
        case HttpError::tooLarge: return "tooLarge";
        case HttpError::network: return "network";
        case HttpError::truncated: return "truncated";
        case HttpError::malformed: return "malformed";
        case HttpError::cancelled: return "cancelled";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

}  // namespace rillow
