// Speed of the scripting bridge: an engine object's wrapper once it has one
// against a plain pointer load, a call without arguments through the
// invocation layer against the bare runtime call, and the method cache of a
// script class with 60 methods, 40 of them engine messages; and the
// float-to-half conversion of shader constants and pixels against the same
// two table reads, shift and ORs written inline.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Utilities/SharedValues.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"

namespace
{
// A managed class with one truly empty instance method.
struct Target : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

__attribute__((noinline)) void Empty(mrt::Object*)
{
    asm volatile("");
}
const mrt::MethodDef kTargetMethods[] = {mrt::InstanceMethod<&Empty>("Empty")};
}

const mrt::ClassDef Target::kClassDef = {.nameSpace = "Bench",
                                         .name = "Target",
                                         .parent = &mrt::kObjectClass,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Target),
                                         .methods = kTargetMethods,
                                         .methodCount = MRT_COUNT(kTargetMethods)};

namespace
{
constexpr int kObjectCount = 100000;
constexpr int kScriptMethods = 60;
constexpr int kScriptMessages = 40;

inline void Escape(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

int Quiet(int, const char*, va_list)
{
    return 0;
}

// The engine with its scripting classes and the runtime, a script manager
// over the engine's assembly and the benchmark's, and the script class.
struct Engine
{
    std::vector<Object*> objects;
    ScriptingClassPtr script = nullptr;
    int messages = 0;
    std::unique_ptr<orvex::test::ScopedScriptManager> manager;

    Engine()
    {
        InitializeScriptingCollector();
        RegisterOrvexEngineImage();
        RegisterScriptingClasses();
        orvex::bench::StartObjectModelEngine();
        InitializeScriptingRuntime();
        const ConsolePrintHook previous = GetConsolePrintHook();
        SetConsolePrintHook(&Quiet);  // the well-known classes the skeleton lacks
        manager = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine.dll", "Bench.dll"});
        SetConsolePrintHook(previous);
        MakeScriptClass();
    }

    void MakeObjects()
    {
        if (!objects.empty())
            return;
        const int classID = ClassNameToID("GameObject");
        for (int i = 0; i < kObjectCount; ++i)
        {
            Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
            if (GetScriptingWrapper(object) == nullptr)
                std::abort();
            objects.push_back(object);
        }
    }

    // 40 of the engine's script messages, each with a parameter it takes
    // (the value type, else System.Object), then methods of other names up to 60.
    void MakeScriptClass()
    {
        ScriptingClassPtr behaviour = GetEngineScriptingClass("MonoBehaviour", 1);
        script = orvex::test::AddTestClass("Bench.dll", "Game", "Runner", behaviour);
        const mrt::TypeRef none{&mrt::kVoidClass, 0};
        EngineMessageTable& table = GetMessageHandler();
        std::set<std::string> names;
        for (int i = 0; i < table.GetMessageCount() && messages < kScriptMessages; ++i)
        {
            const MessageIdentifier message = table.MessageIDToMessageIdentifier(i);
            if ((message.m_Options & MessageIdentifier::kSendToScripts) == 0 || message.m_Name == nullptr ||
                !names.insert(message.m_Name).second)
                continue;
            std::vector<mrt::TypeRef> parameters;
            if (message.m_ParameterKind == MessageIdentifier::kParameterInt)
                parameters.push_back({&mrt::kInt32Class, 0});
            else if (message.m_ParameterKind == MessageIdentifier::kParameterBool)
                parameters.push_back({&mrt::kBooleanClass, 0});
            else if (message.m_ParameterKind == MessageIdentifier::kParameterFloat)
                parameters.push_back({&mrt::kSingleClass, 0});
            else if (message.m_ParameterKind != MessageIdentifier::kNoParameter)
                parameters.push_back({&mrt::kObjectClass, 0});  // fits any message
            orvex::test::AddTestMethodOfShape(script, message.m_Name, parameters, none);
            ++messages;
        }
        for (int i = messages; i < kScriptMethods; ++i)
            orvex::test::AddTestMethodOfShape(script, ("Helper" + std::to_string(i)).c_str(), {}, none);
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

// ---- wrappers

void BM_PlainPointerLoad(benchmark::State& state)
{
    Engine& engine = GetEngine();
    engine.MakeObjects();
    for (auto _ : state)
        for (Object* object : engine.objects)
        {
            // The object's first word: a load from the same memory.
            void* word = *reinterpret_cast<void* volatile*>(object);
            Escape(word);
        }
}
BENCHMARK(BM_PlainPointerLoad)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_WrapperOfObjectWithWrapper(benchmark::State& state)
{
    Engine& engine = GetEngine();
    engine.MakeObjects();
    for (auto _ : state)
        for (Object* object : engine.objects)
            Escape(GetScriptingWrapper(object));
}
BENCHMARK(BM_WrapperOfObjectWithWrapper)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_WrapperOfObjectWithWrapper", "BM_PlainPointerLoad", 2.0);

// ---- invocation

void BM_BareRuntimeInvoke(benchmark::State& state)
{
    GetEngine();
    ScriptingObjectPtr target = mrt::ObjectNew(&Target::kClassDef);
    ScriptingMethodPtr method = mrt::ClassFindMethod(&Target::kClassDef, "Empty", 0, 0);
    void* arguments[ScriptingArguments::kMaxArguments] = {};
    for (auto _ : state)
    {
        ScriptingObjectPtr exception = nullptr;
        Escape(ScriptingMethodInvoke(method, target, arguments, &exception));
        Escape(exception);
    }
    Escape(target);
}
BENCHMARK(BM_BareRuntimeInvoke)->Apply(orvex::bench::Measure<300, 3>);

void BM_InvocationNoArgs(benchmark::State& state)
{
    GetEngine();
    ScriptingObjectPtr target = mrt::ObjectNew(&Target::kClassDef);
    ScriptingInvocationNoArgs invocation(mrt::ClassFindMethod(&Target::kClassDef, "Empty", 0, 0));
    invocation.SetObject(target);
    for (auto _ : state)
        Escape(invocation.Invoke());
    Escape(target);
}
BENCHMARK(BM_InvocationNoArgs)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_InvocationNoArgs", "BM_BareRuntimeInvoke", 1.5);

// ---- method caches

// Built afresh each time (never registered) and freed again.
void BM_BuildScriptCache(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (engine.messages != kScriptMessages)
        state.SkipWithError("the engine has fewer script messages");
    for (auto _ : state)
    {
        MonoScriptCache* cache = CreateScriptCache(engine.script, nullptr);
        if (cache->scriptType != kScriptKindBehaviour)
            state.SkipWithError("the class is no behaviour");
        ReleaseScriptCache(cache);
    }
    // Rounds per second: under 100 µs a build.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildScriptCache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_BuildScriptCache/real_time", 1e6 / 100.0);

// ---- float-to-half conversion

constexpr int kHalfValues = 4096;

// Values over every exponent row (zeros, denormals, normals, overflows,
// NaNs) converted by convert(table, in, out) per value, once the process's
// table is built; "bytes" per second are conversions per second.
template<class Convert>
void RunHalfConversions(benchmark::State& state, Convert convert)
{
    static const std::vector<float> in = [] {
        std::vector<float> v(kHalfValues);
        uint32_t bits = 0x12345678u;
        for (float& value : v)
        {
            bits = bits * 1664525u + 1013904223u;
            std::memcpy(&value, &bits, sizeof(value));
        }
        return v;
    }();
    HalfConversionTable& table = GetHalfConversionTable();
    ConvertFloatToHalf(1.0f);
    std::vector<uint16_t> out(kHalfValues);
    for (auto _ : state)
    {
        for (int i = 0; i < kHalfValues; ++i)
            convert(table, &in[i], &out[i]);
        Escape(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHalfValues);
}

// The two table reads, shift and ORs written out, without the built test.
void BM_HalfConversionInline(benchmark::State& state)
{
    RunHalfConversions(state, [](const HalfConversionTable& table, const float* in, uint16_t* out) {
        uint32_t bits;
        std::memcpy(&bits, in, sizeof(bits));
        const uint32_t e = (bits >> 23) & 0xFF;
        *out = static_cast<uint16_t>(table.base[e] | ((bits >> 16) & 0x8000u) |
                                     ((bits & 0x007FFFFFu) >> table.shift[e]));
    });
}
BENCHMARK(BM_HalfConversionInline)->Apply(orvex::bench::Measure<300, 3>);

// Value by value, as the device writes shader constants.
void BM_ConvertFloatToHalf(benchmark::State& state)
{
    RunHalfConversions(state, [](HalfConversionTable& table, const float* in, uint16_t* out) {
        ConvertFloatToHalf(table, in, out);
    });
}
BENCHMARK(BM_ConvertFloatToHalf)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_ConvertFloatToHalf", "BM_HalfConversionInline", 1.5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ConvertFloatToHalf", 300e6);
}
