/*
 * Exercises an allocator of numeric IDs that counts up from 1 and reuses released IDs before
 * making new ones.
 */
#include <gtest/gtest.h>

#include "Runtime/Utilities/IdFreeList.h"

namespace
{
TEST(IdFreeListTest, ReleasedIdsComeBackLastReleasedFirst)
{
    IdFreeList ids(kMemDefault);
    EXPECT_EQ(1u, ids.Take());
    EXPECT_EQ(2u, ids.Take());
    EXPECT_EQ(3u, ids.Take());
    // Releasing 1 and then 3 leaves 3 on top, so the next calls return 3, 1 and then the new ID 4.
    ids.Release(1);
    ids.Release(3);
    EXPECT_EQ(1u, ids.GetTakenCount());
    EXPECT_EQ(3u, ids.Take());
    EXPECT_EQ(1u, ids.Take());
    EXPECT_EQ(4u, ids.Take()) << "an empty free list makes a new ID";
    EXPECT_TRUE(ids.IsTaken(2));
}

TEST(IdFreeListTest, IdsThatAreNotTakenAreNotReleased)
{
    IdFreeList ids(kMemDefault);
    const uint32_t id = ids.Take();
    ids.Release(id);
    ids.Release(id);  // twice: the free list must not hand it out twice
    ids.Release(0);
    ids.Release(77);
    EXPECT_EQ(0u, ids.GetTakenCount());
    EXPECT_EQ(id, ids.Take());
    EXPECT_NE(id, ids.Take());
}
}
