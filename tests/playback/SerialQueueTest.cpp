// The serial executor behind the mpv client's event queue.
#include "playback/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace rillow {
namespace {

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The 100 items capture their own copy of i, so the recorded order shows submission order and not
// the loop variable's final value.
TEST(SerialQueueTest, RunsWorkInOrderOnOneNamedThread) {
    SerialQueue queue("app.rillow.mpv");
    std::vector<int> order;  // touched only on the queue, read after sync
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            names.push_back(currentThreadName());
        });
    // An empty sync works as a barrier here: once it returns, all 100 earlier items have run, so
    // both vectors can be read without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    for (const std::string& name : names) EXPECT_EQ(name, "app.rillow.mpv");
}

TEST(SerialQueueTest, LongNamesAreCutToTheSystemLimit) {
    // This name has 16 characters, one more than the 15 a thread name can hold before its
    // terminator, so the expected name loses its final 'l'.
    SerialQueue queue("app.rillow.mpvgl");
    std::string name;
    queue.sync([&] { name = currentThreadName(); });
    EXPECT_EQ(name, "app.rillow.mpvg");
}

TEST(SerialQueueTest, SyncWaitsForEarlierWorkAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("test.queue");
    std::atomic<bool> slowDone{false};
    // The 100 ms sleep keeps this item running when sync is called, so sawSlowDone is true only if
    // sync waited for it.
    queue.async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slowDone = true;
    });
    bool nestedRan = false;
    bool sawSlowDone = false;
    queue.sync([&] {
        sawSlowDone = slowDone.load();
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { nestedRan = true; });  // would deadlock if it queued
    });
    EXPECT_TRUE(sawSlowDone);
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, DestructionRunsQueuedWorkFirst) {
    // The queue is destroyed at the block's end with about 50 ms of work (ten items of 5 ms) still
    // queued; ran reaching 10 shows the destructor drained it.
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.queue");
        for (int i = 0; i < 10; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueueTest, DestroyedFromItsOwnWorkItStillFinishesWhatWasQueued) {
    auto* queue = new SerialQueue("test.queue");
    std::atomic<bool> gate{false};
    std::promise<void> laterRan;
    // This item spins until the gate opens, holding the queue's thread so the delete and the item
    // after it are both queued before either runs.
    queue->async([&] {
        while (!gate) std::this_thread::yield();
    });
    queue->async([queue] { delete queue; });  // cannot join itself: detaches
    queue->async([&] { laterRan.set_value(); });
    gate = true;
    // The 5 s bound turns a hang into a failure instead of a stuck test.
    EXPECT_EQ(laterRan.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace rillow
