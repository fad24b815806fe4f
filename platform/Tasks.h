#pragma once
// Main-thread tasks over C++20 coroutines (QCoro).
//
// A task is a QCoro::Task<> coroutine started on the main thread by `startTask`. Cancellation is
// cooperative: the task receives a `CancelToken`, every awaitable here that can wait takes it and
// ends early when it is cancelled, and the body checks `isCancelled()` after each await.
// Ownership: `startTask` keeps the body's callable alive until the coroutine ends; a body that
// needs its owner holds it weakly (QPointer) and returns once it is gone. When an owner object is
// given, its destruction cancels the task. Coroutine lambdas must take what they use as
// parameters or captures of the callable passed here, never references to the caller's frame.
//
// Thread: `CancelToken`, `TaskHandle`, `startTask`, `sleepFor` and `waitForSignal` are
// main-thread only.
// `runInBackground` runs its work on Qt's global thread pool and resumes on the awaiting thread.

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace rillow {

class CancelToken {
public:
    CancelToken();

    bool isCancelled() const;
    // Sets the flag and runs the registered callbacks once, in registration order.
    void cancel() const;

    // Runs `callback` when the token is cancelled (at once when it already is). The returned id
    // removes it again; removing an id that already ran is harmless.
    int onCancel(std::function<void()> callback) const;
    void removeOnCancel(int id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class TaskHandle {
public:
    TaskHandle() = default;

    void cancel() const;
    bool isCancelled() const;
    // True while the coroutine has not yet returned.
    bool isRunning() const;
    CancelToken token() const;

private:
    template <class Body>
    friend TaskHandle startTask(QObject* owner, Body body);
    struct State {
        CancelToken token;
        bool running = true;
        // The owner's destroyed-signal link; cut when the body ends so that a long-lived owner
        // does not collect one connection per finished task.
        QMetaObject::Connection ownerLink;
    };
    std::shared_ptr<State> state_;
};

namespace detail {
template <class Body, class State>
QCoro::Task<> runBody(std::shared_ptr<Body> body, std::shared_ptr<State> state) {
    co_await (*body)(state->token);
    state->running = false;
    QObject::disconnect(state->ownerLink);
}
}  // namespace detail

// Starts `body(token)` at once; it runs until its first suspension before this returns.
// `owner` may be null; when given, destroying it cancels the task.
template <class Body>
TaskHandle startTask(QObject* owner, Body body) {
    TaskHandle handle;
    handle.state_ = std::make_shared<TaskHandle::State>();
    if (owner != nullptr) {
        CancelToken token = handle.state_->token;
        handle.state_->ownerLink =
            QObject::connect(owner, &QObject::destroyed, [token] { token.cancel(); });
    }
    detail::runBody(std::make_shared<Body>(std::move(body)), handle.state_);
    return handle;
}

// Waits `delay` on the monotonic clock. True when the delay elapsed, false when `token` was
// cancelled first (at once when it already was).
QCoro::Task<bool> sleepFor(std::chrono::milliseconds delay, CancelToken token = {});

// Waits until `sender` emits `signal`, `limit` passes on the monotonic clock, `sender` is
// destroyed or `token` is cancelled. True when the signal came.
template <class Sender, class Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds limit,
                                CancelToken token = {}) {
    if (token.isCancelled() || sender == nullptr) co_return false;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    // Every way out restarts the timer at 0: the coroutine resumes on the next turn of the loop.
    const auto signalled = QObject::connect(sender, signal, &wake, [&wake, &fired] {
        fired = true;
        wake.start(0);
    });
    const auto gone =
        QObject::connect(sender, &QObject::destroyed, &wake, [&wake] { wake.start(0); });
    const int id = token.onCancel([&wake] { wake.start(0); });
    wake.start(limit);
    // The timer's own awaiter: a signal awaiter on timeout() binds a reference to the null
    // QPrivateSignal argument Qt passes, undefined behaviour that UBSan stops on.
    co_await wake;
    token.removeOnCancel(id);
    QObject::disconnect(signalled);
    QObject::disconnect(gone);
    co_return fired && !token.isCancelled();
}

// Runs `work()` on a background worker and resumes on the awaiting (main) thread with its result.
template <class F>
auto runInBackground(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    co_return co_await QtConcurrent::run(std::move(work));
}

}  // namespace rillow
