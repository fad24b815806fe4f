#pragma once
// An ephemeral HTTP client session (libcurl under the main thread's event loop).
//
// Main thread only; never blocks: every request is a coroutine awaited on the main thread's
// event loop. Nothing is kept between requests but open connections (no cookies, no cache, no
// credentials).
//
// What every request gets, whatever its caller asks (new clients inherit it):
// - two time limits: `requestTimeoutMs` trips when no byte moves for that long, and
//   `resourceTimeoutMs` is the overall deadline from the start, across redirects (a slow drip
//   never trips the first); the deadline is always bounded (`kMaxResourceTimeoutMs`);
// - a cap on the decoded body (`maxBodyBytes`), checked as each piece arrives, so memory stays
//   near the cap even for an endless or compressed (bomb) body;
// - only http and https, for the address and for every redirect hop; no https to http
//   downgrade; at most `maxRedirects` hops and never the same address twice; in loopback mode
//   every hop must be a loopback host (`mayContact`);
// - any transport or framing fault (reset, truncated or badly chunked body, a compressed stream
//   that is corrupt or stops short) is a failure, never a partial answer.
// A non-2xx status is not a failure: the response carries it and callers decide.

#include "platform/Tasks.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace rillow {

class HttpTransport;

struct HttpOptions {
    int requestTimeoutMs = 30'000;
    int resourceTimeoutMs = 60'000;
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    int maxRedirects = 10;
};

// The overall deadline is never longer than this; a value of 0 or less means the default.
inline constexpr int kMaxResourceTimeoutMs = 10 * 60 * 1000;

enum class HttpError {
    none,
    invalidUrl,   // not an http or https address
    notAllowed,   // loopback mode and the address, or a redirect hop, is not a loopback host
    badRedirect,  // a redirect to another scheme, from https to http, in a loop or too many
    timedOut,     // either time-out
    tooLarge,     // body over the cap
    network,      // refused, reset before an answer, host not found, TLS failure
    truncated,    // the body ended (or broke off) before all of it arrived
    malformed,    // the answer was not valid HTTP, or its encoding was corrupt or unasked
    cancelled,    // the caller's token was cancelled, or the session cancelled or destroyed
};

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;  // sent for methods that carry one
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QUrl url;  // after redirects
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

struct HttpResult {
    HttpError error = HttpError::none;
    std::optional<HttpResponse> response;  // present exactly when error is none

    bool ok() const { return error == HttpError::none; }
    // The body of a 2xx response, else nothing.
    std::optional<QByteArray> successBody() const;
};

class HttpSession {
public:
    explicit HttpSession(HttpOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const HttpOptions& options() const { return options_; }

    QCoro::Task<HttpResult> get(QUrl url, CancelToken token = {});
    QCoro::Task<HttpResult> send(HttpRequest request, CancelToken token = {});

    // Aborts every request in flight; each ends with `cancelled`.
    void cancelAll();

private:
    HttpOptions options_;
    std::shared_ptr<HttpTransport> transport_;
};

// Whether a redirect from `from` may go to `to`: http or https with a host, and not from https
// down to http. (The loopback guard and the loop and hop limits are checked besides.)
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

const char* httpErrorName(HttpError error);

}  // namespace rillow
