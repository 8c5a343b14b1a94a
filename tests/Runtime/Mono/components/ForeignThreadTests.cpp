/*
 * Checks that threads made outside the scripting runtime can attach to it, nest attaches and
 * detach again, and that the objects of attached threads live through collections.
 * ScopedThreadAttach and the AttachForeignThread/DetachForeignThread pair work on the calling
 * thread, so most checks run inside new threads, which are joined before the main thread compares
 * the number of attached threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"

namespace component_tests
{
namespace
{
class ForeignThreadTest : public script_tests::ScriptTest
{
};

TEST_F(ForeignThreadTest, NestedAttachesDetachOnTheLastAndLeaveAttachedThreadsAlone)
{
    const size_t attachedBefore = GetAttachedScriptingThreadCount();
    {
        // The main thread is left alone.
        ScopedThreadAttach onMain;
        EXPECT_EQ(0u, GetForeignThreadCount());
    }
    std::thread([] {
        // Without a domain the call attaches nothing.
        EXPECT_EQ(nullptr, AttachForeignThread(nullptr));
        EXPECT_EQ(nullptr, ScriptingThreadCurrent());
        void* outer = AttachForeignThread(GetScriptingDomain());
        ASSERT_NE(nullptr, outer);
        {
            ScopedThreadAttach inner;
            // Threads are counted, not attaches: two nested ones on this thread still give 1.
            EXPECT_EQ(1u, GetForeignThreadCount());
            EXPECT_NE(nullptr, ScriptingObjectNew(&mrt::kObjectClass));
        }
        EXPECT_NE(nullptr, ScriptingThreadCurrent()) << "the outer attach still holds";
        EXPECT_TRUE(DetachForeignThread());
        EXPECT_EQ(nullptr, ScriptingThreadCurrent());
        EXPECT_EQ(0u, GetForeignThreadCount());
        EXPECT_FALSE(DetachForeignThread());

        // A thread attached on its own stays attached.
        ScriptingThreadPtr own = ScriptingThreadAttach();
        {
            ScopedThreadAttach scoped;
            EXPECT_EQ(1u, GetForeignThreadCount());
        }
        EXPECT_EQ(own, ScriptingThreadCurrent());
        // The scope did not attach this thread, so its end does not detach it; the thread has to
        // do that itself.
        ScriptingThreadDetach(own);
    }).join();
    EXPECT_EQ(attachedBefore, GetAttachedScriptingThreadCount());
}

TEST_F(ForeignThreadTest, ManyThreadsAttachedAtOnceKeepTheirObjectsThroughCollections)
{
    constexpr int kThreads = 9;
    constexpr int kObjects = 400;
    std::atomic<int> attached{0};
    std::atomic<int> finished{0};
    std::atomic<int> steps{0};  // strings made and read back, all threads together
    std::atomic<bool> failed{false};
    std::atomic<size_t> mostAttached{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ScopedThreadAttach scope;
            attached.fetch_add(1);
            while (attached.load() < kThreads)
                std::this_thread::yield();
            // Each thread reads this after the wait and before it leaves its scope, so the first
            // to read sees all nine.
            size_t seen = GetForeignThreadCount();
            // Keeps the maximum: a failed exchange reloads most, and the loop ends once the stored
            // value is at least seen.
            for (size_t most = mostAttached.load(); seen > most && !mostAttached.compare_exchange_weak(most, seen);)
            {
            }
            // Reachable only from this thread's stack.
            ScriptingArrayPtr strings = ScriptingArrayNew(&mrt::kStringClass, 8, kObjects);
            for (int i = 0; i < kObjects; ++i)
            {
                ScriptingArraySetRef(strings, i,
                                     ScriptingStringNew((std::to_string(t) + ":" + std::to_string(i)).c_str()));
                steps.fetch_add(1);
            }
            for (int i = 0; i < kObjects; ++i)
            {
                if (ScriptingStringToUTF8(static_cast<ScriptingStringPtr>(
                        static_cast<mrt::Object*>(ScriptingArrayGetRef(strings, i)))) !=
                    std::to_string(t) + ":" + std::to_string(i))
                    failed.store(true);
                steps.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    // A collection at the start and after every hundred steps of the
    // threads: collections back to back left them too little time between
    // stops on a loaded machine (from 1 to 15 s).
    [[maybe_unused]] int next = 0;
    while (finished.load() < kThreads)
    {
#ifndef ORVEX_THREAD_SANITIZED
        // (ThreadSanitizer keeps the collector from stopping the threads.)
        if (steps.load() >= next)
        {
            // Two steps per string make 9 * 400 * 2 = 7200 steps, so there are at most 73
            // collections, the one at 0 included.
            next = steps.load() + 100;
            mrt::Collect();
        }
#endif
        std::this_thread::yield();
    }
    // finished rises while the scope still holds; the detach is complete after the join, which the
    // counts below rely on.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(static_cast<size_t>(kThreads), mostAttached.load());
    EXPECT_EQ(0u, GetForeignThreadCount());
    EXPECT_EQ(1u, GetAttachedScriptingThreadCount());
}
}
}
