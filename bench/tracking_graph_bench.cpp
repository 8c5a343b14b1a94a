// The tracking kit's graph against the budgets of a running tracker, each an
// absolute time measured as a spin of that length in the same run: a cycle of
// publishing, querying and purging attributes, one link through a chain of
// unthreaded nodes, and camera calibration mappings; the camera fetch's
// three-to-one reduction, a source query over a full store and the robust
// residual cut-off; and model-1 undistortion by table against its direct
// formula.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TukeyThreshold.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
// The engine is up in the application, so its standard allocators serve the kit.
orvex::bench::EngineMemory g_EngineMemory;

// The empty assembly takes the value as a register input and claims to touch memory, so the
// compiler has to compute the value and finish pending writes, yet no instruction is added. T must
// fit a register, as the sums, sizes and pointers passed here do.
template<class T>
inline void Escape(T value)
{
    asm volatile("" : : "r"(value) : "memory");
}

// ---- the attribute cycle -------------------------------------------------------------

// Counts the attributes the pool has to make.
class CountingVec3Factory : public VRIX::AttributeFactory
{
public:
    VRIX::BaseAttribute* create(VRIX::AttributePool* pool, int32_t pooled) override
    {
        ++made;
        return new VRIX::AttributeVec3F(pool, pooled);
    }
    VRIX::TypeId typeName() const override { return VRIX::AttributeVec3F::typeId(); }
    // Read before and after the timed loop; any difference means the pool had to make an attribute
    // instead of reusing one.
    int made = 0;
};

constexpr int kPublished = 50;

// 50 samples published, the newest of one type queried, then the purge of a
// reporter whose nodes have all seen them.
void BM_PublishQueryPurgeCycle(benchmark::State& state)
{
    VRIX::AttributePool pool;
    VRIX::AttributeStore store;
    // The pointer is kept after registration because the made count is read through it at the end.
    CountingVec3Factory* factory = new CountingVec3Factory();
    pool.registerFactory(factory);
    // Runs on across cycles, so no two samples share a time. The first cycle publishes 1 to 50 ns,
    // the second 51 to 100 ns.
    int64_t time = 0;
    VRIX::AttributeList* lastList = nullptr;
    bool sameList = true;
    auto cycle = [&] {
        // Taken before publishing, this is the time of the previous cycle's last sample, so a
        // query for later data times covers just the samples of this cycle.
        const VRIX::KitTimestamp start = VRIX::KitTimestamp::fromNanoseconds(time);
        for (int i = 0; i < kPublished; ++i)
        {
            VRIX::AttributeVec3F* sample = pool.acquire<VRIX::AttributeVec3F>();
            sample->setName("gyroscope-data");
            sample->setSource("Gyroscope");
            sample->setDataTime(VRIX::KitTimestamp::fromNanoseconds(++time));
            store.publish(sample);
        }
        {
            using Q = VRIX::QueryCriterion;
            // The inner block ends the list's lifetime before the purge, so the list is free to be
            // handed out again in the next cycle.
            VRIX::SmartPtr<VRIX::AttributeList> list =
                store.query(Q::ofType(Q::kTypeExact, VRIX::AttributeVec3F::typeId()), Q::ofTime(Q::kDataTimeAfter, start));
            // A reused list comes back at the same address. The old pointer is compared and never
            // dereferenced, so it does not matter that its reference has been released; null marks
            // the first cycle.
            sameList = sameList && (lastList == nullptr || lastList == list.get());
            lastList = list.get();
            Escape(list->size());
        }
        // Passing the store's current sequence declares everything published so far as seen, which
        // makes all 50 samples of the cycle eligible.
        store.purge(store.sequence());
    };
    // Four untimed cycles fill the pools and lists first, so the counts taken next describe the
    // steady state.
    for (int i = 0; i < 4; ++i)
        cycle();
    const int made = factory->made;
    // Kit blocks and engine allocations are added together, so growth on either side shows up in
    // one comparison after the loop.
    const int blocks = VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount();
    for (auto _ : state)
        cycle();
    // Warm pools and lists: no attribute, list or block was added.
    if (factory->made != made || !sameList || VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount() != blocks)
        state.SkipWithError("the warm cycle allocated");
}
BENCHMARK(BM_PublishQueryPurgeCycle)->Apply(orvex::bench::Measure<300, 3>);

// For 50 samples this allows 400 ns each, including their share of the query and the purge.
void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_TwentyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- one link through ten nodes -----------------------------------------------------------

class PassNode : public VRIX::BaseNode
{
public:
    PassNode() : BaseNode(1, 1, "Pass") {}
    bool configure(const VRIX::XmlElement*) override { return true; }
    // Does nothing but count, so the benchmark measures the cost of passing the link on and not
    // work done in the nodes.
    void process() override { ++passes; }
    int passes = 0;
};

void BM_LinkThroughTenNodes(benchmark::State& state)
{
    VRIX::SmartPtr<VRIX::NodeGraph> graph(VRIX::NodeGraph::create());
    VRIX::SmartPtr<VRIX::INode> source(graph->createNode("SourceNode", nullptr));
    VRIX::INode* last = source.get();
    PassNode* tail = nullptr;
    for (int i = 0; i < 10; ++i)
    {
        // The loop builds source, node 0, node 1 and so on to node 9. Each node is attached to the
        // graph before it is connected to its predecessor.
        PassNode* node = new PassNode();
        node->attachToGraph(graph.get(), nullptr);
        VRIX::ConnectNodes(last, node->getINode());
        last = node->getINode();
        tail = node;
    }
    VRIX::ISourceNode* face = source->node()->findInterface<VRIX::ISourceNode>();
    graph->addSource(face);
    for (auto _ : state)
        face->process();
    // Checked once after the loop, and any pass is enough: this catches a broken chain, not a
    // missed link in a single iteration.
    if (tail->passes == 0)
        state.SkipWithError("the link did not reach the tenth node");
    // The tail's counter is read above, before the teardown, because the nodes belong to the graph
    // being taken down.
    graph->tearDown();
}
BENCHMARK(BM_LinkThroughTenNodes)->Apply(orvex::bench::Measure<300, 3>);

// Spread over the ten nodes, this is 5 us per node.
void BM_FiftyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(BM_FiftyMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- camera calibration ----------------------------------------------------------------------

constexpr int kPoints = 100000;

// The points are made on the first call and shared by all the calibration benchmarks. The fixed
// seed gives the same points in every run, and static storage keeps the large array off the stack.
const VRIX::Vec2* Points()
{
    static VRIX::Vec2 points[kPoints];
    static bool made = false;
    if (!made)
    {
        uint32_t state = 12345;
        auto next = [&state] {
            // Unsigned overflow wraps, which the generator relies on. Dropping the low 8 bits
            // leaves 24, which a float holds exactly, so the division cannot round up to 1.
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
        };
        for (VRIX::Vec2& p : points)
            p = VRIX::Vec2{next() * 1.4f - 0.7f, next() * 1.0f - 0.5f};
        made = true;
    }
    return points;
}

// The model number is not passed on to setParameters; it just selects which coefficients are
// non-zero. Model 1 sets one, model 3 sets four, and any other number sets all eight.
VRIX::CameraCalibration Calibration(int model)
{
    float c[8] = {};
    if (model == 1)
        c[0] = 0.6f;
    else if (model == 3)
    {
        c[0] = -0.2f, c[1] = 0.05f, c[2] = 0.002f, c[3] = -0.001f;
    }
    else
    {
        c[0] = -0.2f, c[1] = 0.05f, c[2] = 0.002f, c[3] = -0.001f, c[4] = 0.01f, c[5] = 0.05f, c[6] = 0.01f,
        c[7] = 0.002f;
    }
    VRIX::CameraCalibration calibration;
    calibration.setParameters(VRIX::Vec2{640, 480}, VRIX::Vec2{500, 500}, VRIX::Vec2{320, 240}, c);
    return calibration;
}

// Distort then undistort every point.
void BM_DistortUndistort(benchmark::State& state)
{
    const VRIX::CameraCalibration calibration = Calibration(static_cast<int>(state.range(0)));
    const VRIX::Vec2* points = Points();
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < kPoints; ++i)
        {
            // A full round trip per point. Summing x and escaping the sum after the inner loop
            // keeps the compiler from discarding the calls.
            const VRIX::Vec2 back = calibration.undistort(calibration.distort(points[i]));
            sum += back.x;
        }
        Escape(sum);
    }
}
BENCHMARK(BM_DistortUndistort)->Arg(1)->Arg(3)->Arg(7)->Apply(orvex::bench::Measure<300, 3>);

// 100,000 points at 5 million a second.
void BM_TwentyMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(20));
}
BENCHMARK(BM_TwentyMilliseconds)->Apply(orvex::bench::Measure<300, 3>);

// Both variants use the same points and the same model 1 calibration, so their ratio reflects the
// undistortion method alone.
void UndistortFieldOfView(benchmark::State& state, bool table)
{
    VRIX::CameraCalibration calibration = Calibration(1);
    // Overwriting the first table entry with a negative value switches undistort to the direct
    // formula. The calibration is a local copy, so other benchmarks keep their table.
    if (!table)
        calibration.undistortTable[0] = -1.0f;
    const VRIX::Vec2* points = Points();
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < kPoints; ++i)
            sum += calibration.undistort(points[i]).x;
        Escape(sum);
    }
}

void BM_UndistortFieldOfViewByTable(benchmark::State& state)
{
    UndistortFieldOfView(state, true);
}
BENCHMARK(BM_UndistortFieldOfViewByTable)->Apply(orvex::bench::Measure<300, 3>);

void BM_UndistortFieldOfViewByFormula(benchmark::State& state)
{
    UndistortFieldOfView(state, false);
}
BENCHMARK(BM_UndistortFieldOfViewByFormula)->Apply(orvex::bench::Measure<300, 3>);

// ---- reduction, source query and cut-off ------------------------------------------------

// A 639 x 480 grey frame to 213 x 160, the camera fetch's third-size image.
void BM_ReduceByThree(benchmark::State& state)
{
    std::vector<uint8_t> pixels(640 * 480);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 13 + i / 640);
    // 639 pixels in a stride of 640 leaves one unused byte per row. The width divides evenly by
    // three, 3 * 213 = 639, as does the height, 3 * 160 = 480.
    VRIX::ImageBuffer source(pixels.data(), VRIX::KitSize{639, 480}, 640);
    VRIX::ImageBuffer out;
    // An untimed first call gives the output its size, so the timed calls write to an image that
    // is already set up.
    VRIX::ReduceByThree(source, out);
    for (auto _ : state)
    {
        VRIX::ReduceByThree(source, out);
        Escape(out.pixels());
    }
}
BENCHMARK(BM_ReduceByThree)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwoHundredMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(200));
}
BENCHMARK(BM_TwoHundredMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// The calibration reader's query: 200 published attributes from four
// sources, a quarter of them the camera's.
void BM_QuerySourceOfTwoHundred(benchmark::State& state)
{
    VRIX::AttributePool pool;
    VRIX::RegisterAttributeFactories(pool);
    // Declared after the pool and so destroyed before it, while the pool its attributes came from
    // still exists.
    VRIX::AttributeStore store;
    const char* sources[] = {"Camera", "Gyroscope", "Accelerometer", "Tracker"};
    for (int i = 0; i < 200; ++i)
    {
        // All attributes share one type and name and differ in their source, so the source alone
        // decides what the query returns.
        VRIX::AttributeVec2F* attribute = pool.acquire<VRIX::AttributeVec2F>();
        attribute->setName("camera-size");
        attribute->setSource(sources[i % 4]);
        store.publish(attribute);
    }
    uint64_t found = 0;
    for (auto _ : state)
    {
        VRIX::SmartPtr<VRIX::AttributeList> list = store.querySource("Camera");
        found += list->size();
    }
    Escape(found);
    // Sources repeat every four attributes, so 200 / 4 = 50 must be found per iteration. Comparing
    // the running total catches a short or long result in any pass.
    if (found != 50 * static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("the query missed attributes");
    store.clear();
}
BENCHMARK(BM_QuerySourceOfTwoHundred)->Apply(orvex::bench::Measure<300, 3>);

void BM_FiveMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(5));
}
BENCHMARK(BM_FiveMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// The cut-off of 1,000 squared residuals; each pass restores the working
// copy the selection reorders (a 4 KB copy, counted against the budget).
void BM_TukeyThresholdOfAThousand(benchmark::State& state)
{
    std::vector<float> residuals(1000);
    uint32_t seed = 12345;
    for (float& r : residuals)
    {
        seed = seed * 1664525u + 1013904223u;
        // Scales the 24-bit value to residuals from 0 up to, but not including, 4.
        r = static_cast<float>(seed >> 8) / 16777216.0f * 4.0f;
    }
    VRIX::KitVector<float> working;
    // Sized once before the loop, so restoring the values is a plain copy with no allocation.
    working.resize(residuals.size());
    float sum = 0;
    for (auto _ : state)
    {
        // Without the restore, later passes would start from data the previous selection had
        // already partly ordered and would not time the same work.
        std::memcpy(working.data(), residuals.data(), residuals.size() * sizeof(float));
        sum += VRIX::TukeyThresholdSquared(working, 1);
    }
    Escape(sum);
}
BENCHMARK(BM_TukeyThresholdOfAThousand)->Apply(orvex::bench::Measure<300, 3>);

void BM_TenMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(10));
}
BENCHMARK(BM_TenMicroseconds)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ReduceByThree", "BM_TwoHundredMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_QuerySourceOfTwoHundred", "BM_FiveMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TukeyThresholdOfAThousand", "BM_TenMicroseconds", 1.0);

ORVEX_BENCH_TARGET_WITHIN("BM_PublishQueryPurgeCycle", "BM_TwentyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LinkThroughTenNodes", "BM_FiftyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DistortUndistort/1", "BM_TwentyMilliseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DistortUndistort/3", "BM_TwentyMilliseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DistortUndistort/7", "BM_TwentyMilliseconds", 1.0);
// FASTER works the other way round: the first benchmark has to beat the second by at least this
// factor.
ORVEX_BENCH_TARGET_FASTER("BM_UndistortFieldOfViewByTable", "BM_UndistortFieldOfViewByFormula", 3.0);
