// Speed of script components in the player's frame: the Update pass over 10k
// script behaviours against a loop invoking the same methods directly, a
// frame in which 10k coroutines each take a step and yield null, and
// send-message to a game object with 10 script components. Each benchmark
// makes its scene and destroys it again, so that the others' scenes never
// share its frames.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"

namespace
{
constexpr int kBehaviours = 10000;
constexpr int kCoroutines = 10000;
constexpr int kCoroutineHosts = 100;
constexpr int kReceivers = 10;
const char* const kAssembly = "Bench.dll";

inline void Escape(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

ScriptingObjectPtr Nothing(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    asm volatile("");
    return nullptr;
}

// The player on the null device with the frame's managers, the runtime with
// the engine's internal calls (the frame's managed code calls them), and a
// script manager over the engine's assembly and the benchmark's classes.
struct Engine
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    ScriptingClassPtr updater = nullptr;
    ScriptingMethodPtr update = nullptr;
    ScriptingClassPtr host = nullptr;
    ScriptingClassPtr steps = nullptr;
    ScriptingClassPtr receiver = nullptr;
    ScriptingGCHandle trueHandle = 0;
    int64_t pings = 0;

    Engine()
    {
        RegisterRuntimeBindings();
        GetTimeManager().SetCaptureFramerate(60);
        MakeClasses();
    }

    void MakeClasses()
    {
        const mrt::TypeRef none{&mrt::kVoidClass, 0};
        ScriptingClassPtr behaviour = GetEngineScriptingClass("MonoBehaviour", 1);
        updater = orvex::test::AddTestClass(kAssembly, "Bench", "Updater", behaviour);
        update = orvex::test::AddTestMethodOfShape(updater, "Update", {}, none, &Nothing);
        host = orvex::test::AddTestClass(kAssembly, "Bench", "Host", behaviour);
        receiver = orvex::test::AddTestClass(kAssembly, "Bench", "Receiver", behaviour);
        orvex::test::AddTestMethodOfShape(
            receiver, "Ping", {}, none,
            [](const ScriptingArguments&, ScriptingObjectPtr, void* count) -> ScriptingObjectPtr {
                ++*static_cast<int64_t*>(count);
                return nullptr;
            },
            &pings);

        // An endless enumerator yielding null.
        const bool yes = true;
        trueHandle = ScriptingGCHandleNew(ScriptingObjectNewWithData(&mrt::kBooleanClass, &yes, sizeof(yes)));
        steps = orvex::test::AddTestClass(kAssembly, "Bench", "Steps");
        orvex::test::AddTestMethodOfShape(
            steps, "MoveNext", {}, {&mrt::kBooleanClass, 0},
            [](const ScriptingArguments&, ScriptingObjectPtr, void* handle) -> ScriptingObjectPtr {
                return ScriptingGCHandleGetTarget(*static_cast<ScriptingGCHandle*>(handle));
            },
            &trueHandle, mrt::kMethodAttrVirtual);
        orvex::test::AddTestMethodOfShape(steps, "get_Current", {}, {&mrt::kObjectClass, 0}, &Nothing, nullptr,
                                          mrt::kMethodAttrVirtual);
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

// Game objects, each with script components of the class; destroyed with
// the scene.
struct Scene
{
    std::vector<GameObject*> gameObjects;
    std::vector<MonoBehaviour*> behaviours;

    void Add(int count, ScriptingClassPtr klass, int componentsEach = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            GameObject& gameObject = *CreateGameObjectWithComponents("scripted", "Transform", nullptr);
            for (int c = 0; c < componentsEach; ++c)
                behaviours.push_back(
                    static_cast<MonoBehaviour*>(AddComponent(gameObject, MonoBehaviour::kClassID, klass)));
            gameObjects.push_back(&gameObject);
        }
        // Awake, OnEnable and Start are behind.
        PlayerLoop(false, true, nullptr);
    }
    ~Scene()
    {
        for (GameObject* gameObject : gameObjects)
            DestroyGameObjectHierarchy(*gameObject);
        PlayerLoop(false, true, nullptr);
    }
};

// ---- Update

void BM_UpdateOf10kBehaviours(benchmark::State& state)
{
    Engine& engine = GetEngine();
    Scene scene;
    scene.Add(kBehaviours, engine.updater);
    for (auto _ : state)
        PlayerLoop(false, true, nullptr);
    // Frames per second: under 2 ms a frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
// Seven short runs: the ratio below is judged by the fastest of each on a
// shared machine.
BENCHMARK(BM_UpdateOf10kBehaviours)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<300, 7>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_UpdateOf10kBehaviours/real_time", 1000.0 / 2.0);

// The same methods on the same instances, invoked in a plain loop.
void BM_DirectInvokeOf10kUpdates(benchmark::State& state)
{
    Engine& engine = GetEngine();
    Scene scene;
    scene.Add(kBehaviours, engine.updater);
    std::vector<ScriptingObjectPtr> instances;
    for (MonoBehaviour* behaviour : scene.behaviours)
        instances.push_back(behaviour->GetInstance());
    void* arguments[ScriptingArguments::kMaxArguments] = {};
    for (auto _ : state)
        for (ScriptingObjectPtr instance : instances)
        {
            ScriptingObjectPtr exception = nullptr;
            Escape(ScriptingMethodInvoke(engine.update, instance, arguments, &exception));
            Escape(exception);
        }
}
BENCHMARK(BM_DirectInvokeOf10kUpdates)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<300, 7>);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateOf10kBehaviours/real_time", "BM_DirectInvokeOf10kUpdates/real_time", 3.0);

// ---- coroutines

void BM_FrameOf10kCoroutinesYieldingNull(benchmark::State& state)
{
    Engine& engine = GetEngine();
    Scene scene;
    scene.Add(kCoroutineHosts, engine.host);
    for (int i = 0; i < kCoroutines; ++i)
        CreateCoroutine(*scene.behaviours[i % kCoroutineHosts], ScriptingObjectNew(engine.steps), nullptr);
    if (GetLiveCoroutineCount() != static_cast<size_t>(kCoroutines))
        state.SkipWithError("not every coroutine runs");
    for (auto _ : state)
        PlayerLoop(false, true, nullptr);
    // Frames per second: under 5 ms a frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FrameOf10kCoroutinesYieldingNull)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_FrameOf10kCoroutinesYieldingNull/real_time", 1000.0 / 5.0);

// ---- send-message

void BM_SendMessageToTenScripts(benchmark::State& state)
{
    Engine& engine = GetEngine();
    Scene scene;
    scene.Add(1, engine.receiver, kReceivers);
    GameObject& gameObject = *scene.gameObjects[0];
    const int64_t before = engine.pings;
    for (auto _ : state)
        SendMessageToScripts(gameObject, "Ping", nullptr);
    if (engine.pings - before != static_cast<int64_t>(state.iterations()) * kReceivers)
        state.SkipWithError("not every receiver was called");
    // Sends per second: under 10 µs a send.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SendMessageToTenScripts)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_SendMessageToTenScripts/real_time", 1e6 / 10.0);
}
