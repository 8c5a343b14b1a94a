// The word-result pool shared by the thread that fills a frame's results and
// the one that recycles frames: results taken and given back on two threads
// at once are never handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

using namespace VRIX;
using namespace VRIX::TextDetection;

TEST(TextWordResults, ThePoolIsSharedByTwoThreads)
{
    TextTrackerImpl tracker;
    WordResultPool& pool = tracker.resultPool();
    constexpr int kRounds = 2000;
    std::atomic<int> clashes{0};
    auto work = [&](int32_t mark) {
        for (int round = 0; round < kRounds; ++round)
        {
            SmartPtr<WordResultImpl> a = pool.acquire(), b = pool.acquire();
            if (a.get() == b.get())
                ++clashes;
            a->id = mark;
            b->id = mark;
            // Each is this thread's until it goes back.
            if (a->id != mark || b->id != mark)
                ++clashes;
            tracker.reclaimResult(a.get());
            pool.release(b.get());
        }
    };
    std::thread other(work, 1);
    work(2);
    other.join();
    EXPECT_EQ(clashes.load(), 0);
    // At most the four results in use at once were ever made.
    EXPECT_LE(pool.freeCount(), 4);
    std::set<WordResultImpl*> distinct;
    std::vector<SmartPtr<WordResultImpl>> held;
    for (int32_t n = pool.freeCount(); n > 0; --n)
    {
        held.push_back(pool.acquire());
        distinct.insert(held.back().get());
    }
    EXPECT_EQ(distinct.size(), held.size());
}
