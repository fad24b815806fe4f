/*
 * Serves HTTP/1.1 over loopback for tests, with one thread per connection. The constructor binds a
 * free port and starts acceptLoop, which polls every 50 ms so it notices stop(). Each accepted
 * socket gets a thread running serve: it parses one request with readRequest, logs it, picks a
 * handler through find, writes the head and body as the response's options say, and closes.
 * Routes, the log, byte counters, open sockets and threads are shared under mutex_. pause waits on
 * stopped_, so stop() can wake connections that are delaying, stalling or dripping.
 */
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace rillow::test {

namespace {

// Any code not listed still gets a non-empty phrase; 418, for example, yields "Status".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops because send may write only part of the data, and retries after EINTR. MSG_NOSIGNAL
// reports a closed peer as an error instead of raising SIGPIPE. Any other error returns false,
// possibly after some bytes were already written.
bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Passing unsigned char to std::tolower keeps bytes above 127 valid arguments.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads one request; false when the peer closed or sent garbage.
bool readRequest(int fd, TestRequest& request) {
    std::string buffer;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    // Receives until the blank line that ends the headers; any bytes after it are the start of the
    // body. Fails if 1 << 20 (1048576) bytes arrive without that line.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.size() > 1 << 20) return false;
    }
    const std::string head = buffer.substr(0, headerEnd);
    std::string rest = buffer.substr(headerEnd + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    // The request line needs two spaces. For "GET /a?b=1 HTTP/1.1", method is GET, target
    // "/a?b=1", path "/a" and query "b=1".
    const size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        // Lines without a colon are skipped. Leading spaces are dropped from values and trailing
        // ones kept. A repeated header name keeps its last value.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    size_t length = 0;
    // Without Content-Length the body is empty. Otherwise receiving goes on until that many body
    // bytes have arrived, and a peer that closes first fails the read.
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = std::stoul(it->second);
    while (rest.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        rest.append(chunk, static_cast<size_t>(n));
    }
    // Bytes beyond Content-Length are dropped, since each connection serves only one request.
    request.body = rest.substr(0, length);
    return true;
}

}  // namespace

// Only Content-Type is set; status stays 200.
TestResponse TestResponse::text(std::string body, std::string contentType) {
    TestResponse response;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", std::move(contentType));
    return response;
}

TestResponse TestResponse::withStatus(int code, std::string body) {
    TestResponse response = text(std::move(body), "text/html");
    response.status = code;
    return response;
}

// Gives an empty body with a Location header. For example, redirect(302, "/b") sends "302 Found",
// Content-Type text/html and Location /b.
TestResponse TestResponse::redirect(int code, std::string location) {
    TestResponse response = withStatus(code);
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

std::string gzipped(const std::string& data, long long padding, char pad) {
    z_stream stream{};
    // A windowBits value of 16 + MAX_WBITS asks zlib for a gzip wrapper instead of a zlib one;
    // level 9, memLevel 8.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[64 * 1024];
    const std::string block(64 * 1024, pad);
    // Feeds bytes to deflate and drains its output 64 KiB at a time. It repeats while the output
    // buffer comes back full, because deflate may still hold pending output.
    auto put = [&](const char* bytes, size_t length, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        stream.avail_in = static_cast<uInt>(length);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    put(data.data(), data.size(), Z_NO_FLUSH);
    // Padding is fed from one reused 65536-byte block. For example, padding 150000 goes in as
    // 65536, 65536 and 18928.
    for (long long left = padding; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<long long>(left, block.size()));
        put(block.data(), n, Z_NO_FLUSH);
        left -= static_cast<long long>(n);
    }
    // Z_FINISH with no input flushes what is left and writes the gzip trailer.
    put(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Port 0 lets the kernel choose a free port, read back with getsockname. Any failure to create,
// bind or listen throws.
TestHttpServer::TestHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("bind/listen on 127.0.0.1");
    socklen_t size = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The accept thread starts last, once port_ is known.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    stop();
}

QString TestHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void TestHttpServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    exact_[path] = std::move(handler);
}

// The fixed response is captured by value, and each request gets its own copy.
void TestHttpServer::route(const std::string& path, TestResponse fixed) {
    route(path, [fixed](const TestRequest&) { return fixed; });
}

void TestHttpServer::routePrefix(const std::string& prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    prefixes_[prefix] = std::move(handler);
}

std::vector<TestRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int TestHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                          [&](const TestRequest& r) { return r.path == path; }));
}

long long TestHttpServer::bodyBytesSent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = bodyBytesSent_.find(path);
    return it == bodyBytesSent_.end() ? 0 : it->second;
}

// Exact paths win first. Among prefixes the longest one that matches wins: with "/a" and "/a/b",
// the path "/a/b/c" gets "/a/b", and an empty prefix matches every path. The handler is returned
// as a copy so it runs without the lock.
TestHttpServer::Handler TestHttpServer::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto it = exact_.find(path); it != exact_.end()) return it->second;
    const Handler* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, handler] : prefixes_) {
        if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLength) {
            best = &handler;
            bestLength = prefix.size();
        }
    }
    return best ? *best : Handler();
}

bool TestHttpServer::pause(int ms) {
    std::unique_lock lock(mutex_);
    // Returns true after the full ms, and false as soon as stopping_ is or becomes set. The
    // predicate makes spurious wakeups go back to waiting.
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return stopping_.load(); });
}

void TestHttpServer::stop() {
    // exchange makes only the first call do the work; the destructor after an explicit stop()
    // returns at once.
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        // Shutting down the open sockets wakes threads blocked in recv or send.
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The accept thread is joined before connections_ is taken, so no thread can be added after
    // the swap.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& thread : threads) thread.join();
    ::close(listenFd_);
}

void TestHttpServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout makes the loop check stopping_ at least that often.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Checked again under the lock: a socket accepted after stop() shut down the open ones is
        // closed instead of served, because stop() would never shut it down.
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd) {
    TestRequest request;
    const bool parsed = readRequest(fd, request);
    TestResponse response;
    // When answer is false, nothing is written and the socket is only closed.
    bool answer = parsed;
    if (parsed) {
        {
            std::lock_guard lock(mutex_);
            // The request is logged before its handler runs, so requests() sees it even while the
            // response delays or stalls.
            log_.push_back(request);
        }
        Handler handler = find(request.path);
        response = handler ? handler(request) : TestResponse::withStatus(404, "not found");
        // A delay cut short by stop() means no answer.
        if (response.delayMs > 0 && !pause(response.delayMs)) answer = false;
        if (response.stall) {
            // Waits in one-second slices until stop().
            while (pause(1000)) {
            }
            answer = false;
        }
    }
    long long bodySent = 0;
    // raw takes precedence over endless, and endless over the normal path.
    if (answer && !response.raw.empty()) {
        sendAll(fd, response.raw.data(), response.raw.size());
    } else if (answer && response.endless) {
        const std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                                 reasonPhrase(response.status) +
                                 "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // "10000" is the chunk size in hex, 65536 bytes of 'x'. The loop ends when a send fails or
        // stop() begins.
        const std::string piece = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (bool ok = sendAll(fd, head.data(), head.size()); ok && !stopping_.load();) {
            ok = sendAll(fd, piece.data(), piece.size());
            if (ok) bodySent += 0x10000;
        }
    } else if (answer) {
        const long long total = response.generatedBodyBytes >= 0
                                    ? response.generatedBodyBytes
                                    : static_cast<long long>(response.body.size());
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        // With chunked, no Content-Length is added, but any header the response lists is still
        // sent as given.
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + std::to_string(total) + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool ok = sendAll(fd, head.data(), head.size());

        // For example, a 1000-byte body with cutAfterBytes 300 announces Content-Length 1000 and
        // sends 300 bytes.
        const long long limit =
            response.cutAfterBytes >= 0 ? std::min(response.cutAfterBytes, total) : total;
        const long long step = response.dripBytes > 0 ? response.dripBytes : 64 * 1024;
        std::string piece;
        for (long long sent = 0; ok && sent < limit;) {
            const long long n = std::min(step, limit - sent);
            if (response.generatedBodyBytes >= 0)
                piece.assign(static_cast<size_t>(n), 'x');
            else
                piece = response.body.substr(static_cast<size_t>(sent), static_cast<size_t>(n));
            if (response.chunked) {
                char size[32];
                // Each chunk is framed with its size in hex, e.g. 300 becomes "12c\r\n".
                std::snprintf(size, sizeof size, "%llx\r\n", n);
                piece = size + piece + "\r\n";
            }
            ok = sendAll(fd, piece.data(), piece.size());
            sent += n;
            // bodySent counts payload bytes written, not chunk framing; a failed send is not
            // counted.
            if (ok) bodySent += n;
            // No pause follows the last piece.
            if (ok && response.dripBytes > 0 && response.dripIntervalMs > 0 && sent < limit)
                ok = pause(response.dripIntervalMs);
        }
        // The closing zero-size chunk is sent only when the body was not cut.
        if (ok && response.chunked && response.cutAfterBytes < 0) sendAll(fd, "0\r\n\r\n", 5);
    }
    if (response.resetOnClose) {
        // SO_LINGER with a zero timeout makes close() send a reset; otherwise SHUT_WR ends the
        // stream in order.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        ::shutdown(fd, SHUT_WR);
    }
    {
        std::lock_guard lock(mutex_);
        // Requests that failed to parse are not counted. The fd leaves openFds_ before close, so
        // stop() never shuts down a number that another socket has reused.
        if (parsed) bodyBytesSent_[request.path] += bodySent;
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    }
    ::close(fd);
}

}  // namespace rillow::test
