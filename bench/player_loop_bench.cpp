#include <benchmark/benchmark.h>

#include <chrono>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "bench/support/BenchTargets.h"

namespace
{
// The player brought up once as the shell does, on the null device, with the
// managers the frame reads and nothing else: no modules, no game objects.
struct PlayerBenchEngine
{
    PlayerBenchEngine()
    {
        RuntimeInitialize(0, nullptr);
        InitializeEngine();
        InitializeGfxDevice(kGfxRendererNull);
        InitializeEngineGraphics();
        Produce(TimeManager::kClassID, kTimeManager);
        Produce(DelayedCallManager::kClassID, kDelayedCallManager);
        Produce(InputManager::kClassID, kInputManager);
        Produce(BuildSettings::kClassID, kBuildSettings);
        Produce(QualitySettings::kClassID, kQualitySettings);
        GetTimeManager().ResetTime(true);
    }
    static void Produce(int classID, int contextIndex)
    {
        SetManagerInContext(contextIndex, Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));
    }
};

PlayerBenchEngine& Engine()
{
    static PlayerBenchEngine engine;
    return engine;
}

void BM_EmptyPlayerLoopFrame(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
        PlayerLoop(false, true, nullptr);
}
BENCHMARK(BM_EmptyPlayerLoopFrame);

// Live allocations of every registered allocator.
int LiveAllocations()
{
    const MemoryManager& memory = GetMemoryManager();
    int count = 0;
    for (int i = 0; i < memory.GetRegisteredAllocatorCount(); ++i)
        if (const BaseAllocator* allocator = memory.GetRegisteredAllocator(i))
            count += allocator->GetNumberOfAllocations();
    return count;
}

// The 18 default axes, with keys held and joysticks deflected so that every
// kind of axis does its work.
void BM_InputManagerUpdateAxes(benchmark::State& state)
{
    Engine();
    InputManager& input = GetInputManager();
    if (input.GetAxes().size() != 18)
    {
        state.SkipWithError("not the default axes");
        return;
    }
    input.ClearAllInput();
    input.ApplyKeyChange(KeyCodeForName("right"), true);
    input.ApplyKeyChange(KeyCodeForName("space"), true);
    input.ApplyKeyChange(KeyCodeForName("mouse 0"), true);
    input.SetJoystickAxisValue(1, 0, 0.5f);
    input.SetJoystickAxisValue(2, 1, -0.8f);
    const int before = LiveAllocations();
    for (auto _ : state)
        input.UpdateAxes(1.0f / 60.0f);
    if (LiveAllocations() != before)
        state.SkipWithError("UpdateAxes allocated");
}
BENCHMARK(BM_InputManagerUpdateAxes);

void BM_TwoMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
}
BENCHMARK(BM_TwoMicroseconds);

// The frame's absolute budget as a baseline of the same run.
void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
}
BENCHMARK(BM_TwentyMicroseconds);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EmptyPlayerLoopFrame", "BM_TwentyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_InputManagerUpdateAxes", "BM_TwoMicroseconds", 1.0);
