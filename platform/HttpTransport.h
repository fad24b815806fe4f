#pragma once
// The transport under `HttpSession`: one libcurl multi handle driven by the main thread's event
// loop (a socket notifier per socket and one timer), running single exchanges ("hops"). The
// session follows redirects itself, so that it can check every hop.
//
// Main thread only. Never blocks: names are resolved on curl's resolver threads and every socket
// is non-blocking. A hop's end is reported by resuming its awaiting coroutine through a queued
// call, never from inside curl, so the awaiting code may drop the transport at once.
// Ownership: the transport owns the multi handle and the easy handle of each running hop; a hop
// is shared between the transport (while it runs) and its awaiting coroutine.

#include "platform/ContentDecoder.h"
#include "platform/HttpSession.h"

#include <curl/curl.h>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>

namespace rillow {

class HttpTransport;

// One request and its answer, without redirects.
class HttpHop {
public:
    HttpError error = HttpError::none;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // of the final (non-interim) answer
    QByteArray body;                               // decoded, at most the cap

    QByteArray header(const QByteArray& name) const;

private:
    friend class HttpTransport;
    friend struct HttpHopEnd;
    void markActivity() { lastActivity_.restart(); }

    CURL* easy_ = nullptr;
    curl_slist* requestHeaders_ = nullptr;
    std::optional<ContentDecoder> decoder_;
    qint64 cap_ = 0;
    HttpError forced_ = HttpError::none;  // why we stopped it, when we did
    curl_off_t uploaded_ = 0;
    QElapsedTimer lastActivity_;
    QTimer idle_;
    bool done_ = false;
    std::coroutine_handle<> waiter_;
};

// `co_await HttpHopEnd{hop.get()}` resumes once the hop has ended. It holds a plain pointer:
// GCC 12 may destroy a co_await's temporary twice, which a shared pointer would not survive.
struct HttpHopEnd {
    HttpHop* hop;
    bool await_ready() const noexcept { return hop->done_; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { hop->waiter_ = waiter; }
    void await_resume() const noexcept {}
};

struct HttpHopRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

class HttpTransport {
public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Starts one exchange. `idleTimeoutMs` ends it when no byte moves for that long, and
    // `maxBodyBytes` caps the decoded body (checked as each piece arrives). A closed transport
    // gives a hop that has already ended with `cancelled`.
    std::shared_ptr<HttpHop> start(const HttpHopRequest& request, int idleTimeoutMs,
                                   qint64 maxBodyBytes);
    // Ends a running hop with `error` (no-op once it has ended).
    void abort(HttpHop& hop, HttpError error);
    // Ends every running hop with `cancelled` and counts one more cancellation round.
    void abortAll();
    int abortRounds() const { return abortRounds_; }
    // abortAll, and every later start fails.
    void close();

private:
    struct Watch;
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* hop);
    static size_t onBody(char* data, size_t size, size_t count, void* hop);
    static int onProgress(void* hop, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

    void act(int socket, int events);
    void collectFinished();
    void finish(HttpHop& hop, int code);
    void unwatch(int socket);

    CURLM* multi_ = nullptr;
    QObject context_;  // parent of the socket notifiers; their connections die with it
    QTimer timer_;
    std::map<int, Watch> watches_;
    std::map<HttpHop*, std::shared_ptr<HttpHop>> running_;
    int abortRounds_ = 0;
    bool closed_ = false;
};

}  // namespace rillow
