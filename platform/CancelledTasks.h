#pragma once
// Ending the tasks that the last destructions cancelled, before the process exits. Main thread.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace rillow {

// A task cancelled by its owner's destruction ends on a later turn of the event loop (see
// platform/Tasks.h); a process that exits right after that destruction never gives it one, and
// its coroutine frames stay behind. These are the turns a running application would give. The
// bound only stops a timer that fires on every turn.
inline void finishCancelledTasks() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int turn = 0; turn < 100; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (dispatcher == nullptr || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

// Declared after the application object and before the owners of tasks: destroyed after them,
// it runs finishCancelledTasks.
class CancelledTasksFinisher {
public:
    CancelledTasksFinisher() = default;
    CancelledTasksFinisher(const CancelledTasksFinisher&) = delete;
    CancelledTasksFinisher& operator=(const CancelledTasksFinisher&) = delete;
    ~CancelledTasksFinisher() { finishCancelledTasks(); }
};

}  // namespace rillow
