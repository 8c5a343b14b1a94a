// The usage-event ring: drained and waited on by the sender's thread while
// producers on other threads queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Tracking/Services/UsageEvents.h"

using namespace VRIX;

namespace
{
void Queue(UsageEventSink& sink, uint32_t number)
{
    sink.recordCameraStart(0, number, 0, 0);
}

// The number Queue put in the event.
uint32_t NumberOf(const UsageEvent& queued)
{
    return static_cast<uint32_t>(std::strtoul(queued.field("cw")->c_str(), nullptr, 10));
}

void WaitUntilWaiting(UsageEventSink& sink)
{
    while (sink.waiting() == 0)
        std::this_thread::yield();
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
}

TEST(UsageEventRing, DrainTakesEveryEventOldestFirstAndKeepsThemPastTheRing)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    EXPECT_TRUE(sink->drain().empty());

    // 515 events through a ring of 512: the first three are lost.
    for (uint32_t i = 0; i < UsageEventSink::kCapacity + 3; ++i)
        Queue(*sink, i);
    KitVector<SmartPtr<UsageEvent>> drained = sink->drain();
    ASSERT_EQ(drained.size(), UsageEventSink::kCapacity);
    for (uint32_t i = 0; i < drained.size(); ++i)
        ASSERT_EQ(NumberOf(*drained[i]), i + 3);
    EXPECT_EQ(sink->queued(), 0u);
    EXPECT_TRUE(sink->drain().empty());

    // The drained events are the list's alone: a full turn of the ring
    // afterwards leaves them as they were.
    for (uint32_t i = 0; i < UsageEventSink::kCapacity + 1; ++i)
        Queue(*sink, 1000 + i);
    EXPECT_EQ(drained[0]->getRefCount(), 1);
    EXPECT_EQ(NumberOf(*drained[0]), 3u);
    EXPECT_EQ(NumberOf(*sink->drain()[0]), 1001u);
}

TEST(UsageEventRing, WaitAnswersAtOnceWhenThereIsNothingToWaitFor)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    const auto start = std::chrono::steady_clock::now();
    Queue(*sink, 1);
    EXPECT_EQ(sink->wait(60000, true), UsageEventSink::kNewEvent);  // one queued already
    sink->drain();
    EXPECT_EQ(sink->wait(0, false), UsageEventSink::kTimedOut);
    EXPECT_EQ(sink->wait(0, true), UsageEventSink::kTimedOut);
    sink->stop();
    EXPECT_TRUE(sink->isStopped());
    EXPECT_EQ(sink->wait(60000, false), -1);  // never waited
    EXPECT_EQ(sink->wait(60000, true), -1);
    EXPECT_LT(MillisecondsSince(start), 30000);

    // Queuing still works on a stopped ring, and onlyWhenEmpty still sees it.
    Queue(*sink, 2);
    EXPECT_EQ(sink->wait(60000, true), UsageEventSink::kNewEvent);
    EXPECT_EQ(sink->drain().size(), 1u);
}

TEST(UsageEventRing, WaitRunsOutAfterItsTimeout)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    Queue(*sink, 1);  // queued before the call: not new
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sink->wait(40, false), UsageEventSink::kTimedOut);
    const int64_t took = MillisecondsSince(start);
    EXPECT_GE(took, 39);
    EXPECT_LT(took, 20000);
}

TEST(UsageEventRingThreads, AnEventQueuedDuringAWaitWakesIt)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    Queue(*sink, 0);  // already there: the plain form waits for a newer one
    std::atomic<int32_t> answer{-2};
    std::thread sender([&] { answer = sink->wait(60000, false); });
    WaitUntilWaiting(*sink);
    const auto start = std::chrono::steady_clock::now();
    Queue(*sink, 1);
    sender.join();
    EXPECT_EQ(answer.load(), UsageEventSink::kNewEvent);
    EXPECT_LT(MillisecondsSince(start), 30000);
    EXPECT_EQ(sink->drain().size(), 2u);
}

TEST(UsageEventRingThreads, StopAnswersTheLastWaitStatus)
{
    // Woken from its wait by the stop: the wait's own answer, 0.
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    std::atomic<int32_t> answer{-2};
    std::thread sender([&] { answer = sink->wait(60000, false); });
    WaitUntilWaiting(*sink);
    sink->stop();
    sender.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(sink->waiting(), 0u);
}

TEST(UsageEventRingThreads, ProducersAndTheSenderLoseNoEventAndNoWakeUp)
{
    // Four producers queue in bursts; the sender waits (only when empty) and
    // drains until it has seen every event. A lost wake-up would show as a
    // wait running out; the ring is never full, so nothing may be lost.
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kEach = 2000;
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    std::atomic<uint32_t> timeouts{0};
    std::atomic<uint32_t> seen{0};
    std::vector<uint32_t> lastOf(kProducers, 0);
    bool ordered = true;
    std::thread sender([&] {
        uint32_t count = 0;
        while (count < kProducers * kEach)
        {
            const int32_t status = sink->wait(30000, true);
            if (status == UsageEventSink::kTimedOut)
                timeouts.fetch_add(1);
            for (const SmartPtr<UsageEvent>& queued : sink->drain())
            {
                // Each producer's events arrive in its own order.
                const uint32_t producer = queued->field("cd")->c_str()[0] - '0';
                const uint32_t number = NumberOf(*queued);
                if (producer >= kProducers || number != lastOf[producer] + 1)
                    ordered = false;
                else
                    lastOf[producer] = number;
                ++count;
            }
            if (status == UsageEventSink::kTimedOut)
                break;
        }
        seen = count;
    });
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (uint32_t i = 1; i <= kEach; ++i)
            {
                sink->recordCameraStart(p, i, 0, 0);
                // Bursts smaller than the ring: the sender keeps up.
                if (i % 64 == 0)
                    while (sink->queued() > UsageEventSink::kCapacity / 2)
                        std::this_thread::yield();
            }
        });
    for (std::thread& producer : producers)
        producer.join();
    sender.join();
    EXPECT_EQ(timeouts.load(), 0u);
    EXPECT_EQ(seen.load(), kProducers * kEach);
    EXPECT_TRUE(ordered);
}

TEST(UsageEventRingThreads, AStopWhileProducersQueueEndsEveryWait)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint32_t i = 0; !done.load(); ++i)
        {
            Queue(*sink, i);
            if (i % 32 == 0)
                std::this_thread::yield();
        }
    });
    std::vector<std::thread> waiters;
    std::atomic<uint32_t> ended{0};
    for (int w = 0; w < 3; ++w)
        waiters.emplace_back([&] {
            int32_t status = 0;
            while (status == UsageEventSink::kNewEvent && !sink->isStopped())
            {
                status = sink->wait(60000, false);
                sink->drain();
            }
            ended.fetch_add(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink->stop();
    for (std::thread& waiter : waiters)
        waiter.join();
    done = true;
    producer.join();
    EXPECT_EQ(ended.load(), 3u);
    EXPECT_EQ(sink->wait(60000, false), -1);
}

TEST(UsageEventRecord, FieldsStaySortedByKeyAndAKeyIsSetOnce)
{
    UsageEvent event(1, KitTimestamp());
    for (const char* key : {"tt", "ti", "cw", "c", "ch", "ti"})
        event.setField(key, KitString(key));
    event.setField("tt", KitString("8"));
    std::string keys;
    for (const UsageEventField& field : event.fields())
        keys += std::string(field.key.c_str()) + "=" + field.value.c_str() + ";";
    EXPECT_EQ(keys, "c=c;ch=ch;cw=cw;ti=ti;tt=8;");
    EXPECT_EQ(event.field("x"), nullptr);
    EXPECT_TRUE(event.deviceId.empty());
    EXPECT_TRUE(event.initId.empty());
}
