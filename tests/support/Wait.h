#pragma once
// Event-loop helpers for tests. Main thread.

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace rillow::test {

// Processes events until `done()` is true or `timeoutMs` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop until `task` finishes and returns its result.
template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// Runs the event loop until `task` finishes or a timer event `boundMs` from now comes first:
// the result, or nothing when the timer won. A task that loses keeps running; the caller
// cancels it.
template <class T>
std::optional<T> awaitWithin(QCoro::Task<T>&& task, int boundMs) {
    auto result = std::make_shared<std::optional<T>>();
    QEventLoop loop;
    auto finish = [](QCoro::Task<T> work, std::shared_ptr<std::optional<T>> out,
                     QPointer<QEventLoop> waiting) -> QCoro::Task<> {
        out->emplace(co_await std::move(work));
        if (waiting) waiting->quit();
    };
    finish(std::move(task), result, QPointer<QEventLoop>(&loop));
    if (!result->has_value()) {
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(boundMs);
        loop.exec();
    }
    return std::move(*result);
}

}  // namespace rillow::test
