// The maintenance scheduler on its own, driven as the back end's step
// drives it (pick, run, ran) against maps whose counts the test sets: the
// ranking, the repeat flag of the first round after a command batch, runs
// between batches, the priority steps of completed and aborted runs, the
// cap, the entries of a deactivated map and the idle state after five
// rounds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace
{
using namespace VRIX;

class NamedTask final : public MapperTask
{
public:
    NamedTask(const char* name, int32_t id, const float (&values)[5], int32_t most)
        : MapperTask(name, id, nullptr, MapperTaskSchedule::of(1, 100, values, most))
    {
    }
    int32_t run(MapHandle, void*) override { return 0; }
};

struct Counts
{
    std::map<MapHandle, std::pair<int64_t, int64_t>> of;  // keyframes, points

    static void Read(void* context, MapHandle map, int64_t& keyframes, int64_t& points)
    {
        const auto& counts = static_cast<Counts*>(context)->of;
        const auto found = counts.find(map);
        keyframes = found != counts.end() ? found->second.first : 0;
        points = found != counts.end() ? found->second.second : 0;
    }
};

// Up to steps picks, each run completed (or aborted when abort names the
// task); the tasks' first letters, then "." when the scheduler went idle.
std::string Drive(MapperTaskScheduler& scheduler, Counts& counts, int steps, char abort = 0)
{
    std::string runs;
    for (int i = 0; i < steps; ++i)
    {
        uint64_t index = 0;
        bool wentIdle = false;
        if (!scheduler.pick(index, &Counts::Read, &counts, &wentIdle))
        {
            runs += wentIdle ? "." : "-";
            break;
        }
        const MapperTaskScheduler::Entry& entry = scheduler.entry(index);
        runs += entry.task->name()[0];
        const auto [keyframes, points] = counts.of[entry.map];
        scheduler.ran(index, entry.task->name()[0] != abort, keyframes, points);
    }
    return runs;
}

constexpr MapHandle kMap = (1u << 16) | 1u;
constexpr MapHandle kOther = (1u << 16) | 2u;

// The first round after a batch runs each id once, from the highest
// ranking down (two tasks share id 14: only the higher runs); later rounds
// run each entry up to its runs between batches; a task below -0.0001
// never runs; after five rounds the scheduler is idle until a batch, whose
// new keyframes lift the ranking again (equal rankings keep their order:
// of two equals, the one further on runs first).
TEST(MapperTaskSchedulerRounds, RankingRepeatFlagRunsAndIdle)
{
    NamedTask a("A", 14, {2, 15, 8, 0.04f, 2}, 1), b("B", 14, {1, 15, 4.5f, 0.018f, 1}, 1),
        c("C", 5, {1, 15, 9, 0.03f, 1}, 2), d("D", 8, {1, 20, 9, 0.09f, 1}, -1), e("E", 3, {-1, 15, 0, 0, -1}, -1);
    MapperTaskScheduler scheduler;
    for (MapperTask* task : {&a, &b, &c, &d, &e})
        scheduler.addTask(task);
    Counts counts;
    counts.of[kMap] = {3, 0};
    uint64_t index = 0;
    bool wentIdle = false;
    EXPECT_FALSE(scheduler.pick(index, &Counts::Read, &counts, &wentIdle));  // no entries
    EXPECT_TRUE(wentIdle);
    EXPECT_TRUE(scheduler.idle());

    scheduler.activateMap(kMap);
    EXPECT_FALSE(scheduler.idle());
    // Rankings 15, 14.5, 15, 20, -1: D, C, A; then B (its first run), D,
    // C (its second); then D alone for three rounds.
    EXPECT_EQ(Drive(scheduler, counts, 20), "DCABDCDDD.");
    EXPECT_TRUE(scheduler.idle());
    EXPECT_EQ(Drive(scheduler, counts, 1), "-");  // still idle, not newly

    // Two keyframes more, then a batch: A 2 + 16 and C 1 + 18 both capped
    // at 15, D 19, B 1 + 9.
    counts.of[kMap] = {5, 0};
    scheduler.commandsRan();
    EXPECT_FALSE(scheduler.idle());
    EXPECT_EQ(Drive(scheduler, counts, 3), "DAC");
}

// Counts unchanged, a completed run lowers the priority to the minimum, an
// aborted one by half that step; the ranking is capped at the maximum; new
// points count at their weight when they gain more than the keyframes.
TEST(MapperTaskSchedulerRounds, PriorityStepsAndTheCap)
{
    struct Case
    {
        const char* what;
        float start;
        int64_t keyframes, points;
        bool aborted;
        float ranking, after;
    };
    const Case cases[] = {
        {"completed, nothing new", 5, 0, 0, false, 5, 1},
        {"aborted, nothing new", 5, 0, 0, true, 5, 3},
        {"capped: 5 + 2 x 10", 5, 10, 0, false, 15, 1},
        {"aborted and capped", 12, 10, 0, true, 15, 5},
        {"points gain more: 5 + 0.01 x 600", 5, 1, 600, false, 11, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        NamedTask task("T", 0, {1, 15, 2, 0.01f, test.start}, -1);
        MapperTaskScheduler scheduler;
        scheduler.addTask(&task);
        scheduler.activateMap(kMap);
        Counts counts;
        counts.of[kMap] = {test.keyframes, test.points};
        uint64_t index = 0;
        ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
        EXPECT_FLOAT_EQ(scheduler.entry(index).priority, test.ranking);
        scheduler.ran(index, !test.aborted, test.keyframes, test.points);
        EXPECT_FLOAT_EQ(scheduler.entry(index).base, test.after);
        // The next round ranks it at what it kept (nothing new since).
        ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
        EXPECT_FLOAT_EQ(scheduler.entry(index).priority, test.after);
    }
}

// Deactivation removes the entries of that handle only (a map's new
// generation is another handle); the next pick is a fresh round over what
// is left, and a map's entries start over when it is activated again.
TEST(MapperTaskSchedulerRounds, DeactivatedMapsLeaveTheRound)
{
    NamedTask a("A", 1, {1, 15, 4.5f, 0.03f, 1}, 1), b("B", 2, {1, 15, 3, 0.03f, 1}, 2);
    MapperTaskScheduler scheduler;
    scheduler.addTask(&a);
    scheduler.addTask(&b);
    scheduler.activateMap(kMap);
    scheduler.activateMap(kOther);
    Counts counts;
    counts.of[kMap] = {4, 0};
    counts.of[kOther] = {1, 0};
    EXPECT_EQ(scheduler.entryCount(kMap), 2u);
    // The fresh round: each id once, the larger map first.
    EXPECT_EQ(Drive(scheduler, counts, 2), "AB");
    scheduler.deactivateMap(kMap | (2u << 16));  // another generation: nothing
    EXPECT_EQ(scheduler.entryCount(kMap), 2u);
    scheduler.deactivateMap(kMap);
    EXPECT_EQ(scheduler.entryCount(kMap), 0u);
    EXPECT_EQ(scheduler.entryCount(kOther), 2u);
    uint64_t index = 0;
    ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
    EXPECT_EQ(scheduler.entry(index).map, kOther);
    scheduler.activateMap(kMap);
    ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
    EXPECT_EQ(scheduler.entry(index).map, kMap);
    EXPECT_EQ(scheduler.entry(index).runsThisRound, 0);
    EXPECT_EQ(scheduler.entry(index).lastKeyframes, 0);
}
}

namespace
{
// A second activation adds no entries. After a command gave a map a new
// generation its entries follow the new handle (a task already holding one
// for it keeps that one alone), and the next fresh round counts every map
// whole as new for every entry, capped at the maximum: the other map's
// entries too. Before the replacement the completed runs had brought all
// of them back to their minimum.
TEST(MapperTaskSchedulerRounds, AReplacedMapCountsWholeAsNewAndActivationsDoNotDouble)
{
    NamedTask a("A", 1, {1, 15, 4.5f, 0.03f, 1}, 1), b("B", 2, {1, 15, 3, 0.03f, 1}, 1);
    MapperTaskScheduler scheduler;
    scheduler.addTask(&a);
    scheduler.activateMap(kMap);
    scheduler.activateMap(kMap);
    EXPECT_EQ(scheduler.entryCount(kMap), 1u);
    scheduler.addTask(&b);
    scheduler.activateMap(kOther);
    scheduler.activateMap(kOther);
    EXPECT_EQ(scheduler.size(), 3u);  // A on both maps, B on the other
    Counts counts;
    counts.of[kMap] = {2, 0};
    counts.of[kOther] = {4, 0};
    // A on the other map (15), B (13), then A on the first (10) in the
    // next round.
    EXPECT_EQ(Drive(scheduler, counts, 10), "ABA.");
    scheduler.commandsRan();
    uint64_t index = 0;
    ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
    EXPECT_FLOAT_EQ(scheduler.entry(index).priority, 1.0f);  // nothing new

    constexpr MapHandle kNew = (2u << 16) | 1u;
    scheduler.activateMap(kNew);  // A holds kNew already: its kMap entry goes
    scheduler.mapReplaced(kMap, kNew);
    EXPECT_EQ(scheduler.entryCount(kMap), 0u);
    EXPECT_EQ(scheduler.entryCount(kNew), 2u);
    counts.of[kNew] = {5, 0};
    scheduler.commandsRan();
    ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
    std::map<std::pair<char, MapHandle>, float> ranking;
    for (uint64_t i = 0; i < scheduler.size(); ++i)
        ranking[{scheduler.entry(i).task->name()[0], scheduler.entry(i).map}] = scheduler.entry(i).priority;
    EXPECT_FLOAT_EQ((ranking[{'A', kNew}]), 15.0f);    // 1 + 5 x 4.5, capped
    EXPECT_FLOAT_EQ((ranking[{'A', kOther}]), 15.0f);  // 1 + 4 x 4.5, capped
    EXPECT_FLOAT_EQ((ranking[{'B', kOther}]), 13.0f);  // 1 + 4 x 3
    EXPECT_FLOAT_EQ((ranking[{'B', kNew}]), 15.0f);    // 1 + 5 x 3, capped
    // Each of the four runs once, then idle; the round after the next
    // batch counts from those runs again.
    EXPECT_EQ(Drive(scheduler, counts, 10).size(), 5u);
    scheduler.commandsRan();
    ASSERT_TRUE(scheduler.pick(index, &Counts::Read, &counts));
    EXPECT_FLOAT_EQ(scheduler.entry(index).priority, 1.0f);
}
}
