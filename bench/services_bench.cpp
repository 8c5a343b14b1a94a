/*
 * Times UTF-8 to UTF-16 conversion, vertex welding and a message broadcast, each next to a
 * baseline in the same program that its target is measured against. The benchmarks share one
 * engine instance, built on the first call to Engine() before any timed loop starts. It holds the
 * linked users and the input data, which the weld benchmarks copy before changing. A static object
 * swaps the component class in before main runs, so the class is in place when the object model
 * starts. The target lines at the end tie benchmarks together by name.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/ObjectLinkList.h"
#include "Runtime/Misc/WeldVertices.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/Random.h"
#include "Runtime/Utilities/TextConversion.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// A user of an animation asset: a component that counts the change messages
// it receives. It stands in for a class that is not built (OcclusionArea).
class LinkUser : public Component
{
    REGISTER_DERIVED_CLASS(LinkUser, Component, 76)
public:
    LinkUser(MemLabelId label, ObjectCreationMode mode) : Component(label, mode), list(this) {}
    ObjectLinkList list;
    // Shared by all users, because the handler counts deliveries and not who received them.
    static int received;
};
int LinkUser::received = 0;

void OnDidModifyHandler(void*, int, MessageData&)
{
    ++LinkUser::received;
}

void RegisterLinkUserMessages()
{
    RegisterMessageHandler(LinkUser::kClassID, kMessageOnDidModifyAnimatorController, &OnDidModifyHandler, 0);
}
}

IMPLEMENT_REGISTER_CLASS(LinkUser, &RegisterLinkUserMessages, nullptr, nullptr)

namespace
{
struct Replacement
{
    // Runs during static initialization, ahead of the first Engine() call, which starts the object
    // model and then produces LinkUser objects by class ID.
    Replacement() { ReplacePlaceholderClass(LinkUser::kClassID, &RegisterClass_LinkUser); }
} g_Replacement;

// The object model brought up once, with an animator controller's user list
// of 10k entries and the test data of the converters and the welding.
struct ServicesBenchEngine
{
    std::vector<LinkUser*> users;
    // Held by pointer so that the destructor can release it before the users it is linked to.
    std::unique_ptr<ObjectLinkList> controller;
    std::vector<char> ascii;
    std::vector<uint16_t> units;
    dynamic_array<Vector3f> positions;
    dynamic_array<uint16_t> indices;

    ServicesBenchEngine()
    {
        orvex::bench::StartObjectModelEngine();

        controller = std::make_unique<ObjectLinkList>();
        controller->Reserve(10000);
        for (int i = 0; i < 10000; ++i)
        {
            LinkUser* user =
                static_cast<LinkUser*>(Object::Produce(LinkUser::kClassID, 0, kMemBaseObject, kCreateDefault));
            ObjectLinkList::LinkLists(*controller, user->list);
            users.push_back(user);
        }

        ascii.resize(1 << 20);
        // Cycles through the 95 codes 32 to 126. Each is a single UTF-8 byte and gives one UTF-16
        // unit, so an output as long as the input is enough.
        for (size_t i = 0; i < ascii.size(); ++i)
            ascii[i] = static_cast<char>(' ' + i % 95);
        units.resize(ascii.size());

        // 65,536 vertices of a mesh-like cloud, every position twice (the
        // second time in scattered order), and triangle indices over them.
        Rand random(12345);
        std::vector<Vector3f> distinct;
        for (int i = 0; i < 32768; ++i)
        {
            // The remainder runs from 0 to 2000000, so a coordinate lies between -10 and 10: 0
            // gives -10, 1000000 gives about 0.
            const float x = static_cast<float>(random.Get() % 2000001u) * 0.00001f - 10.0f;
            const float y = static_cast<float>(random.Get() % 2000001u) * 0.00001f - 10.0f;
            const float z = static_cast<float>(random.Get() % 2000001u) * 0.00001f - 10.0f;
            distinct.push_back(Vector3f(x, y, z));
        }
        // The multiplier is odd, so modulo 32768 it permutes the second half and every distinct
        // position comes back exactly once more. For example, i = 32769 picks entry 40503 - 32768
        // = 7735.
        for (uint32_t i = 0; i < 65536; ++i)
            positions.push_back(distinct[i < 32768 ? i : (i * 40503u) % 32768u]);
        // 7919 is odd as well, so each run of 65536 indices visits every vertex once, and three
        // runs make 65536 triangles. For example, i = 9 gives 71271 - 65536 = 5735.
        for (uint32_t i = 0; i < 3 * 65536; ++i)
            indices.push_back(static_cast<uint16_t>((i * 7919u) % 65536u));
    }

    ~ServicesBenchEngine()
    {
        // The controller's list goes first, while the users at the other end of its links still
        // exist. The engine stops last, after the objects it produced are destroyed.
        controller.reset();
        for (LinkUser* user : users)
            DestroySingleObject(user);
        orvex::bench::StopObjectModelEngine();
    }
};

ServicesBenchEngine& Engine()
{
    static ServicesBenchEngine engine;
    return engine;
}

// ---- text conversion

void BM_Utf8ToUtf16Buffer(benchmark::State& state)
{
    ServicesBenchEngine& engine = Engine();
    size_t units = 0;
    for (auto _ : state)
    {
        Utf8ToUtf16Buffer(engine.ascii.data(), engine.ascii.size(), engine.units.data(), units);
        benchmark::DoNotOptimize(engine.units.data());
        // Makes the compiler assume the output is read, so the writes of an iteration can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(engine.ascii.size()));
}
BENCHMARK(BM_Utf8ToUtf16Buffer);

// What converting ASCII amounts to: widening each byte.
void BM_PlainWideningLoop(benchmark::State& state)
{
    ServicesBenchEngine& engine = Engine();
    for (auto _ : state)
    {
        // Plain char may be signed; reading through unsigned char widens a byte to 0..255 without
        // sign extension.
        const unsigned char* in = reinterpret_cast<const unsigned char*>(engine.ascii.data());
        uint16_t* out = engine.units.data();
        const size_t count = engine.ascii.size();
        for (size_t i = 0; i < count; ++i)
            out[i] = in[i];
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(engine.ascii.size()));
}
BENCHMARK(BM_PlainWideningLoop);

// ---- welding

void BM_WeldVertices(benchmark::State& state)
{
    ServicesBenchEngine& engine = Engine();
    dynamic_array<Vector3f> positions(kMemDynamicArray);
    dynamic_array<uint16_t> indices(kMemDynamicArray);
    dynamic_array<uint16_t> remap(kMemDynamicArray);
    for (auto _ : state)
    {
        // Welding rewrites both arrays in place, so each iteration starts from fresh copies. The
        // hash map version copies too, which keeps the two timings comparable.
        positions = engine.positions;
        indices = engine.indices;
        benchmark::DoNotOptimize(WeldVertices(positions, indices, remap));
    }
    if (positions.size() != 32768)
        state.SkipWithError("the welded mesh should keep half of its vertices");
}
BENCHMARK(BM_WeldVertices)->Unit(benchmark::kMillisecond);

// The same weld with a standard hash map.
struct PositionKey
{
    // The three floats as raw bits, so equality is bitwise: 0.0 and -0.0 count as different
    // positions.
    uint32_t x, y, z;
    bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionKeyHash
{
    size_t operator()(const PositionKey& k) const { return (k.x * 73856093u) ^ (k.y * 19349663u) ^ (k.z * 83492791u); }
};

void BM_UnorderedMapWeld(benchmark::State& state)
{
    ServicesBenchEngine& engine = Engine();
    dynamic_array<Vector3f> positions(kMemDynamicArray);
    dynamic_array<uint16_t> indices(kMemDynamicArray);
    std::vector<uint16_t> remap;
    for (auto _ : state)
    {
        positions = engine.positions;
        indices = engine.indices;
        std::unordered_map<PositionKey, uint16_t, PositionKeyHash> kept;
        kept.reserve(positions.size());
        remap.resize(positions.size());
        uint16_t count = 0;
        for (size_t i = 0; i < positions.size(); ++i)
        {
            PositionKey key;
            std::memcpy(&key, &positions[i], sizeof(key));
            // For a position already seen, emplace leaves the map alone and returns the earlier
            // entry, so at->second is the index of the first occurrence either way.
            auto [at, inserted] = kept.emplace(key, count);
            // count never exceeds i, so compacting in place can't overwrite a position that is
            // still to be read.
            if (inserted)
                positions[count++] = positions[i];
            remap[i] = at->second;
        }
        positions.resize_uninitialized(count);
        for (uint16_t& index : indices)
            index = remap[index];
        benchmark::DoNotOptimize(positions.data());
    }
}
BENCHMARK(BM_UnorderedMapWeld)->Unit(benchmark::kMillisecond);

// ---- link lists

void BM_SendMessageToAll10k(benchmark::State& state)
{
    ServicesBenchEngine& engine = Engine();
    // The library may call this function several times with different iteration counts, so the
    // total must start from zero on each call.
    LinkUser::received = 0;
    for (auto _ : state)
        engine.controller->SendMessageToAll(kMessageOnDidModifyAnimatorController);
    if (LinkUser::received != static_cast<int>(10000 * state.iterations()))
        state.SkipWithError("every user should receive the message");
}
BENCHMARK(BM_SendMessageToAll10k)->Unit(benchmark::kMicrosecond);

// ---- fixed baselines for the absolute targets

void SpinFor(std::chrono::microseconds duration)
{
    // Waits by polling the clock, since a sleep could overshoot by a scheduler delay and loosen
    // the target built on it.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

void BM_ThreeMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::microseconds(3000));
}
BENCHMARK(BM_ThreeMilliseconds)->Unit(benchmark::kMillisecond);

void BM_OneMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::microseconds(1000));
}
BENCHMARK(BM_OneMillisecond)->Unit(benchmark::kMicrosecond);
}

// 1 MiB of ASCII at 400 MB/s or more, and within 2x of widening each byte.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_Utf8ToUtf16Buffer", 400e6);
ORVEX_BENCH_TARGET_WITHIN("BM_Utf8ToUtf16Buffer", "BM_PlainWideningLoop", 2.0);
// 65,536 vertices, half of them duplicates, welded in under 3 ms and no
// slower than a standard hash map does it.
ORVEX_BENCH_TARGET_WITHIN("BM_WeldVertices", "BM_ThreeMilliseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_WeldVertices", "BM_UnorderedMapWeld", 1.0);
// A message to 10k users in under 1 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_SendMessageToAll10k", "BM_OneMillisecond", 1.0);
