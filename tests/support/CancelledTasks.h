#pragma once
// For the test mains, after the last test. Main thread.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace rillow::test {

// A task cancelled by its owner's destruction ends on a later turn of the event loop; the
// turns a running application would give it, given before exit, free its coroutine frames.
// The bound only stops a timer that fires on every turn.
inline void finishCancelledTasks() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int turn = 0; turn < 100; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (dispatcher == nullptr || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

}  // namespace rillow::test
