// The GI worker threads: their count from the lightmap settings' CPU share,
// and the thread group handing each phase's task records to its threads
// (every item done once, repeated phases, restarts, a limiter, records of
// threads that do not run done on the caller, the console lines). Under the
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GI/HLRTThreadGroup.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
TEST(GIWorkerThreads, CountFromTheLightmapSettingsShare)
{
    // With no settings installed the share is 25 %: two processors give 0.5, raised to one thread,
    // and eight give exactly 2.
    EXPECT_EQ(1, CalculateGIWorkerThreadCount(2)) << "25 % without settings";
    EXPECT_EQ(2, CalculateGIWorkerThreadCount(8));
    LightmapSettings* settings =
        static_cast<LightmapSettings*>(Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_NE(nullptr, settings);
    Object* previous = GetManagerFromContext(kLightmapSettings);
    SetManagerInContext(kLightmapSettings, settings);
    const struct
    {
        // The share of the processors is rounded down and held between one thread and the
        // processor count: 30 % of 8 is 2.4 and gives 2, 250 % stops at 8, and zero or negative
        // shares, or no processors, still give 1.
        int percentage, processors, threads;
    } cases[] = {{25, 2, 1}, {25, 8, 2}, {30, 8, 2}, {100, 8, 8}, {250, 8, 8}, {0, 8, 1}, {-40, 8, 1}, {75, 1, 1}, {50, 0, 1}};
    for (const auto& c : cases)
    {
        settings->SetRuntimeCPUUsage(c.percentage);
        EXPECT_EQ(c.threads, CalculateGIWorkerThreadCount(c.processors)) << c.percentage << " % of " << c.processors;
    }
    // The previous manager goes back before the settings are destroyed, so the context does not
    // keep a pointer to a dead object.
    SetManagerInContext(kLightmapSettings, previous);
    DestroySingleObject(settings);
}

// A phase of items, each counted once per thread index that did it.
struct Phase
{
    static constexpr int kItems = 2000;
    std::atomic<int> done[kItems];
    // Indexed by the thread number passed to the work function, so a phase here can have at most
    // eight records.
    std::atomic<int> byThread[8];
    std::atomic<int> onCaller{0};
    // Taken at construction: build the phase on the thread that will call ExecuteTasks, or
    // onCaller counts the wrong thread.
    ThreadId caller = Thread::GetCurrentThreadID();
    Enlighten::PhaseWorkList list;
    std::vector<Enlighten::ThreadGroupTask> tasks;

    Phase(int threads, Enlighten::ILimiter* limiter = nullptr)
    {
        // Before C++20 a default-constructed atomic holds no defined value, so the counters are
        // set before a worker can touch them.
        for (auto& d : done)
            d = 0;
        for (auto& t : byThread)
            t = 0;
        // The list keeps a pointer to this phase and each record a pointer to the list, so the
        // phase must stay in place until ExecuteTasks is done with it.
        list.context = this;
        list.itemCount = kItems;
        // Captures nothing and finds its phase through the context. Several threads may run it at
        // once, hence the atomic counters.
        list.work = [](void* context, int32_t item, int32_t thread) {
            Phase& phase = *static_cast<Phase*>(context);
            ++phase.done[item];
            ++phase.byThread[thread];
            if (Thread::EqualsCurrentThreadID(phase.caller))
                ++phase.onCaller;
        };
        for (int i = 0; i < threads; ++i)
            tasks.push_back(Enlighten::ThreadGroupTask{&list, limiter, i});
    }
    int Done() const
    {
        int sum = 0;
        for (const auto& d : done)
            sum += d.load();
        return sum;
    }
    // Stricter than a total of kItems, where one skipped item and one done twice would cancel out.
    bool EachOnce() const
    {
        for (const auto& d : done)
            if (d.load() != 1)
                return false;
        return true;
    }
};

TEST(HLRTThreadGroup, PhasesRunOnTheWorkersEachItemOnce)
{
    LogCapture log;
    HLRTThreadGroup* group = HLRTThreadGroup::Create(3);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(3, group->GetNumThreads());
    group->StopThreads();  // never started: nothing
    group->StartThreads();
    group->StartThreads();  // restarted with fresh threads
    for (int round = 0; round < 5; ++round)
    {
        Phase phase(3);
        group->ExecuteTasks(phase.tasks.data(), round % 2 == 0 ? L"Enlighten Solvers" : nullptr);
        EXPECT_TRUE(phase.EachOnce()) << "round " << round;
        EXPECT_EQ(0, phase.onCaller.load()) << "round " << round;
    }
    // Two starts of three threads each: two header lines and 2 * 3 = 6 lines per thread. The five
    // phases add none.
    EXPECT_EQ(2u, log.CountContaining("Setting up 3 worker threads for Enlighten.\n"));
    EXPECT_EQ(6u, log.CountContaining("  Thread -> id: ")) << log.AllText();
    EXPECT_EQ(6u, log.CountContaining(" -> priority: 1 \n"));
    group->Release();
}

TEST(HLRTThreadGroup, OneThreadStillHandsOverAndALimiterStopsAPhase)
{
    LogCapture log;
    // A request for zero threads still yields a group of one.
    HLRTThreadGroup* group = HLRTThreadGroup::Create(0);
    EXPECT_EQ(1, group->GetNumThreads());
    group->StartThreads();
    Phase phase(1);
    group->ExecuteTasks(phase.tasks.data(), L"Enlighten Input Lighting");
    EXPECT_TRUE(phase.EachOnce());
    EXPECT_EQ(0, phase.onCaller.load()) << "through the worker";

    struct StopAfter : Enlighten::ILimiter
    {
        std::atomic<int> left{10};
        // Counts down from 10: the first nine queries leave 9 to 1 and return 0, the tenth reaches
        // 0 and returns 1, as does any later one. Ten finished items therefore fit a query made
        // after each item, not before it.
        uint32_t Query() override { return --left <= 0 ? 1u : 0u; }
    } limiter;
    Phase limited(1, &limiter);
    group->ExecuteTasks(limited.tasks.data(), L"Enlighten Solvers");
    EXPECT_EQ(10, limited.Done());
    group->Release();
}

TEST(HLRTThreadGroup, RecordsOfThreadsThatDoNotRunAreDoneByTheCaller)
{
    HLRTThreadGroup* group = HLRTThreadGroup::Create(4);
    Phase phase(4);
    group->ExecuteTasks(phase.tasks.data(), L"Enlighten Solvers");  // no thread started
    EXPECT_TRUE(phase.EachOnce());
    // All four records, 2000 items together, ran on the calling thread.
    EXPECT_EQ(Phase::kItems, phase.onCaller.load());
    group->StartThreads();
    group->StopThreads();
    Phase again(4);
    group->ExecuteTasks(again.tasks.data(), L"Enlighten Solvers");  // stopped: the caller again
    EXPECT_TRUE(again.EachOnce());
    group->Release();
}
}
