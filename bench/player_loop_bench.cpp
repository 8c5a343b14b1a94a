#include <benchmark/benchmark.h>

#include <chrono>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include <memory>

#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/FrameManagers.h"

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
        device = std::make_unique<GfxDeviceNull>();
        SetGfxDevice(device.get());
        InitializeEngineGraphics();
        orvex::bench::ProduceFrameManagers();
    }
    std::unique_ptr<GfxDeviceNull> device;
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
    const int before = orvex::bench::LiveAllocationCount();
    for (auto _ : state)
        input.UpdateAxes(1.0f / 60.0f);
    if (orvex::bench::LiveAllocationCount() != before)
        state.SkipWithError("UpdateAxes allocated");
}
BENCHMARK(BM_InputManagerUpdateAxes);

void BM_TwoMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        orvex::bench::SpinFor(std::chrono::microseconds(2));
    }
}
BENCHMARK(BM_TwoMicroseconds);

// The frame's absolute budget as a baseline of the same run.
void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        orvex::bench::SpinFor(std::chrono::microseconds(20));
    }
}
BENCHMARK(BM_TwentyMicroseconds);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EmptyPlayerLoopFrame", "BM_TwentyMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_InputManagerUpdateAxes", "BM_TwoMicroseconds", 1.0);
