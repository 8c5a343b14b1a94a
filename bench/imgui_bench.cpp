// The immediate-mode GUI: one repaint through the dispatcher (its layout
// pass, then the repaint) with three native GUI callbacks, each asking 200
// control IDs and pushing 10 clips, against a 100 us budget; after the first
// event it allocates nothing.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
class Controls : public NativeGUICallback
{
public:
    void OnGUI() override
    {
        GUIState& state = GetGUIState();
        InputEvent& event = *state.currentEvent;
        for (int clip = 0; clip < 10; ++clip)
        {
            GUIClip::Push(state.clip, event, Rectf(2.0f, 3.0f, 300.0f, 200.0f), Vector2f(0, 0), Vector2f(0, 0),
                          false);
            for (int i = 0; i < 20; ++i)
                sum += state.GetControlID(100 + i % 3, i % 2, Rectf(float(i), 0.0f, 10.0f, 10.0f));
        }
        for (int clip = 0; clip < 10; ++clip)
            GUIClip::Pop(state.clip, event);
    }
    int64_t sum = 0;
};

struct GUIBench
{
    GUIBench()
    {
        orvex::bench::StartObjectModelEngine();
        SetGfxDevice(new GfxDeviceNull());
        if (CameraRegistry* cameras = GetCameraRegistry())
            cameras->SetWindowRect(Rectf(0, 0, 1136, 640));
        InitGUIManager();
        for (Controls& callback : callbacks)
            GetGUIManagerPtr()->AddNativeGUICallback(callback);
    }
    Controls callbacks[3];
};

GUIBench& Bench()
{
    static GUIBench bench;
    return bench;
}

void Pair()
{
    InputEvent repaint;
    repaint.type = InputEvent::kRepaint;
    repaint.mousePosition = Vector2f(40, 50);
    GetGUIManagerPtr()->DoGUIEvent(repaint, false);
}

void BM_LayoutAndRepaintPair(benchmark::State& state)
{
    GUIBench& bench = Bench();
    Pair();
    // Engine threads may allocate on their own: a window of pairs without a
    // new block shows that the pair allocates nothing.
    bool allocationFree = false;
    for (int window = 0; window < 8 && !allocationFree; ++window)
    {
        const int before = orvex::bench::LiveAllocationCount();
        for (int i = 0; i < 200; ++i)
            Pair();
        allocationFree = orvex::bench::LiveAllocationCount() == before;
    }
    if (!allocationFree)
    {
        state.SkipWithError("the GUI event allocated");
        return;
    }
    for (auto _ : state)
        Pair();
    orvex::bench::KeepValue(bench.callbacks[0].sum);
}
BENCHMARK(BM_LayoutAndRepaintPair)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(100)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_LayoutAndRepaintPair", "Budget/100", 1.0);
