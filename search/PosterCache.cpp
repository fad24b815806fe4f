/*
 * request marks a URL as loading and queues it, and pump starts tasks while fewer than
 * kMaxConcurrent run. Each fetch downloads through the session, then decodes and shrinks the image
 * off the main thread. It hands the image to finish, which records ready or failed, emits changed
 * and pumps the next queued URL. Only images_ is read off the main thread, which is why the lock
 * guards it alone.
 */
#include "search/PosterCache.h"

#include <QPointer>
#include <algorithm>

namespace rillow {

PosterCache::PosterCache(QObject* parent)
    : QObject(parent), session_(std::make_shared<HttpSession>(sessionOptions())) {}

PosterCache::~PosterCache() {
    for (const TaskHandle& task : tasks_) task.cancel();
}

HttpOptions PosterCache::sessionOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 10'000;
    options.resourceTimeoutMs = 20'000;
    options.maxBodyBytes = 8 * 1024 * 1024;
    options.maxRedirects = 5;
    return options;
}

PosterCache& PosterCache::shared() {
    static PosterCache* cache = new PosterCache();  // lives for the process, like its images
    return *cache;
}

void PosterCache::request(const QUrl& url) {
    // Any URL already known, whether loading, ready or failed, is ignored, so each address is
    // fetched at most once.
    if (!url.isValid() || states_.contains(url)) return;
    states_.insert(url, State::loading);
    waiting_.enqueue(url);
    pump();
}

PosterCache::State PosterCache::state(const QUrl& url) const {
    return states_.value(url, State::none);
}

QImage PosterCache::image(const QUrl& url) const {
    std::lock_guard guard(lock_);
    return images_.value(url);
}

void PosterCache::pump() {
    // Finished handles are dropped first so the list does not grow with every poster.
    std::erase_if(tasks_, [](const TaskHandle& task) { return !task.isRunning(); });
    while (running_ < kMaxConcurrent && !waiting_.isEmpty()) {
        ++running_;
        const QUrl url = waiting_.dequeue();
        tasks_.push_back(startTask(
            this, [this, url](CancelToken token) -> QCoro::Task<> { return fetch(url, token); }));
    }
}

QCoro::Task<> PosterCache::fetch(QUrl url, CancelToken token) {
    QPointer<PosterCache> self(this);
    // The local copy keeps the session alive across the suspension.
    std::shared_ptr<HttpSession> session = session_;
    const HttpResult result = co_await session->get(url, token);
    // self turns null if the cache was destroyed during the request; members are touched only
    // while it is still set.
    if (!self || token.isCancelled()) co_return;
    // Named locals, not temporaries inside the co_await: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of a co_await expression.
    const QByteArray body = result.successBody().value_or(QByteArray());
    auto decode = [body] {
        QImage decoded;
        // An empty or undecodable body yields a null image, which finish records as failed.
        if (body.isEmpty() || !decoded.loadFromData(body)) return QImage();
        // E.g. 1000×1500 becomes 360×540, and 400×300 becomes 360×270.
        if (decoded.width() > kMaxWidth || decoded.height() > kMaxHeight)
            decoded = decoded.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
        return decoded;
    };
    QImage image = co_await runInBackground(std::move(decode));
    if (!self || token.isCancelled()) co_return;
    finish(url, std::move(image));
}

void PosterCache::finish(const QUrl& url, QImage image) {
    --running_;
    const bool ok = !image.isNull();
    if (ok) {
        std::lock_guard guard(lock_);
        images_.insert(url, std::move(image));
    }
    states_.insert(url, ok ? State::ready : State::failed);
    Q_EMIT changed(url);
    pump();
}

}  // namespace rillow
