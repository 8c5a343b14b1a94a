// The touch tracker's frame: ten moving fingers through the event processing
// and the frame's finish with the emulated mouse and its GUI events, against
// the frame's absolute budget measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Classes/Orvex/TouchInput.h"
#include "Platform/Services/Touch.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/ScreenManager.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
// The player brought up as the shell does, on the null device, with the input
// manager, a 640 x 960 screen behind a 320 x 480 point engine view, and
// touch tracking started.
struct InputBenchEngine
{
    InputBenchEngine()
    {
        RuntimeInitialize(0, nullptr);
        InitializeEngine();
        device = std::make_unique<GfxDeviceNull>();
        SetGfxDevice(device.get());
        InitializeEngineGraphics();
        SetManagerInContext(kInputManager, Object::Produce(InputManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 960, kPortrait);
        engineView = std::make_shared<orvex::ui::View>(orvex::ui::Rect{0, 0, 320, 480});
        SetTouchEngineView(engineView);
        StartInputTracking();
    }
    std::unique_ptr<GfxDeviceNull> device;
    std::shared_ptr<orvex::ui::View> engineView;
};

InputBenchEngine& Engine()
{
    static InputBenchEngine engine;
    return engine;
}

// One frame as the shell runs it: the frame's touch events, the input step,
// and the player loop's end-of-frame clearing of input and GUI events.
void BM_TenMovingTouchesFrame(benchmark::State& state)
{
    InputBenchEngine& engine = Engine();
    InputManager& input = GetInputManager();
    // Each run has fingers of its own: the last run's leave no slots behind.
    StartInputTracking();
    orvex::ui::TouchSet touches;
    orvex::ui::TouchEvent event;
    for (int i = 0; i < 10; ++i)
    {
        auto touch = std::make_shared<orvex::ui::Touch>(engine.engineView, orvex::ui::Point{20.0 + 25 * i, 200}, 1.0);
        touches.Add(touch);
        event.GetAllTouches().Add(touch);
    }
    ProcessTouchEvents(touches, event.GetAllTouches());
    FinishTouchFrame();
    double time = 1.0;
    double offset = 0;
    auto frame = [&] {
        time += 1.0 / 60.0;
        offset = offset > 100 ? 0 : offset + 1;
        for (const auto& touch : touches.GetTouches())
        {
            const orvex::ui::Point at = touch->LocationInView(engine.engineView.get());
            touch->MoveTo(orvex::ui::Point{at.x, 200 + offset}, time, orvex::ui::Touch::kPhaseMoved);
        }
        ProcessTouchEvents(touches, event.GetAllTouches());
        FinishTouchFrame();
        input.ClearFrameInput();
        GetGUIEventManager().ClearEvents();
    };
    // Warm up: the GUI queue grows to a frame's worth once.
    for (int i = 0; i < 4; ++i)
        frame();
    // Engine threads allocate now and then on their own, so the frames are
    // judged in short windows: one window of 2000 frames without a new block
    // shows that the frame itself allocates nothing.
    bool allocationFree = false;
    for (int window = 0; window < 8 && !allocationFree; ++window)
    {
        const int before = orvex::bench::LiveAllocationCount();
        for (int i = 0; i < 2000; ++i)
            frame();
        allocationFree = orvex::bench::LiveAllocationCount() == before;
    }
    if (!allocationFree)
    {
        state.SkipWithError("the touch frame allocated");
        return;
    }
    for (auto _ : state)
        frame();
    if (CountActiveTouches() != 10)
        state.SkipWithError("not ten active touches");
}
BENCHMARK(BM_TenMovingTouchesFrame);

// The frame's absolute budget as a baseline of the same run.
void BM_TenMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        orvex::bench::SpinFor(std::chrono::microseconds(10));
    }
}
BENCHMARK(BM_TenMicroseconds);
}

ORVEX_BENCH_TARGET_WITHIN("BM_TenMovingTouchesFrame", "BM_TenMicroseconds", 1.0);
