/*
 * Checks a queue of instance IDs that is written at one end and read in the same order at the
 * other. When full it either adds blocks or makes the writer wait, depending on the constructor's
 * second argument.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/Misc/LoadingIDQueue.h"

namespace loading_id_queue_tests
{
TEST(LoadingIDQueue, GrowsByBlocksOfThePowerOfTwoCapacity)
{
    LoadingIDQueue queue(8, true);
    EXPECT_EQ(8u, queue.GetCapacity());
    for (InstanceID id = 1; id <= 5; ++id)
        queue.Push(id * 2);
    // 8, then 8 (the capacity so far), then 16.
    EXPECT_EQ(3u, queue.GetBlockCount());
    EXPECT_EQ(32u, queue.GetCapacity());
    // Five IDs of four bytes each; the capacity is 8 + 8 + 16 = 32.
    EXPECT_EQ(20u, queue.GetByteCount());
    std::vector<InstanceID> popped;
    InstanceID id = 0;
    while (queue.Pop(id))
        popped.push_back(id);
    EXPECT_EQ((std::vector<InstanceID>{2, 4, 6, 8, 10}), popped);
    EXPECT_EQ(0u, queue.GetByteCount());
    EXPECT_EQ(1u, queue.GetBlockCount());  // drained blocks are let go
    queue.Push(12);
    ASSERT_TRUE(queue.Pop(id));
    EXPECT_EQ(12, id);
}

TEST(LoadingIDQueue, AQueueThatMayNotGrowMakesTheWriterWait)
{
    LoadingIDQueue queue(8, false);
    const int count = 20000;
    std::thread writer([&queue] {
        for (int i = 1; i <= count; ++i)
            queue.Push(i);
    });
    int expected = 1;
    int outOfOrder = 0;
    InstanceID id = 0;
    // Drained to the end in any case, so the writer always finishes.
    while (expected <= count)
        if (queue.Pop(id))
        {
            // Mismatches are counted, not asserted, because leaving the loop early would strand
            // the waiting writer before the join.
            outOfOrder += id != expected;
            ++expected;
        }
    writer.join();
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(1u, queue.GetBlockCount());
    EXPECT_EQ(8u, queue.GetCapacity());
}
}
