/*
 * Keeps one process-wide handler and a per-thread count of open event scopes; mayBlock reports a
 * query only when the check is on, the calling thread is inside at least one scope and that thread
 * is the application's thread. enable swaps the handler under a lock and publishes an on/off flag,
 * so most calls return after one atomic load.
 */
#include "platform/BlockingCallCheck.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

namespace rillow {

namespace {

// The handler is read on every blocking query of every thread; the flag keeps that a load.
std::atomic<bool> enabled{false};
std::mutex handlerLock;
std::shared_ptr<const BlockingCallCheck::Handler> installed;  // guarded by handlerLock

// Counted per thread, so a worker's scopes never make the main thread look as if it were inside an
// event; nested scopes simply count up and down.
thread_local int eventDepth = 0;

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

BlockingCallCheck::Handler BlockingCallCheck::enable(Handler handler) {
    std::lock_guard lock(handlerLock);
    Handler previous = installed ? *installed : Handler();
    enabled.store(static_cast<bool>(handler));
    // Held by shared_ptr so mayBlock can copy it under the lock and call it outside; a handler
    // that calls enable then neither deadlocks nor destroys itself while it runs.
    installed = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    return previous;
}

bool BlockingCallCheck::isEnabled() {
    return enabled.load();
}

void BlockingCallCheck::mayBlock(const char* query) {
    if (!enabled.load(std::memory_order_relaxed) || eventDepth == 0 || !onMainThread()) return;
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(handlerLock);
        handler = installed;
    }
    if (handler) (*handler)(query);
}

BlockingCallCheck::EventScope::EventScope() {
    ++eventDepth;
}

BlockingCallCheck::EventScope::~EventScope() {
    --eventDepth;
}

}  // namespace rillow
