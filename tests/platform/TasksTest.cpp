/*
 * Checks the task helpers: sleepFor yields true when its time passes and false when its token is
 * cancelled. startTask returns a TaskHandle whose token can be cancelled directly or by destroying
 * the owner. Cancel callbacks run once, and runInBackground does its work off the main thread but
 * resumes the coroutine on it.
 */
#include "platform/Tasks.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <vector>

using namespace rillow;
using rillow::test::waitUntil;
using namespace std::chrono_literals;

TEST(Tasks, SleepElapsesOrEndsAtCancel) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::await(sleepFor(120ms)));
    // 115 rather than 120 leaves room for timer coarseness.
    EXPECT_GE(clock.elapsed(), 115);

    CancelToken token;
    QTimer::singleShot(50, [token] { token.cancel(); });
    clock.restart();
    EXPECT_FALSE(test::await(sleepFor(10s, token)));
    // Cancelled after about 50 ms, far short of the 10 s asked for.
    EXPECT_LT(clock.elapsed(), 2000);

    EXPECT_FALSE(test::await(sleepFor(10s, token))) << "an already cancelled token ends at once";
}

TEST(Tasks, HandleCancelsAndReportsTheEnd) {
    int steps = 0;
    // The loop counts a step for each full 20 ms sleep and stops once sleepFor returns false after
    // the cancel.
    TaskHandle handle = startTask(nullptr, [&steps](CancelToken token) -> QCoro::Task<> {
        while (co_await sleepFor(20ms, token)) ++steps;
    });
    EXPECT_TRUE(handle.isRunning());
    ASSERT_TRUE(waitUntil([&] { return steps >= 3; }));
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    const int stopped = steps;
    QElapsedTimer clock;
    clock.start();
    // An always-false predicate just lets the event loop run for 100 ms, to show no step happens
    // after the task ended.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(steps, stopped);
}

TEST(Tasks, OwnerDestructionCancelsAndCallbacksRunOnce) {
    auto* owner = new QObject;
    bool finishedNormally = false;
    TaskHandle handle = startTask(owner, [&finishedNormally](CancelToken token) -> QCoro::Task<> {
        finishedNormally = co_await sleepFor(10s, token);
    });
    int calls = 0;
    // onCancel returns an id; the callback removed through it must never run, so only the +1 may
    // count.
    const int removed = handle.token().onCancel([&] { calls += 100; });
    handle.token().onCancel([&] { ++calls; });
    handle.token().removeOnCancel(removed);
    delete owner;
    EXPECT_TRUE(handle.isCancelled());
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    EXPECT_FALSE(finishedNormally);
    // A second cancel does not rerun callbacks: calls stays 1.
    handle.cancel();
    EXPECT_EQ(calls, 1);
    handle.token().onCancel([&] { calls += 10; });  // already cancelled: runs at once
    EXPECT_EQ(calls, 11);
}

TEST(Tasks, BackgroundWorkResumesOnTheMainThread) {
    QThread* mainThread = QThread::currentThread();
    QThread* workerThread = nullptr;
    QThread* resumedOn = nullptr;
    int result = 0;
    TaskHandle handle = startTask(nullptr, [&](CancelToken) -> QCoro::Task<> {
        result = co_await runInBackground([&workerThread] {
            workerThread = QThread::currentThread();
            return 42;
        });
        resumedOn = QThread::currentThread();
    });
    ASSERT_TRUE(waitUntil([&] { return !handle.isRunning(); }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resumedOn, mainThread);
}

namespace {
struct Owner : QObject {
    // True while anything is connected to destroyed; tasks started with an owner connect there,
    // and this test shows the connection is gone once each task has finished.
    bool watched() const { return isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)); }
};
}  // namespace

TEST(Tasks, FinishedTasksLeaveNothingConnectedToTheirOwner) {
    Owner owner;
    std::vector<TaskHandle> handles;
    for (int i = 0; i < 3; ++i)
        handles.push_back(startTask(
            &owner, [](CancelToken token) -> QCoro::Task<> { co_await sleepFor(10ms, token); }));
    EXPECT_TRUE(owner.watched());
    ASSERT_TRUE(waitUntil([&] {
        return std::none_of(handles.begin(), handles.end(),
                            [](const TaskHandle& h) { return h.isRunning(); });
    }));
    EXPECT_FALSE(owner.watched());
}
