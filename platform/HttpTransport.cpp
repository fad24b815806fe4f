/*
 * Drives libcurl's multi interface from the Qt event loop, one exchange per hop. curl reports
 * sockets through onSocket, which keeps a read and a write notifier per socket, and its next
 * deadline through onTimer, which arms timer_. Both lead to act, which lets curl progress and then
 * finishes each completed hop. start aims each easy handle's header, body and progress callbacks
 * at the hop itself and records the hop in running_. finish is the only exit for a hop, whether
 * curl completed it or abort ended it: it frees the curl resources, settles the error and wakes
 * the awaiting coroutine.
 */
#include "platform/HttpTransport.h"

#include "platform/Network.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <mutex>

namespace rillow {

namespace {

constexpr const char* kUserAgent = "Rillow";

void initializeCurlOnce() {
    static std::once_flag once;
    // curl_global_init must run before any curl handle exists; call_once keeps it to one call per
    // process, however many transports are built.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The status is the response code curl had seen, so a failed receive splits by it: a reset after a
// 200 status line gives truncated, and one before any status line (status 0) gives network. Any
// code not listed is network.
HttpError errorOfCode(CURLcode code, int status) {
    switch (code) {
        case CURLE_OK: return HttpError::none;
        case CURLE_URL_MALFORMAT: return HttpError::invalidUrl;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::timedOut;
        // Raised through CURLOPT_MAXFILESIZE_LARGE, set in start; an overflow of the decoded body
        // arrives through forced_ instead.
        case CURLE_FILESIZE_EXCEEDED: return HttpError::tooLarge;
        case CURLE_PARTIAL_FILE: return HttpError::truncated;
        // A failed receive after the status line (a reset, or chunk framing that does not
        // parse) leaves the body incomplete.
        case CURLE_RECV_ERROR: return status > 0 ? HttpError::truncated : HttpError::network;
        // Addresses are http or https before they get here: this is a server that answered in
        // another protocol (or in HTTP/0.9, which is not accepted).
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING: return HttpError::malformed;
        default: return HttpError::network;
    }
}

}  // namespace

struct HttpTransport::Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

QByteArray HttpHop::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// curl calls onSocket and onTimer with this transport as their data, so the transport cannot be
// copied. CURL_SOCKET_TIMEOUT tells curl to handle whatever deadlines have passed.
HttpTransport::HttpTransport() {
    initializeCurlOnce();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpTransport::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpTransport::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

HttpTransport::~HttpTransport() {
    // Closing first removes and frees every running hop's easy handle before the multi handle
    // goes; stopping timer_ keeps a late tick from reaching act.
    close();
    timer_.stop();
    curl_multi_cleanup(multi_);  // may still report sockets going away: `watches_` is alive
}

// Every curl callback receives the raw hop pointer; running_ holds a shared pointer to the hop
// until finish has removed its easy handle, so the pointer stays valid while curl can call back.
std::shared_ptr<HttpHop> HttpTransport::start(const HttpHopRequest& request, int idleTimeoutMs,
                                              qint64 maxBodyBytes) {
    auto hop = std::make_shared<HttpHop>();
    hop->cap_ = maxBodyBytes;
    // A closed transport reports cancelled, and a failed curl_easy_init reports network; either
    // way the hop is already done, so awaiting it does not suspend.
    CURL* easy = closed_ ? nullptr : curl_easy_init();
    if (easy == nullptr) {
        hop->error = closed_ ? HttpError::cancelled : HttpError::network;
        hop->done_ = true;
        return hop;
    }
    hop->easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, hop.get());
    curl_easy_setopt(easy, CURLOPT_URL, request.url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // the session follows, hop by hop
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Ending a hop while its name is still being resolved must not wait for the resolver
    // thread (the main thread would block on DNS): curl lets that thread finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    // Proxies come from the environment (http_proxy and the like), except in loopback mode,
    // where a proxy would carry the request off this machine.
    if (isLoopbackMode()) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Decoding is ours (ContentDecoder); an announced length over the cap fails at once.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransport::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, hop.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransport::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, hop.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpTransport::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, hop.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // The caller's Accept-Encoding is dropped, so the only one sent is ContentDecoder's list
        // of what onBody can decode.
        if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) continue;
        headers = curl_slist_append(headers, (name + ": " + value).constData());
    }
    headers = curl_slist_append(
        headers, (QByteArray("Accept-Encoding: ") + ContentDecoder::kAcceptEncoding).constData());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    hop->requestHeaders_ = headers;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    // Any method but a plain GET, including a GET with a body, goes as a custom request. The size
    // is set before COPYPOSTFIELDS, so curl copies exactly that many bytes, including zero bytes.
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    }

    // markActivity only restarts this clock, and the idle timer re-arms for whatever remains. With
    // a 30000 ms limit and the last byte at 25000 ms, the tick at 30000 finds 5000 ms of quiet and
    // re-arms for 25000 ms. At 55000 ms it finds 30000 ms and ends the hop with timedOut.
    hop->lastActivity_.start();
    hop->idle_.setSingleShot(true);
    HttpHop* raw = hop.get();
    QObject::connect(&hop->idle_, &QTimer::timeout, &context_, [this, raw, idleTimeoutMs] {
        const qint64 quiet = raw->lastActivity_.elapsed();
        if (quiet >= idleTimeoutMs)
            abort(*raw, HttpError::timedOut);
        else
            raw->idle_.start(static_cast<int>(idleTimeoutMs - quiet));
    });
    hop->idle_.start(idleTimeoutMs);

    running_[raw] = hop;
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        hop->forced_ = HttpError::network;
        finish(*hop, CURLE_FAILED_INIT);
    }
    return hop;
}

// A hop that has ended, or never had an easy handle, is left alone. forced_ is set first, so
// finish reports it instead of mapping CURLE_ABORTED_BY_CALLBACK.
void HttpTransport::abort(HttpHop& hop, HttpError error) {
    if (hop.done_ || hop.easy_ == nullptr) return;
    hop.forced_ = error;
    finish(hop, CURLE_ABORTED_BY_CALLBACK);
}

void HttpTransport::abortAll() {
    ++abortRounds_;
    // finish erases from running_, so the hops are copied out first; the copies also keep each hop
    // alive through its finish.
    std::vector<std::shared_ptr<HttpHop>> hops;
    for (const auto& [raw, hop] : running_) hops.push_back(hop);
    for (const auto& hop : hops) abort(*hop, HttpError::cancelled);
}

void HttpTransport::close() {
    closed_ = true;
    abortAll();
}

void HttpTransport::finish(HttpHop& hop, int code) {
    std::shared_ptr<HttpHop> keep;  // the hop outlives this call even when nothing else holds it
    if (const auto it = running_.find(&hop); it != running_.end()) {
        keep = std::move(it->second);
        running_.erase(it);
    }
    long status = 0;
    curl_easy_getinfo(hop.easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, hop.easy_);
    curl_easy_cleanup(hop.easy_);
    curl_slist_free_all(hop.requestHeaders_);
    hop.easy_ = nullptr;
    hop.requestHeaders_ = nullptr;
    hop.idle_.stop();

    hop.status = static_cast<int>(status);
    // The order decides the reason. A forced error comes first, then curl's result. Next is a
    // transfer with no status code at all (malformed), then a compressed stream left unfinished
    // (truncated).
    if (hop.forced_ != HttpError::none) {
        hop.error = hop.forced_;
    } else {
        hop.error = errorOfCode(static_cast<CURLcode>(code), hop.status);
        if (hop.error == HttpError::none && hop.status <= 0) hop.error = HttpError::malformed;
        // A compressed body that stops before its stream's end is cut short, whatever the
        // framing said.
        if (hop.error == HttpError::none && hop.decoder_ &&
            hop.decoder_->finish() != ContentDecoder::Outcome::ok)
            hop.error = HttpError::truncated;
    }
    // Any failure drops the body received so far.
    if (hop.error != HttpError::none) hop.body.clear();

    hop.done_ = true;
    if (hop.waiter_) {
        const std::coroutine_handle<> waiter = std::exchange(hop.waiter_, {});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void HttpTransport::act(int socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collectFinished();
}

void HttpTransport::collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        HttpHop* hop = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &hop);
        if (hop != nullptr && running_.count(hop) != 0) finish(*hop, message->data.result);
    }
}

// The first report for a socket creates both notifiers; later reports only set which are enabled,
// so CURL_POLL_INOUT enables both. The notifiers are children of context_ and die with the
// transport.
int HttpTransport::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* transport = static_cast<HttpTransport*>(self);
    if (what == CURL_POLL_REMOVE) {
        transport->unwatch(socket);
        return 0;
    }
    Watch& watch = transport->watches_[socket];
    if (watch.read == nullptr) {
        watch.read = new QSocketNotifier(socket, QSocketNotifier::Read, &transport->context_);
        QObject::connect(watch.read, &QSocketNotifier::activated, &transport->context_,
                         [transport, socket] { transport->act(socket, CURL_CSELECT_IN); });
        watch.write = new QSocketNotifier(socket, QSocketNotifier::Write, &transport->context_);
        QObject::connect(watch.write, &QSocketNotifier::activated, &transport->context_,
                         [transport, socket] { transport->act(socket, CURL_CSELECT_OUT); });
    }
    watch.read->setEnabled((what & CURL_POLL_IN) != 0);
    watch.write->setEnabled((what & CURL_POLL_OUT) != 0);
    return 0;
}

void HttpTransport::unwatch(int socket) {
    const auto it = watches_.find(socket);
    if (it == watches_.end()) return;
    // Possibly called while one of these notifiers is emitting: retire them, delete later.
    for (QSocketNotifier* notifier : {it->second.read, it->second.write}) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, &context_, nullptr);
        notifier->deleteLater();
    }
    watches_.erase(it);
}

// curl asks for one deadline at a time. A negative time cancels it, and 0 makes timer_ fire on the
// next pass of the event loop, not inside curl's call.
int HttpTransport::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* transport = static_cast<HttpTransport*>(self);
    if (timeoutMs < 0)
        transport->timer_.stop();
    else
        transport->timer_.start(static_cast<int>(timeoutMs));
    return 0;
}

// Called once per header line, status lines included. Each status line clears the list, so after
// an interim 100 answer only the final answer's headers stay. "Content-Type: text/html" gives the
// pair (Content-Type, text/html); a line with no colon, or one at its start, is skipped.
size_t HttpTransport::onHeader(char* data, size_t size, size_t count, void* userData) {
    auto* hop = static_cast<HttpHop*>(userData);
    const size_t length = size * count;
    hop->markActivity();
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        hop->headers.clear();  // a new answer: an interim 1xx, or the final one
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) hop->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return length;
}

size_t HttpTransport::onBody(char* data, size_t size, size_t count, void* userData) {
    auto* hop = static_cast<HttpHop*>(userData);
    const size_t length = size * count;
    hop->markActivity();
    // The decoder is made at the first body piece, once the final headers are in. A hop with no
    // body never gets one, and finish then skips the end-of-stream check.
    if (!hop->decoder_) hop->decoder_.emplace(hop->header("Content-Encoding"), hop->cap_);
    switch (hop->decoder_->feed(data, static_cast<qsizetype>(length), hop->body)) {
        case ContentDecoder::Outcome::ok: return length;
        // forced_ is set before returning 0, so finish reports tooLarge or malformed, not curl's
        // write error.
        case ContentDecoder::Outcome::tooLarge: hop->forced_ = HttpError::tooLarge; break;
        case ContentDecoder::Outcome::corrupt:
        case ContentDecoder::Outcome::unsupported: hop->forced_ = HttpError::malformed; break;
    }
    return 0;  // curl stops the transfer at once
}

// Received bytes already count in onHeader and onBody; here a changed upload total counts too, so
// a long upload is not idled out. NOPROGRESS 0 in start is what makes curl call this.
int HttpTransport::onProgress(void* userData, curl_off_t, curl_off_t, curl_off_t,
                              curl_off_t uploaded) {
    auto* hop = static_cast<HttpHop*>(userData);
    if (uploaded != hop->uploaded_) {
        hop->uploaded_ = uploaded;
        hop->markActivity();
    }
    return 0;
}

}  // namespace rillow
