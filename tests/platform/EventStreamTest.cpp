// The stream from worker threads to the main thread: nothing lost, order kept per producer,
// producers never wait for a busy consumer, and nothing is delivered once the stream is gone.
#include "platform/EventStream.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QThread>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

using namespace rillow;
using rillow::test::waitUntil;

namespace {

struct Event {
    int producer = 0;
    int sequence = 0;
};

}  // namespace

TEST(EventStream, DeliversEverythingOnTheMainThreadInEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kEach = 20'000;
    std::vector<Event> received;
    bool offMainThread = false;
    EventStream<Event> stream([&](Event event) {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        received.push_back(event);
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([sink = stream.sink(), p] {
            for (int i = 0; i < kEach; ++i) sink.push({p, i});
        });
    }
    // The main thread does not drain while they push: nobody may wait for it.
    for (auto& producer : producers) producer.join();
    EXPECT_TRUE(received.empty()) << "delivery happens in the main thread's event loop";

    ASSERT_TRUE(waitUntil([&] { return received.size() == kProducers * kEach; }));
    EXPECT_FALSE(offMainThread);
    std::map<int, int> next;
    for (const Event& event : received) {
        ASSERT_EQ(event.sequence, next[event.producer]) << "producer " << event.producer;
        ++next[event.producer];
    }
}

TEST(EventStream, AConsumerMayPushAndNothingArrivesAfterTheStreamIsGone) {
    std::vector<int> received;
    auto stream = std::make_unique<EventStream<int>>(nullptr);
    const auto sink = stream->sink();
    stream = std::make_unique<EventStream<int>>([&](int value) {
        received.push_back(value);
        if (value < 3) stream->sink().push(value + 1);  // re-entrant: queued, not nested
    });
    stream->sink().push(0);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 4; }));
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3}));

    const auto lateSink = stream->sink();
    lateSink.push(10);
    stream.reset();  // before the main thread drained the queue
    lateSink.push(11);
    sink.push(12);  // a sink of an earlier stream
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(received.size(), 4u);
}
