#pragma once
// Poster images of search results, fetched once per address through the platform's HTTP session
// and kept in memory for the run.
//
// Main thread: `request`, `state` and the signals. Fetches run as main-thread tasks that await
// the network and decode the image on a background worker, so nothing here ever blocks typing;
// at most `kMaxConcurrent` fetches run at once, the rest wait in request order. `image` may be
// called from any thread (an image provider's loader); the images sit under `lock_`.
// A failed fetch is remembered as failed and not retried during the run.

#include "platform/HttpSession.h"
#include "platform/Tasks.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QQueue>
#include <QUrl>
#include <memory>
#include <mutex>

namespace rillow {

class PosterCache : public QObject {
    Q_OBJECT

public:
    enum class State { none, loading, ready, failed };
    static constexpr int kMaxConcurrent = 4;
    // Larger images are scaled down to this on decoding (twice the pop-over's size).
    static constexpr int kMaxWidth = 360;
    static constexpr int kMaxHeight = 540;

    explicit PosterCache(QObject* parent = nullptr);
    ~PosterCache() override;

    static HttpOptions sessionOptions();

    // Starts fetching `url` unless it is known already.
    void request(const QUrl& url);
    State state(const QUrl& url) const;
    // Null unless ready. Any thread.
    QImage image(const QUrl& url) const;

    // The process's cache (created on first use on the main thread).
    static PosterCache& shared();

Q_SIGNALS:
    // `url` became ready or failed.
    void changed(const QUrl& url);

private:
    void pump();
    QCoro::Task<> fetch(QUrl url, CancelToken token);
    void finish(const QUrl& url, QImage image);

    std::shared_ptr<HttpSession> session_;
    QHash<QUrl, State> states_;
    QQueue<QUrl> waiting_;
    int running_ = 0;
    std::vector<TaskHandle> tasks_;

    mutable std::mutex lock_;
    QHash<QUrl, QImage> images_;  // guarded by lock_
};

}  // namespace rillow
