// Speed of script field serialization: 10k script objects of a 20-field
// class (ints, floats, a string, a Vector3, a reference, an int[16] and a
// nested struct) read and written through their cached command lists,
// against a hand-written transfer of a native twin of the same layout; the
// byte-swapped read, which rebuilds its list for every object, against the
// native-order read; and the cache build of a 50-field class against its
// budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/ScriptFieldFixtures.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace
{
constexpr int kObjects = 10000;
// Fifteen scalars, which with name, position, target, values and point make the script class's
// twenty fields. The name tables in Twin::Transfer and MakeClasses hold exactly this many entries,
// so a changed count means changing both.
constexpr int kInts = 7;
constexpr int kFloats = 8;

int Quiet(int, const char*, va_list)
{
    return 0;
}

// The native twin: the script class's stored layout in engine types.
struct Twin
{
    int32_t ints[kInts] = {};
    float floats[kFloats] = {};
    std::string name;
    Vector3f position;
    InstanceID target = 0;
    dynamic_array<int32_t> values;
    int32_t pointA = 0;
    float pointB = 0;

    static const char* GetTypeString() { return "MonoBehaviour"; }
    // The calls follow the order in which MakeClasses adds the fields, because twins read the very
    // bytes the script objects wrote. Moving, adding or dropping a call here without the same
    // change there shifts every later value in the stream.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kIntNames[kInts] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6"};
        static const char* const kFloatNames[kFloats] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
        for (int i = 0; i < kInts; ++i)
            transfer.Transfer(ints[i], kIntNames[i]);
        for (int i = 0; i < kFloats; ++i)
            transfer.Transfer(floats[i], kFloatNames[i]);
        transfer.Transfer(name, "name");
        transfer.Transfer(position, "position");
        transfer.TransferPPtr(target);
        transfer.Transfer(values, "values");
        // The script class's nested struct is flattened here: it puts no bytes of its own around
        // its members, so transferring a and b directly lands on the same data.
        transfer.Transfer(pointA, "a");
        transfer.Transfer(pointB, "b");
    }
};

// Adapter that gives a script object the Transfer member and type string a transfer works with. It
// owns nothing: both pointers are borrowed, and an instance lives on the stack around a single
// transfer.
struct ScriptData
{
    ScriptingObjectPtr object;
    MonoScriptCache* cache;
    static const char* GetTypeString() { return "MonoBehaviour"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The class comes from the object but the cache from the caller, so the two must belong
        // together; here the objects are all of class Twenty and so is the cache.
        TransferScriptData(transfer, object, object->klass, cache);
    }
};

// A script object through its family member, a twin through its own transfer.
template<class TransferFunction>
void Transfer(TransferFunction& transfer, ScriptingObjectPtr object, MonoScriptCache* cache)
{
    ScriptData data{object, cache};
    transfer.Transfer(data, "Base");
}
// Takes the cache without using it so that ReadAll and WriteAll can make the same call for both
// kinds of item; callers with twins pass nullptr.
template<class TransferFunction>
void Transfer(TransferFunction& transfer, Twin& twin, MonoScriptCache*)
{
    transfer.Transfer(twin, "Base");
}

struct Engine
{
    std::unique_ptr<orvex::test::ScopedScriptManager> manager;
    ScriptingClassPtr twenty = nullptr;
    ScriptingClassPtr fifty = nullptr;
    std::unique_ptr<orvex::test::ScopedFieldCache> cache;
    GameObject* target = nullptr;
    std::vector<ScriptingObjectPtr> objects;
    // One handle per script object, taken right after its creation and held as long as the engine,
    // so the collector keeps the objects between passes.
    std::vector<ScriptingGCHandle> handles;
    std::vector<Twin> twins;
    dynamic_array<uint8_t> bytes;
    dynamic_array<uint8_t> swapped;

    // The steps depend on each other: the classes are added before the script manager is made over
    // their assemblies, the field cache needs twenty from MakeClasses, and MakeObjects needs both
    // the cache and target.
    Engine()
    {
        RegisterScriptingClasses();
        orvex::bench::StartObjectModelEngine();
        InstallScriptSerialization();
        InitializeScriptingRuntime();
        const orvex::test::ScriptFieldClasses& classes = orvex::test::GetScriptFieldClasses();
        MakeClasses(classes);
        // The current hook is saved and put back after one statement, so only the script manager's
        // construction is silent.
        const ConsolePrintHook previous = GetConsolePrintHook();
        SetConsolePrintHook(&Quiet);
        manager = std::make_unique<orvex::test::ScopedScriptManager>(orvex::test::ScriptFieldAssemblies());
        SetConsolePrintHook(previous);
        cache = std::make_unique<orvex::test::ScopedFieldCache>(twenty);
        target = static_cast<GameObject*>(Object::Produce(ClassNameToID("GameObject"), 0, kMemBaseObject,
                                                          kCreateDefault));
        MakeObjects();
    }

    void MakeClasses(const orvex::test::ScriptFieldClasses& classes)
    {
        using orvex::test::AddTestField;
        ScriptingClassPtr behaviour = ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour");
        twenty = orvex::test::AddTestClass(orvex::test::kScriptFields, "Bench", "Twenty", behaviour);
        static const char* const kNames[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6",
                                             "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
        // Indexes below kInts are ints and the rest floats: i = 6 adds i6 as an Int32, i = 7 adds
        // f0 as a Single.
        for (int i = 0; i < kInts + kFloats; ++i)
            AddTestField(twenty, kNames[i], {i < kInts ? &mrt::kInt32Class : &mrt::kSingleClass, 0});
        AddTestField(twenty, "name", {&mrt::kStringClass, 0});
        AddTestField(twenty, "position", {classes.engine.vector3, 0});
        AddTestField(twenty, "target", {classes.gameObject, 0});
        AddTestField(twenty, "values", {&mrt::kInt32Class, mrt::kTypeModSzArray});
        AddTestField(twenty, "point", {classes.nestedStruct, 0});

        fifty = orvex::test::AddTestClass(orvex::test::kScriptFields, "Bench", "Fifty", behaviour);
        // AddTestField gets pointers into these strings. Being static keeps them valid after the
        // function returns, and the reserve keeps push_back from reallocating: a short string
        // stores its characters inside itself, so moving it would move them too.
        static std::vector<std::string> names;
        names.reserve(50);
        const mrt::ClassDef* kinds[] = {&mrt::kInt32Class, &mrt::kSingleClass, &mrt::kStringClass,
                                        classes.engine.vector3, classes.gameObject};
        // The five kinds take turns, giving ten fields of each; field7, for example, has 7 % 5 = 2
        // and is a string.
        for (int i = 0; i < 50; ++i)
        {
            names.push_back("field" + std::to_string(i));
            AddTestField(fifty, names.back().c_str(), {kinds[i % 5], 0});
        }
    }

    void MakeObjects()
    {
        ScriptingObjectPtr wrapper = GetScriptingWrapper(target);
        MemoryCacheWriter cacher(bytes);
        StreamWriteTransfer writer;
        writer.SetupWrite(cacher);
        for (int n = 0; n < kObjects; ++n)
        {
            ScriptingObjectPtr object = orvex::test::NewConstructed(twenty);
            handles.push_back(ScriptingGCHandleNew(object));
            // Values vary with the object's number: object 3 gets i0 = 3 to i6 = 9, f2 = 1.5 + 2 =
            // 3.5, and values[15] = 45.
            for (int i = 0; i < kInts; ++i)
                orvex::test::Set<int32_t>(object, ("i" + std::to_string(i)).c_str(), n + i);
            for (int i = 0; i < kFloats; ++i)
                orvex::test::Set<float>(object, ("f" + std::to_string(i)).c_str(), float(n) * 0.5f + float(i));
            orvex::test::Set(object, "name", ScriptingStringNew(("object " + std::to_string(n)).c_str()));
            orvex::test::Set(object, "position", Vector3f(float(n), 1.0f, 2.0f));
            orvex::test::Set(object, "target", wrapper);
            ScriptingArrayPtr values = ScriptingArrayNew(&mrt::kInt32Class, 4, 16);
            for (int i = 0; i < 16; ++i)
                static_cast<int32_t*>(ScriptingArrayElementAddress(values, i, 4))[0] = n * i;
            orvex::test::Set(object, "values", values);
            objects.push_back(object);
            // Each object is written as soon as it is filled, through one writer, so bytes holds
            // the objects back to back in the order of the objects vector.
            ScriptData data{object, cache->Get()};
            writer.Transfer(data, "Base");
        }
        writer.CompleteWriting();
        // The same data in the other byte order, swapped along one object's tree.
        TypeTree tree;
        // One tree serves for all objects because they share a class; it is described from the
        // first of them.
        TypeTreeTransfer describe(tree, 0, nullptr, 0);
        ScriptData one{objects[0], cache->Get()};
        describe.Transfer(one, "Base");
        swapped = bytes;
        StreamReadTransfer sizer;
        MemoryCacheReader sizes(bytes);
        sizer.SetupRead(sizes, 0, bytes.size());
        // Objects differ in length, since the name runs from "object 0" to "object 9999", so their
        // offsets can't be computed by multiplying. Reading a twin from the unswapped bytes moves
        // the reader over exactly one object, and the positions before and after give its range.
        // The same range holds in swapped, which is a copy of equal size.
        for (int n = 0; n < kObjects; ++n)
        {
            const size_t start = sizer.GetCachedReader().GetPosition();
            Twin twin;
            sizer.Transfer(twin, "Base");
            const size_t end = sizer.GetCachedReader().GetPosition();
            orvex::test::SwapBytesAlongTypeTree(tree, swapped.data() + start, end - start);
        }
        sizer.EndRead();
        // These twins hold default values until a ReadAll over them fills them from bytes.
        twins.resize(kObjects);
    }
};

Engine& GetEngine()
{
    // Built on the first call. The benchmarks call GetEngine before their timed loops, so the
    // set-up stays out of the measurement.
    static Engine engine;
    return engine;
}

// One pass of a reader over the data, or of a writer into out, an object or
// twin at a time.
template<class Reader, class Items>
void ReadAll(dynamic_array<uint8_t>& bytes, Items& items, MonoScriptCache* cache)
{
    MemoryCacheReader cacher(bytes);
    Reader reader;
    // The whole buffer is one stream, so items must match the written objects in number and order.
    // They are not reset between passes: each pass overwrites the same objects or twins.
    reader.SetupRead(cacher, 0, bytes.size());
    for (auto& item : items)
        Transfer(reader, item, cache);
    reader.EndRead();
}

template<class Items>
void WriteAll(dynamic_array<uint8_t>& out, Items& items, MonoScriptCache* cache)
{
    out.clear();
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    for (auto& item : items)
        Transfer(writer, item, cache);
    writer.CompleteWriting();
    benchmark::DoNotOptimize(out.data());
}

void BM_ScriptRead(benchmark::State& state)
{
    Engine& engine = GetEngine();
    for (auto _ : state)
        ReadAll<StreamReadTransfer>(engine.bytes, engine.objects, engine.cache->Get());
}
BENCHMARK(BM_ScriptRead)->Unit(benchmark::kMillisecond);

void BM_NativeTwinRead(benchmark::State& state)
{
    Engine& engine = GetEngine();
    for (auto _ : state)
        ReadAll<StreamReadTransfer>(engine.bytes, engine.twins, nullptr);
}
BENCHMARK(BM_NativeTwinRead)->Unit(benchmark::kMillisecond);

void BM_ScriptSwappedRead(benchmark::State& state)
{
    Engine& engine = GetEngine();
    // Same objects and cache as the native-order read; only the bytes and the reader type differ,
    // so the ratio of the two is the price of swapping.
    for (auto _ : state)
        ReadAll<SwappedStreamReadTransfer>(engine.swapped, engine.objects, engine.cache->Get());
}
BENCHMARK(BM_ScriptSwappedRead)->Unit(benchmark::kMillisecond);

void BM_ScriptWrite(benchmark::State& state)
{
    Engine& engine = GetEngine();
    dynamic_array<uint8_t> out;
    // A pass produces as much data as engine.bytes holds, so the room for it is taken before the
    // timer starts.
    out.reserve(engine.bytes.size());
    for (auto _ : state)
        WriteAll(out, engine.objects, engine.cache->Get());
}
BENCHMARK(BM_ScriptWrite)->Unit(benchmark::kMillisecond);

void BM_NativeTwinWrite(benchmark::State& state)
{
    Engine& engine = GetEngine();
    dynamic_array<uint8_t> out;
    out.reserve(engine.bytes.size());
    for (auto _ : state)
        WriteAll(out, engine.twins, nullptr);
}
BENCHMARK(BM_NativeTwinWrite)->Unit(benchmark::kMillisecond);

// The cache of the 50-field class built from nothing: its five lists.
void BM_CacheBuildFiftyFields(benchmark::State& state)
{
    Engine& engine = GetEngine();
    for (auto _ : state)
    {
        // Made inside the loop so that no iteration finds lists built by an earlier one; making
        // and destroying the scoped cache therefore counts towards the time.
        orvex::test::ScopedFieldCache cache(engine.fifty);
        bool reported = false;
        benchmark::DoNotOptimize(GetScriptSerializationCache(cache.Get(), 1, reported));
    }
}
BENCHMARK(BM_CacheBuildFiftyFields)->Unit(benchmark::kMicrosecond);

// The absolute budgets as baselines of the same run.
void BM_Budget20ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(20));
}
BENCHMARK(BM_Budget20ms)->Unit(benchmark::kMillisecond);

void BM_Budget200us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(200));
}
BENCHMARK(BM_Budget200us)->Unit(benchmark::kMicrosecond);

// Each target names the measured benchmark, its baseline and the largest allowed ratio of the two.
ORVEX_BENCH_TARGET_WITHIN("BM_ScriptRead", "BM_NativeTwinRead", 4.0);
// For 10,000 objects, 20 ms leaves 2 µs an object.
ORVEX_BENCH_TARGET_WITHIN("BM_ScriptRead", "BM_Budget20ms", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ScriptWrite", "BM_NativeTwinWrite", 4.0);
// Relative to the script read, so this limit moves with it: at the full 4.0 there, a swapped read
// could take twelve times as long as the twin's.
ORVEX_BENCH_TARGET_WITHIN("BM_ScriptSwappedRead", "BM_ScriptRead", 3.0);
// For 50 fields, 200 µs leaves 4 µs a field.
ORVEX_BENCH_TARGET_WITHIN("BM_CacheBuildFiftyFields", "BM_Budget200us", 1.0);
}
