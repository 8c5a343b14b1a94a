#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <chrono>
#include <memory>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/FrameManagers.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// The shell on OpenGL ES 3 as the application controller brings it up: the
// interface choice, the device with the shell's hooks, the main display on a
// 320 x 568 point view at scale 2 (640 x 1136 pixels).
struct FrameDriverBenchShell
{
    std::shared_ptr<orvex::ui::Window> window;
    std::shared_ptr<orvex::ui::View> view;
    bool ready = false;

    FrameDriverBenchShell()
    {
        // The real input and settings classes, for the frames of the player loop.
        RegisterInputManagerClass();
        RegisterSettingsClasses();
        orvex::bench::StartObjectModelEngine();
        std::shared_ptr<orvex::gfx::EAGLContext> context =
            orvex::gfx::EAGLContext::Create(orvex::gfx::kEAGLRenderingAPIOpenGLES3);
        if (context == nullptr)
            return;
        OrvexSetRenderingContext(context);
        OrvexSetSelectedRenderingAPI(apiOpenGLES3);
        OrvexInstallGLESDeviceHooks();
        DisplayManager::Initialize();
        const orvex::ui::Rect bounds{0, 0, 320, 568};
        window = std::make_shared<orvex::ui::Window>(bounds);
        view = std::make_shared<orvex::ui::View>(bounds);
        view->SetContentScaleFactor(2);
        Main().CreateWithWindowAndView(window, view);
        if (!InitializeGfxDevice())
            return;
        InitRenderingGLES();
        Main().RecreateSurface(RenderingSurfaceParams());
        ready = Surface().systemW == 640 && Surface().systemH == 1136;
    }
    static DisplayConnection& Main() { return *DisplayManager::Instance().GetMainDisplay(); }
    static OrvexDisplaySurfaceGLES& Surface() { return *Main().GetSurfaceGLES(); }
};

FrameDriverBenchShell& Shell()
{
    static FrameDriverBenchShell shell;
    return shell;
}

// The shell, or null (the benchmark skipped) when this machine has no context.
FrameDriverBenchShell* ReadyShell(benchmark::State& state)
{
    FrameDriverBenchShell& shell = Shell();
    if (shell.ready)
        return &shell;
    state.SkipWithError("no OpenGL ES context");
    return nullptr;
}

// What a frame does to the framebuffer before it is shown.
void ClearFrame(GfxDeviceGLES& device, GLuint framebuffer)
{
    device.BindFramebuffer(0, framebuffer);
    glViewport(0, 0, 640, 1136);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// The plain baseline: clear the presented framebuffer and wait for the GPU.
void BM_ClearAndFinish(benchmark::State& state)
{
    FrameDriverBenchShell* ready = ReadyShell(state);
    if (ready == nullptr)
        return;
    FrameDriverBenchShell& shell = *ready;
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    const GLuint framebuffer = shell.Surface().systemFB;
    for (auto _ : state)
    {
        ClearFrame(device, framebuffer);
        glFinish();
    }
}
// The frames below wait for llvmpipe's threads, so their main thread's CPU time
// is a tenth of their wall time: their iteration counts come from the wall
// time, or a one-second measure runs ten.
BENCHMARK(BM_ClearAndFinish)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// The same clear, then the display's present: discard, show the drawable.
void BM_PresentGLES(benchmark::State& state)
{
    FrameDriverBenchShell* ready = ReadyShell(state);
    if (ready == nullptr)
        return;
    FrameDriverBenchShell& shell = *ready;
    GfxDeviceGLES& device = *GetGfxDeviceGLES();
    const GLuint framebuffer = shell.Surface().systemFB;
    const int presentsBefore = shell.Surface().layer->GetPresentCount();
    int64_t frames = 0;
    for (auto _ : state)
    {
        ClearFrame(device, framebuffer);
        DisplayManager::Instance().Present();
        ++frames;
    }
    if (shell.Surface().layer->GetPresentCount() - presentsBefore != frames)
        state.SkipWithError("a frame was not presented");
}
BENCHMARK(BM_PresentGLES)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_PresentGLES/real_time", "BM_ClearAndFinish/real_time", 1.5);

// A rebuild with the parameters the surface already has.
void BM_RecreateSurfaceUnchanged(benchmark::State& state)
{
    FrameDriverBenchShell* ready = ReadyShell(state);
    if (ready == nullptr)
        return;
    FrameDriverBenchShell& shell = *ready;
    const RenderingSurfaceParams params;
    const uint64_t callsBefore = OrvexShellGLCallCount();
    for (auto _ : state)
        shell.Main().RecreateSurface(params);
    if (OrvexShellGLCallCount() != callsBefore)
        state.SkipWithError("an unchanged rebuild called GL");
}
BENCHMARK(BM_RecreateSurfaceUnchanged);

// The budget of an unchanged rebuild: five microseconds of the clock.
void BM_FiveMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        while (std::chrono::steady_clock::now() < end)
        {
        }
    }
}
BENCHMARK(BM_FiveMicroseconds);
ORVEX_BENCH_TARGET_WITHIN("BM_RecreateSurfaceUnchanged", "BM_FiveMicroseconds", 1.0);

// ---- the frame driver's own cost: a display-link tick, repaint and a frame
// through OrvexPerformFrame, each against a plain baseline.

// A controller on the bench's main display, its engine view and display link,
// without the launch (the engine is the bench's own).
class BenchController : public OrvexAppController
{
public:
    void SetUp(FrameDriverBenchShell& shell)
    {
        _window = shell.window;
        _orvexView = CreateOrvexView();
        _mainDisplay = &shell.Main();
        _orvexEngineStarted = true;
        CreateDisplayLink();
    }
};

struct FrameDriverBenchController
{
    std::shared_ptr<BenchController> controller;
    bool ready = false;

    FrameDriverBenchController()
    {
        FrameDriverBenchShell& shell = Shell();
        if (!shell.ready)
            return;
        orvex::bench::ProduceFrameManagers();
        if (GetScreenManagerPtr() == nullptr)
            InitScreenManager();
        controller = std::make_shared<BenchController>();
        orvex::ui::application::SetDelegate(controller);
        controller->SetUp(shell);
        // One frame as the shell runs it makes the display's rendering
        // buffers the device's back buffer, where every later frame draws:
        // the bare loop then does the same work per frame as the shell's,
        // whichever benchmark runs first (an earlier back buffer without
        // storage made its frames clear nothing, so its iteration count,
        // fixed by its first repetition, ran for minutes once a shell frame
        // had switched it).
        OrvexPerformFrame();
        ready = true;
    }
};

// Whether the device draws into the main display's rendering buffers.
bool DrawsIntoTheRenderingBuffers()
{
    const RenderSurfaceBase* backBuffer = GetGfxDevicePtr()->GetBackBufferColorSurface();
    const RenderSurfaceBase* rendering = FrameDriverBenchShell::Surface().renderingColorBuffer;
    return backBuffer != nullptr && rendering != nullptr && !backBuffer->IsPlaceholder() &&
           backBuffer->glRenderbuffer == rendering->glRenderbuffer && backBuffer->glTexture == rendering->glTexture;
}

// The controller, or null (the benchmark skipped) without a context.
FrameDriverBenchController* ReadyController(benchmark::State& state)
{
    static FrameDriverBenchController controller;
    if (controller.ready)
        return &controller;
    state.SkipWithError("no OpenGL ES context");
    return nullptr;
}

// Baseline of a tick: a block through the main queue and one turn of it.
void BM_MainQueueBlock(benchmark::State& state)
{
    int runs = 0;
    for (auto _ : state)
    {
        orvex::ui::RunLoop::DispatchAsyncMain([&runs] { ++runs; });
        orvex::net::RunMainLoopOnce(0);
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_MainQueueBlock);

// A tick with the engine paused: the link pauses, its block repaints without
// a frame and lets the link go again.
void BM_DisplayLinkTickPaused(benchmark::State& state)
{
    FrameDriverBenchController* ready = ReadyController(state);
    if (ready == nullptr)
        return;
    FrameDriverBenchController& bench = *ready;
    OrvexSetPause(true);
    for (auto _ : state)
    {
        bench.controller->RepaintDisplayLink();
        orvex::net::RunMainLoopOnce(0);
    }
    if (bench.controller->GetDisplayLink()->IsPaused())
        state.SkipWithError("the link stayed paused");
    OrvexSetPause(false);
}
BENCHMARK(BM_DisplayLinkTickPaused);
ORVEX_BENCH_TARGET_WITHIN("BM_DisplayLinkTickPaused", "BM_MainQueueBlock", 4.0);

// Repaint without a frame: the orientation request, the surface check and
// the keyboard, within the five-microsecond budget.
void BM_RepaintPaused(benchmark::State& state)
{
    FrameDriverBenchController* ready = ReadyController(state);
    if (ready == nullptr)
        return;
    FrameDriverBenchController& bench = *ready;
    OrvexSetPause(true);
    const int frames = GetTimeManager().GetFrameCount();
    for (auto _ : state)
        bench.controller->Repaint();
    if (GetTimeManager().GetFrameCount() != frames)
        state.SkipWithError("a paused repaint ran a frame");
    OrvexSetPause(false);
}
BENCHMARK(BM_RepaintPaused);
ORVEX_BENCH_TARGET_WITHIN("BM_RepaintPaused", "BM_FiveMicroseconds", 1.0);

// The empty player loop straight, and as the shell runs it (input, frame
// start on the rendering buffers, frame end): the shell adds little. Both
// draw into the display's rendering buffers (each frame clears them at its
// end and waits for the GPU at its end of rendering).
void BM_EmptyPlayerLoopDirect(benchmark::State& state)
{
    if (ReadyController(state) == nullptr)
        return;
    if (!DrawsIntoTheRenderingBuffers())
        state.SkipWithError("the loop does not draw into the rendering buffers");
    for (auto _ : state)
        PlayerLoop(false, true, nullptr);
}
BENCHMARK(BM_EmptyPlayerLoopDirect)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

void BM_EmptyPlayerLoopPerformFrame(benchmark::State& state)
{
    if (ReadyController(state) == nullptr)
        return;
    for (auto _ : state)
        OrvexPerformFrame();
    if (!DrawsIntoTheRenderingBuffers())
        state.SkipWithError("the shell's frames did not draw into the rendering buffers");
}
BENCHMARK(BM_EmptyPlayerLoopPerformFrame)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_EmptyPlayerLoopPerformFrame/real_time", "BM_EmptyPlayerLoopDirect/real_time", 1.25);
}
