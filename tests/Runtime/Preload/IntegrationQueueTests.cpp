#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/Preload/IntegrationQueue.h"

namespace integration_queue_tests
{
std::vector<InstanceID> Drain(IntegrationQueue& queue)
{
    std::vector<InstanceID> popped;
    InstanceID id = 0;
    while (queue.Pop(id))
        popped.push_back(id);
    return popped;
}

TEST(IntegrationQueue, EachFullBlockLinksOneAsLargeAsTheWholeChain)
{
    IntegrationQueue queue;
    EXPECT_EQ(4096u, queue.GetCapacity());
    EXPECT_TRUE(queue.IsEmpty());
    // 1024 IDs fill the first block; the one that fills it links 4096 more,
    // the next fill 8192 more.
    std::vector<InstanceID> pushed;
    for (InstanceID id = 2; id <= 2 * 1024; id += 2)
        pushed.push_back(id);
    {
        IntegrationQueue::Writer writer(queue);
        for (InstanceID id : pushed)
            writer.Push(id);
    }
    EXPECT_EQ(2u, queue.GetBlockCount());
    EXPECT_EQ(8192u, queue.GetCapacity());
    for (int i = 0; i < 1024; ++i)
        pushed.push_back(-2 * (i + 1));
    {
        IntegrationQueue::Writer writer(queue);
        for (size_t i = 1024; i < pushed.size(); ++i)
            writer.Push(pushed[i]);
    }
    EXPECT_EQ(3u, queue.GetBlockCount());
    EXPECT_EQ(16384u, queue.GetCapacity());
    EXPECT_EQ(2048u * 4, queue.GetUsedBytes());

    EXPECT_EQ(pushed, Drain(queue));
    EXPECT_TRUE(queue.IsEmpty());
    // Drained blocks go; the last one stays for the writer.
    EXPECT_EQ(1u, queue.GetBlockCount());
    EXPECT_EQ(8192u, queue.GetCapacity());
}

TEST(IntegrationQueue, AReaderThatKeepsUpReusesOneBlockAsARing)
{
    IntegrationQueue queue(kMemSerialization, 16);
    IntegrationQueue::Writer writer(queue);
    InstanceID id = 0;
    for (InstanceID value = 1; value <= 100; ++value)
    {
        writer.Push(value);
        // Unpublished, the reader does not see it yet.
        if (value == 1)
        {
            EXPECT_FALSE(queue.Pop(id));
        }
        writer.Publish();
        ASSERT_TRUE(queue.Pop(id));
        EXPECT_EQ(value, id);
    }
    EXPECT_FALSE(queue.Pop(id));
    EXPECT_EQ(1u, queue.GetBlockCount());
    EXPECT_EQ(16u, queue.GetCapacity());
}

TEST(IntegrationQueue, FreedBlocksStartAgainOnTheNextPush)
{
    IntegrationQueue queue(kMemSerialization, 8);
    {
        IntegrationQueue::Writer writer(queue);
        writer.Push(1);
        writer.Push(2);
        writer.Push(3);
    }
    queue.FreeBlocks();
    EXPECT_EQ(0u, queue.GetCapacity());
    EXPECT_TRUE(queue.IsEmpty());
    InstanceID id = 0;
    EXPECT_FALSE(queue.Pop(id));
    IntegrationQueue::Writer(queue).Push(4);
    EXPECT_EQ(std::vector<InstanceID>{4}, Drain(queue));
}

// A batch shorter than the 16 IDs between two showings of the count is seen
// in full once its writer ends: the queue never reads as empty (and has its
// blocks freed) while it holds IDs the writer pushed.
TEST(IntegrationQueue, AnEndedWriterLeavesNoIDUnseen)
{
    IntegrationQueue queue;
    std::thread([&queue] {
        IntegrationQueue::Writer writer(queue);
        for (InstanceID id = 1; id <= 5; ++id)
            writer.Push(id);
    }).join();
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_EQ(20u, queue.GetUsedBytes());
    EXPECT_EQ((std::vector<InstanceID>{1, 2, 3, 4, 5}), Drain(queue));
    EXPECT_TRUE(queue.IsEmpty());
}

// One writer thread and the reader here: every ID arrives, once, in order,
// whether the reader keeps up or falls behind.
TEST(IntegrationQueue, NoIDIsLostBetweenTheWriterAndTheReader)
{
    for (const uint32_t limit : {uint32_t(IntegrationQueue::kNoLimit), 64u})
    {
        IntegrationQueue queue(kMemSerialization, 16, limit);
        const int count = 200000;
        std::thread writer([&queue] {
            IntegrationQueue::Writer ids(queue);
            for (int i = 1; i <= count; ++i)
                ids.Push(i);
        });
        int expected = 1;
        int wrong = 0;
        InstanceID id = 0;
        while (expected <= count)
        {
            if (queue.Pop(id))
            {
                wrong += id != expected;
                ++expected;
            }
            else
                std::this_thread::yield();
        }
        writer.join();
        EXPECT_EQ(0, wrong) << limit;
        EXPECT_FALSE(queue.Pop(id));
        EXPECT_TRUE(queue.IsEmpty());
        if (limit != IntegrationQueue::kNoLimit)
        {
            EXPECT_LE(queue.GetCapacity(), 512u);  // the limit held the chain back
        }
    }
}
}
