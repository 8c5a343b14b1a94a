#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <chrono>
#include <memory>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "bench/support/BenchTargets.h"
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
        if (!InitializeGfxDevice(kGfxRendererOpenGLES3x))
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
BENCHMARK(BM_ClearAndFinish)->Apply(orvex::bench::Measure<1000, 3>);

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
BENCHMARK(BM_PresentGLES)->Apply(orvex::bench::Measure<1000, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_PresentGLES", "BM_ClearAndFinish", 1.5);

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
}
